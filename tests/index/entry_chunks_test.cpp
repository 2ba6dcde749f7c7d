#include "index/entry_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "index/text_index_format.h"
#include "support/alloc_fault.h"

namespace vdb {
namespace {

template <class U>
bool Same(const TIndexNode<U>& a, const TIndexNode<U>& b) {
  return std::equal(a.prefix, a.prefix + 6, b.prefix) && a.recordId == b.recordId;
}

template <class U>
bool Less(const TIndexNode<U>& a, const TIndexNode<U>& b) {
  if (!std::equal(a.prefix, a.prefix + 6, b.prefix)) {
    return std::lexicographical_compare(a.prefix, a.prefix + 6, b.prefix, b.prefix + 6);
  }
  return a.recordId < b.recordId;
}

// Prefixes from a small alphabet, so that neighbours share from nothing to all six units; some
// units behind a zero are not zero (as a damaged file can hold them). Wide units above 255.
template <class U>
TIndexNode<U> RandomNode(std::mt19937* random) {
  TIndexNode<U> node;
  const unsigned int depth = (*random)() % 7;
  for (unsigned int i = 0; i < 6; ++i) {
    unsigned int unit = i < depth ? 1 + (*random)() % 3 : ((*random)() % 50 == 0 ? 9 : 0);
    node.prefix[i] = static_cast<U>(sizeof(U) == 2 ? unit * 300 : unit + 'a');
  }
  node.recordId = (*random)();
  return node;
}

template <class A, class Model>
void ExpectContents(const A& a, const Model& model) {
  ASSERT_EQ(static_cast<int>(model.size()), a.GetCount());
  Model out(model.size());
  if (!out.empty()) a.CopyOut(out.data());
  for (size_t i = 0; i < model.size(); ++i) {
    ASSERT_TRUE(Same(model[i], out[i])) << i;
    ASSERT_TRUE(Same(model[i], a.At(static_cast<int>(i)))) << i;
  }
  size_t visited = 0;
  a.VisitFrom(0, [&](const typename Model::value_type& node) {
    EXPECT_TRUE(Same(model[visited], node)) << visited;
    ++visited;
    return true;
  });
  EXPECT_EQ(model.size(), visited);
  // The scan for a record id meets what a look at each entry from `from` to `end` would.
  const int n = static_cast<int>(model.size());
  for (int i = 0; i < n + 2; i += 5) {
    const unsigned int id = i < n ? model[i].recordId : 12345u;
    for (int from : {i / 2, i, i + 1, -3}) {
      for (int end : {i + 1, i + 40, n + 9}) {
        int expected = std::min(end, n);
        for (int k = std::max(from, 0); k < std::min(end, n); ++k) {
          if (model[k].recordId == id) {
            expected = k;
            break;
          }
        }
        ASSERT_EQ(expected, a.FindRecordId(from, end, id)) << i << " from " << from << " to " << end;
      }
    }
  }
  // A search by record ids, told which entries lie before a place, ends at that place (within
  // the range it searches), and every id it asks about is of an entry in that range.
  std::map<unsigned int, int> places;
  for (int i = 0; i < n; ++i) {
    const unsigned int id = model[i].recordId;  // a copy: the entry's field is packed
    places[id] = i;
  }
  if (static_cast<int>(places.size()) == n) {
    for (int target : {0, 1, n / 3, n - 1, n}) {
      for (int from : {0, target / 2, target, -2}) {
        for (int end : {n, target + 3, target + 1, n + 5}) {
          bool inRange = true;
          const int got = a.SearchByIds(from, end, [&](const unsigned int* ids, int count) {
            int j = 0;
            for (int k = 0; k < count; ++k) {
              const int place = places.at(ids[k]);
              inRange = inRange && place >= std::max(from, 0) && place < std::min(end, n);
              if (place < target) j = k + 1;
            }
            return j;
          });
          const int lo = std::max(from, 0), hi = std::min(end, n);
          EXPECT_EQ(lo >= hi ? lo : std::min(std::max(target, lo), hi), got) << target << " in " << from << " to " << end;
          EXPECT_TRUE(inRange) << target << " in " << from << " to " << end;
        }
      }
    }
  }
  // The file form of any stretch, written at once into exactly its room, is its entries' one by
  // one: all of them, a stretch from inside a chunk across others, a single entry, the last.
  const size_t size = sizeof(typename Model::value_type);
  for (int first : {0, 1, n / 3, n - 1}) {
    for (int count : {n - first, (n - first) / 2, 1}) {
      if (first < 0 || count <= 0 || first + count > n) continue;
      std::vector<char> written(static_cast<size_t>(count) * size), expected(written.size());
      a.EncodeRange(first, count, written.data());
      for (int i = 0; i < count; ++i) textfile::EncodeEntry(expected.data() + i * size, model[first + i]);
      ASSERT_EQ(expected, written) << first << " + " << count;
    }
  }
}

template <class U>
class EntryChunksTest : public ::testing::Test {};
typedef ::testing::Types<char, unsigned short> UnitTypes;
TYPED_TEST_SUITE(EntryChunksTest, UnitTypes);

// Inserts anywhere (at the end too), removals and repacking, against a plain vector; small
// chunks, so that chunks widen, tighten, split and spread all the time.
TYPED_TEST(EntryChunksTest, BehavesLikeAFlatArray) {
  typedef TIndexNode<TypeParam> Node;
  std::mt19937 random(5);
  CChunkedArray<Node, 4> a;
  std::vector<Node> model;
  for (int step = 0; step < 6000; ++step) {
    int size = static_cast<int>(model.size());
    if (size == 0 || random() % 100 < 65) {
      Node node = RandomNode<TypeParam>(&random);
      int at = random() % 4 == 0 ? size : static_cast<int>(random() % static_cast<unsigned>(size + 1));
      ASSERT_TRUE(a.InsertAt(node, at));
      model.insert(model.begin() + at, node);
    } else {
      int at = static_cast<int>(random() % static_cast<unsigned>(size));
      ASSERT_TRUE(a.RemoveAt(at));
      model.erase(model.begin() + at);
    }
    if (step % 211 == 0) ExpectContents(a, model);
    if (step % 1500 == 0) {
      std::reverse(model.begin(), model.end());
      ASSERT_TRUE(a.CopyIn(model.data()));
      ExpectContents(a, model);
    }
  }
  ExpectContents(a, model);
}

// An ordered index kept by inserting at LowerBound: every LowerBound equals the model's.
TYPED_TEST(EntryChunksTest, LowerBoundOfAnOrderedSequence) {
  typedef TIndexNode<TypeParam> Node;
  std::mt19937 random(8);
  CChunkedArray<Node, 8> a;
  std::vector<Node> model;
  for (int step = 0; step < 4000; ++step) {
    Node node = RandomNode<TypeParam>(&random);
    int at = a.LowerBound(node, Less<TypeParam>);
    ASSERT_EQ(std::lower_bound(model.begin(), model.end(), node, Less<TypeParam>) - model.begin(), at) << step;
    ASSERT_TRUE(a.InsertAt(node, at));
    model.insert(model.begin() + at, node);
    if (step % 3 == 0) {
      int gone = static_cast<int>(random() % model.size());
      ASSERT_TRUE(a.RemoveAt(gone));
      model.erase(model.begin() + gone);
    }
  }
  ExpectContents(a, model);
}

// Entries of one bucket in key order share most of their prefix: they take far less memory
// than their file form, and a chunk of them holds more entries.
TEST(EntryChunksMemoryTest, SortedEntriesTakeLessThanTheirFileForm) {
  CChunkedArray<TIndexNode<char>, 512> a;
  const int count = 20000;
  for (int i = 0; i < count; ++i) {
    TIndexNode<char> node = {{'T', 'h', 'e', ' ', static_cast<char>('A' + i / 1000), static_cast<char>('a' + i % 26)},
                             static_cast<unsigned int>(100 + i)};
    ASSERT_TRUE(a.Append(node));
  }
  EXPECT_LE(a.GetChunkCount(), count / 512 / 2 + 1);
}

// Every allocation an insert, a removal or a repacking makes may fail: the sequence is then
// unchanged.
TYPED_TEST(EntryChunksTest, FailedGrowthLeavesTheSequenceUnchanged) {
  typedef TIndexNode<TypeParam> Node;
  std::mt19937 random(3);
  CChunkedArray<Node, 4> a;
  std::vector<Node> model;
  for (int i = 0; i < 60; ++i) {
    Node node = RandomNode<TypeParam>(&random);
    ASSERT_TRUE(a.Append(node));
    model.push_back(node);
  }
  for (int round = 0; round < 40; ++round) {
    Node node = RandomNode<TypeParam>(&random);
    int at = static_cast<int>(random() % (model.size() + 1));
    for (long n = 1;; ++n) {
      vdb_test::FailAllocation(n);
      bool ok = round % 4 == 0 ? a.CopyIn(model.data()) : a.InsertAt(node, at);
      bool fired = vdb_test::AllocationFaultFired();
      vdb_test::StopAllocationFaults();
      if (ok) break;
      ASSERT_TRUE(fired);
      ExpectContents(a, model);
    }
    if (round % 4 != 0) model.insert(model.begin() + at, node);
    ExpectContents(a, model);
  }
}

}  // namespace
}  // namespace vdb

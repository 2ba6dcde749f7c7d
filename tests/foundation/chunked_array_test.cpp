#include "foundation/chunked_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/alloc_fault.h"

namespace vdb {
namespace {

template <class A>
std::vector<int> Contents(const A& a) {
  std::vector<int> out(static_cast<size_t>(a.GetCount()));
  if (!out.empty()) a.CopyOut(out.data());
  for (int i = 0; i < a.GetCount(); ++i) EXPECT_EQ(out[static_cast<size_t>(i)], a.At(i)) << i;
  return out;
}

// Random inserts and removals anywhere, checked against a plain vector; small chunks so that
// splits, appends behind a full chunk and emptied chunks all happen often.
TEST(ChunkedArrayTest, BehavesLikeAFlatArray) {
  std::mt19937 random(7);
  CChunkedArray<int, 4> a;
  std::vector<int> model;
  for (int step = 0; step < 4000; ++step) {
    int size = static_cast<int>(model.size());
    bool insert = size == 0 || random() % 100 < 60;
    if (insert) {
      int at = random() % 4 == 0 ? size : static_cast<int>(random() % static_cast<unsigned>(size + 1));
      ASSERT_TRUE(a.InsertAt(step, at));
      model.insert(model.begin() + at, step);
    } else {
      int at = static_cast<int>(random() % static_cast<unsigned>(size));
      ASSERT_TRUE(a.RemoveAt(at));
      model.erase(model.begin() + at);
    }
    ASSERT_EQ(static_cast<int>(model.size()), a.GetCount());
    if (step % 97 == 0) {
      ASSERT_EQ(model, Contents(a));
    }
  }
  ASSERT_EQ(model, Contents(a));
  std::vector<int> reversed(model.rbegin(), model.rend());
  a.CopyIn(reversed.data());
  EXPECT_EQ(reversed, Contents(a));
}

// An ordered sequence kept by inserting at LowerBound, with removals and overwrites between:
// every LowerBound equals the model's, also for values before, between and behind all.
TEST(ChunkedArrayTest, LowerBoundOfAnOrderedSequence) {
  std::mt19937 random(9);
  CChunkedArray<int, 4> a;
  std::vector<int> model;
  auto less = [](int x, int y) { return x < y; };
  EXPECT_EQ(0, a.LowerBound(5, less));
  for (int step = 0; step < 3000; ++step) {
    int value = static_cast<int>(random() % 200) * 2;
    int size = static_cast<int>(model.size());
    if (size == 0 || random() % 100 < 65) {
      int at = a.LowerBound(value, less);
      ASSERT_EQ(std::lower_bound(model.begin(), model.end(), value) - model.begin(), at) << step;
      ASSERT_TRUE(a.InsertAt(value, at));
      model.insert(model.begin() + at, value);
    } else if (random() % 2 == 0) {
      int at = static_cast<int>(random() % static_cast<unsigned>(size));
      ASSERT_TRUE(a.RemoveAt(at));
      model.erase(model.begin() + at);
    } else {
      // An overwrite that keeps the order: the smallest value of all, at the front.
      int smallest = model.front() > 0 ? model.front() - 1 : model.front();
      a.SetAt(0, smallest);
      model.front() = smallest;
    }
    for (int probe : {value - 1, value, value + 1, -10, 1000}) {
      ASSERT_EQ(std::lower_bound(model.begin(), model.end(), probe) - model.begin(), a.LowerBound(probe, less)) << step;
    }
  }
  ASSERT_EQ(model, Contents(a));
  std::vector<int> doubled(model);
  for (int& v : doubled) v *= 2;
  a.CopyIn(doubled.data());
  EXPECT_EQ(std::lower_bound(doubled.begin(), doubled.end(), 301) - doubled.begin(), a.LowerBound(301, less));
}

// Inserts at random places fill the chunks well (a full chunk first passes an element to a
// neighbour with room), and appends fill them whole.
TEST(ChunkedArrayTest, ChunksStayWellFilled) {
  std::mt19937 random(11);
  CChunkedArray<int, 16> a;
  std::vector<int> model;
  for (int step = 0; step < 20000; ++step) {
    int at = static_cast<int>(random() % static_cast<unsigned>(model.size() + 1));
    ASSERT_TRUE(a.InsertAt(step, at));
    model.insert(model.begin() + at, step);
  }
  ASSERT_EQ(model, Contents(a));
  EXPECT_LE(a.GetChunkCount(), 20000 / 16 * 10 / 8) << "below four fifths full";
  CChunkedArray<int, 16> b;
  for (int i = 0; i < 1600; ++i) ASSERT_TRUE(b.Append(i));
  EXPECT_EQ(100, b.GetChunkCount());
}

// Copies appended in bulk land where as many Appends would put them: behind a partly filled
// chunk, across whole chunks, and on an empty sequence; inserts and searches go on as before.
TEST(ChunkedArrayTest, AppendCopiesPlacesThemAsAppendsWould) {
  for (int before : {0, 3, 4, 5}) {
    for (int copies : {0, 1, 3, 4, 9}) {
      CChunkedArray<int, 4> a;
      CChunkedArray<int, 4> b;
      std::vector<int> model;
      for (int i = 0; i < before; ++i) {
        ASSERT_TRUE(a.Append(i));
        ASSERT_TRUE(b.Append(i));
        model.push_back(i);
      }
      ASSERT_TRUE(a.AppendCopies(7, copies));
      for (int i = 0; i < copies; ++i) ASSERT_TRUE(b.Append(7));
      model.insert(model.end(), static_cast<size_t>(copies), 7);
      ASSERT_EQ(model, Contents(a)) << before << " " << copies;
      EXPECT_EQ(b.GetChunkCount(), a.GetChunkCount()) << before << " " << copies;
      ASSERT_TRUE(a.InsertAt(-1, a.GetCount() / 2));
      model.insert(model.begin() + (static_cast<int>(model.size()) / 2), -1);
      ASSERT_EQ(model, Contents(a));
    }
  }
  CChunkedArray<int, 4> a;
  EXPECT_FALSE(a.AppendCopies(1, -1));
  EXPECT_EQ(0, a.GetCount());
}

TEST(ChunkedArrayTest, RejectsPositionsOutsideTheSequence) {
  CChunkedArray<int, 4> a;
  EXPECT_FALSE(a.InsertAt(1, 1));
  EXPECT_FALSE(a.InsertAt(1, -1));
  EXPECT_FALSE(a.RemoveAt(0));
  ASSERT_TRUE(a.Append(5));
  EXPECT_FALSE(a.RemoveAt(1));
  EXPECT_TRUE(a.RemoveAt(0));
  EXPECT_EQ(0, a.GetCount());
}

TEST(ChunkedArrayTest, FailedGrowthLeavesTheSequenceUnchanged) {
  for (int at : {0, 2, 4}) {
    CChunkedArray<int, 4> a;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(a.Append(i));  // one full chunk
    for (long n = 1;; ++n) {
      vdb_test::FailAllocation(n);
      bool ok = a.InsertAt(9, at);
      bool fired = vdb_test::AllocationFaultFired();
      vdb_test::StopAllocationFaults();
      if (!fired) {
        ASSERT_TRUE(ok);
        break;
      }
      ASSERT_FALSE(ok);
      ASSERT_EQ((std::vector<int>{0, 1, 2, 3}), Contents(a));
    }
    std::vector<int> expected{0, 1, 2, 3};
    expected.insert(expected.begin() + at, 9);
    EXPECT_EQ(expected, Contents(a));
  }
}

}  // namespace
}  // namespace vdb

/*
 * Checks the two node pools, one per key unit width, first by taking and returning nodes directly
 * and then through text indexes whose entries occupy pool nodes. The pools are reached through
 * static calls, so their blocks and counts are shared by the whole process and outlive a test. A
 * test must therefore give back what it took, or the next fixture set-up fails. Blocks go away
 * through an explicit release, which is refused while a node of that pool is in use.
 */
#include "index/node_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "index/index_test_util.h"
#include "index/text_index.h"

namespace vdb {
namespace {

using vdb_test::Key;
using vdb_test::ReadFile;
using vdb_test::TempDir;

template <class U>
class NodePoolTest : public ::testing::Test {
 protected:
  typedef CNodePool<U> Pool;
  typedef typename Pool::Node Node;

  // Every test starts from a pool without blocks.
  void SetUp() override {
    // The order matters: a node left over from an earlier test is reported here as a count, before
    // it makes the release answer false.
    ASSERT_EQ(0, Pool::InUse());
    ASSERT_TRUE(Pool::ReleaseBlocks());
    ASSERT_EQ(0, Pool::BlockCount());
  }
  // Also runs after an ASSERT has left the test body early, so a fault may still be armed and
  // nodes may still be held.
  void TearDown() override {
    vdb_test::StopAllocationFaults();
    for (Node* node : held) Pool::Return(node);
    held.clear();
  }

  // Takes nodes until the free list is empty.
  void TakeAllFree() {
    // Nodes taken by indexes count as in use too, though they are not in held. The number is fixed
    // before the loop, because one Take more would allocate a new block. Without blocks it is 0
    // and nothing is taken.
    int free = Pool::BlockCount() * Pool::kNodesPerBlock - Pool::InUse();
    for (int i = 0; i < free; ++i) held.push_back(Pool::Take());
  }

  // TearDown returns these nodes, so a test must not return them itself.
  std::vector<Node*> held;
};

typedef ::testing::Types<char, unsigned short> UnitTypes;
TYPED_TEST_SUITE(NodePoolTest, UnitTypes);

// The block size follows from 4-byte pointers: 14563 nodes of 18 bytes are 262134 bytes and 10922
// nodes of 24 bytes are 262128, both just below 262144. The node counts stay the same with 8-byte
// pointers, where the nodes take 26 and 32 bytes.
TEST(NodePoolGeometry, BlocksOfJustUnder256KiB) {
  EXPECT_EQ(14563, CNarrowNodePool::kNodesPerBlock);
  EXPECT_EQ(10922, CWideNodePool::kNodesPerBlock);
  // Packed: the file form of the entry, then two pointers, without padding.
  EXPECT_EQ(10 + 2 * sizeof(void*), sizeof(CIndexNode));
  EXPECT_EQ(16 + 2 * sizeof(void*), sizeof(CIndexNodeW));
}

TYPED_TEST(NodePoolTest, TakeAndReturnCountTheNodesInUse) {
  typedef typename TestFixture::Pool Pool;
  typename Pool::Node* a = Pool::Take();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(1, Pool::BlockCount());
  typename Pool::Node* b = Pool::Take();
  EXPECT_NE(a, b);
  EXPECT_EQ(2, Pool::InUse());
  Pool::Return(b);
  EXPECT_EQ(1, Pool::InUse());
  EXPECT_EQ(b, Pool::Take());  // the returned node heads the free list
  Pool::Return(b);
  Pool::Return(a);
  EXPECT_EQ(0, Pool::InUse());
  EXPECT_EQ(1, Pool::BlockCount());
}

TYPED_TEST(NodePoolTest, ABlockHoldsItsNodesAndTheNextNodeTakesANewBlock) {
  typedef typename TestFixture::Pool Pool;
  // The first Take creates the block; TakeAllFree alone would find no free nodes in an empty pool.
  this->held.push_back(Pool::Take());
  this->TakeAllFree();
  ASSERT_EQ(Pool::kNodesPerBlock, static_cast<int>(this->held.size()));
  EXPECT_EQ(1, Pool::BlockCount());
  std::set<typename Pool::Node*> distinct(this->held.begin(), this->held.end());
  EXPECT_EQ(this->held.size(), distinct.size());
  // Nodes of one block do not overlap: write each one whole and read it back.
  for (size_t i = 0; i < this->held.size(); ++i) std::memset(static_cast<void*>(this->held[i]), static_cast<int>(i & 0x7F), sizeof(typename Pool::Node));
  // Neighbouring nodes carry different fill values, so an overlap would show. The step of 97
  // samples the block with changing values: node 97 holds 97, node 194 holds 66.
  for (size_t i = 0; i < this->held.size(); i += 97) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(this->held[i]);
    for (size_t k = 0; k < sizeof(typename Pool::Node); ++k) ASSERT_EQ(i & 0x7F, bytes[k]);
  }
  this->held.push_back(Pool::Take());
  EXPECT_EQ(2, Pool::BlockCount());
  EXPECT_EQ(Pool::kNodesPerBlock + 1, Pool::InUse());
}

TYPED_TEST(NodePoolTest, BlocksAreReleasedOnlyWhenNoNodeIsInUse) {
  typedef typename TestFixture::Pool Pool;
  typename Pool::Node* node = Pool::Take();
  node->recordId = 42;
  EXPECT_FALSE(Pool::ReleaseBlocks());
  EXPECT_EQ(1, Pool::BlockCount());
  // The unary plus makes a copy of the packed field, since EXPECT_EQ takes its arguments by
  // reference and a packed field may be misaligned.
  EXPECT_EQ(42u, +node->recordId);  // still ours (the sanitizer would see a freed block)
  Pool::Return(node);
  EXPECT_TRUE(Pool::ReleaseBlocks());
  EXPECT_EQ(0, Pool::BlockCount());
  EXPECT_EQ(0, Pool::InUse());
  node = Pool::Take();  // a released pool grows again
  ASSERT_NE(nullptr, node);
  EXPECT_EQ(1, Pool::BlockCount());
  Pool::Return(node);
}

// Runs without the fixture, so it empties both pools itself before counting blocks.
TEST(NodePoolSeparation, TheTwoPoolsAreReleasedApart) {
  ASSERT_TRUE(CNarrowNodePool::ReleaseBlocks());
  ASSERT_TRUE(CWideNodePool::ReleaseBlocks());
  CIndexNodeW* wide = CWideNodePool::Take();
  CIndexNode* narrow = CNarrowNodePool::Take();
  CNarrowNodePool::Return(narrow);
  EXPECT_TRUE(CNarrowNodePool::ReleaseBlocks());
  EXPECT_FALSE(CWideNodePool::ReleaseBlocks());
  EXPECT_EQ(0, CNarrowNodePool::BlockCount());
  EXPECT_EQ(1, CWideNodePool::BlockCount());
  CWideNodePool::Return(wide);
  EXPECT_TRUE(CWideNodePool::ReleaseBlocks());
}

// A failed block allocation: Take answers null, and the indexes answer memory exhausted and
// stay as they were.
TYPED_TEST(NodePoolTest, AFailedBlockAllocation) {
  typedef typename TestFixture::Pool Pool;
  TempDir dir;
  vdb_test::FakeTable table;
  CTextIndexT<TypeParam> index(&table, dir.File("CT41.IDX").c_str(), 1);
  ASSERT_EQ(0, index.Create());
  ASSERT_EQ(0, index.Open());
  typename Pool::Node node;
  index.MakeNode(Key<TypeParam>("Abc").data(), 1, &node);
  ASSERT_EQ(0, index.InsertSorted(node));
  // The index entry already occupies one node of the block, so this takes the rest and the next
  // node needs an allocation.
  this->TakeAllFree();
  int inUse = Pool::InUse();

  // Each armed fault hits a single allocation, so it is armed anew before every call that should
  // fail.
  vdb_test::FailAllocation(1);
  EXPECT_EQ(nullptr, Pool::Take());
  EXPECT_EQ(inUse, Pool::InUse());
  EXPECT_EQ(1, Pool::BlockCount());
  vdb_test::FailAllocation(1);
  EXPECT_EQ(VDB_ERR_MEMORY, index.InsertSorted(node));
  vdb_test::FailAllocation(1);
  EXPECT_EQ(VDB_ERR_MEMORY, index.Append(node));
  vdb_test::StopAllocationFaults();
  EXPECT_EQ(1, index.GetCount());
  EXPECT_EQ(inUse, Pool::InUse());

  // The same node goes in a second time: the index keeps its own copy in a pool node and accepts
  // the duplicate, which now opens the second block.
  EXPECT_EQ(0, index.InsertSorted(node));
  EXPECT_EQ(2, Pool::BlockCount());
  EXPECT_EQ(2, index.GetCount());
}

// Two managers in one process: the first closes its indexes and asks for the pools to be
// released while the second still holds its entries. Nothing of the second may be freed.
TYPED_TEST(NodePoolTest, ReleaseWhileAnotherManagerHoldsNodes) {
  typedef typename TestFixture::Pool Pool;
  typedef CTextIndexT<TypeParam> Index;
  // Members are destroyed in reverse order, so the indexes go before the table they point to and
  // the directory of their files.
  struct Manager {
    TempDir dir;
    vdb_test::FakeTable table;
    std::vector<std::unique_ptr<Index>> indexes;
  };
  Manager first;
  Manager second;
  for (Manager* m : {&first, &second}) {
    for (int k = 0; k < 3; ++k) {
      std::string path = m->dir.File("CT4" + std::to_string(k) + ".IDX");
      m->indexes.emplace_back(new Index(&m->table, path.c_str(), 1));
      Index* index = m->indexes.back().get();
      ASSERT_EQ(0, index->Create());
      ASSERT_EQ(0, index->Open());
      for (unsigned int id = 1; id <= 50; ++id) {
        // As 7 and 50 share no factor, ids 1 to 50 give each number from 0 to 49 once, out of
        // order: id 1 gets 7, id 7 gets 49, id 50 gets 0.
        std::string key = "Title " + std::to_string(id * 7 % 50);
        m->table.Add(static_cast<int>(id), key.c_str());
        typename Pool::Node node;
        index->MakeNode(Key<TypeParam>(key.c_str()).data(), id, &node);
        ASSERT_EQ(0, index->InsertSorted(node));
      }
      // Detaching keeps the entries in memory, which is why 2 managers with 3 indexes of 50
      // entries still use 300 nodes below.
      ASSERT_EQ(0, index->Detach());
    }
  }
  EXPECT_EQ(300, Pool::InUse());

  for (auto& index : first.indexes) ASSERT_EQ(0, index->Close());
  first.indexes.clear();
  EXPECT_EQ(150, Pool::InUse());
  EXPECT_FALSE(Pool::ReleaseBlocks());
  EXPECT_EQ(1, Pool::BlockCount());

  // The second manager's entries are intact: found, sorted and written as they should be.
  for (auto& index : second.indexes) {
    ASSERT_EQ(0, index->Open());
    EXPECT_EQ(50, index->GetCount());
    int position = -1;
    ASSERT_EQ(0, index->Find(Key<TypeParam>("Title 49").data(), &position));
    ASSERT_EQ(0, index->Sort());
    typename Pool::Node node = {};
    for (unsigned int i = 0; i < 50; ++i) {
      ASSERT_EQ(0, index->GetAt(i, &node));
      unsigned int id = node.recordId;
      std::string key = "Title " + std::to_string(id * 7 % 50);
      std::vector<TypeParam> units = Key<TypeParam>(key.c_str());
      // The six units compared are "Title ", which all keys share; the number after it is known
      // from the table's label.
      for (int u = 0; u < 6; ++u) ASSERT_EQ(units[u], static_cast<TypeParam>(node.prefix[u]));
    }
    ASSERT_EQ(0, index->Close());
    // Beyond the entries the file has 32 bytes, so an entry lost or written twice changes the
    // size.
    EXPECT_EQ(32u + 50u * CTextIndexT<TypeParam>::kEntrySize, ReadFile(index->GetFileName()).size());
  }
  // Closing has already returned the nodes, before the index objects are destroyed.
  EXPECT_EQ(0, Pool::InUse());
  second.indexes.clear();
  EXPECT_TRUE(Pool::ReleaseBlocks());
  EXPECT_EQ(0, Pool::BlockCount());
}

}  // namespace
}  // namespace vdb

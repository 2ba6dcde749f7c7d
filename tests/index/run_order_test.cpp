#include "index/run_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "index/index_test_util.h"

namespace vdb {
namespace {

using vdb_test::Key;
using vdb_test::PeekingTable;
using vdb_test::TempDir;

template <class U>
class RunOrderTest : public ::testing::Test {
 protected:
  typedef CTextIndexT<U> Index;

  // Two indexes over the same table, each given the same entries: one for the planned sort,
  // one that sorts itself.
  std::unique_ptr<Index> NewIndex(const char* name) {
    std::unique_ptr<Index> index(new Index(&table, dir.File(std::to_string(++made) + name).c_str(), 1));
    EXPECT_EQ(0, index->Create());
    EXPECT_EQ(0, index->Open());
    return index;
  }
  void Add(Index* a, Index* b, unsigned int id, const std::string& key, const std::string& other) {
    table.Add(static_cast<int>(id), key.c_str(), other.c_str());
    typename Index::Node node;
    Index::MakeNode(Key<U>(key.c_str()).data(), id, &node);
    ASSERT_EQ(0, a->Append(node));
    ASSERT_EQ(0, b->Append(node));
  }
  static std::vector<unsigned int> Ids(const Index& index) {
    std::vector<unsigned int> ids;
    typename Index::Node node;
    for (int i = 0; i < index.GetCount(); ++i) {
      EXPECT_EQ(0, index.GetAt(static_cast<unsigned int>(i), &node));
      ids.push_back(+node.recordId);
    }
    return ids;
  }

  void CheckPlannedOrder(size_t passEntries);
  void CheckUntrustedPlans();

  TempDir dir;
  int made = 0;  // indexes made so far: each gets a file of its own
  PeekingTable table;
};

typedef ::testing::Types<char, unsigned short> UnitTypes;
TYPED_TEST_SUITE(RunOrderTest, UnitTypes);

// Keys that tie far behind their prefix (one artist's many titles, the same label twice,
// keys shorter than a prefix, a record twice in one run, other texts with units above 0x7F,
// in the narrow index through the code page): the planned order
// of three indexes is the order each index finds by itself, label for label, also when each
// pass reads its ties in small batches (ties longer than a batch among them), whether the
// plan fetches the labels or views their texts in the records.
TYPED_TEST(RunOrderTest, PlannedOrderIsTheOrderOfTheWholeKeys) {
  for (bool offers : {false, true}) {
    for (size_t passEntries : {CRunOrder<TypeParam>::kPassEntries, size_t{7}}) {
      SCOPED_TRACE(testing::Message() << passEntries << (offers ? " viewed" : " fetched"));
        this->table = PeekingTable();
      this->table.offers = offers;
      this->CheckPlannedOrder(passEntries);
    }
  }
}

template <class U>
void RunOrderTest<U>::CheckPlannedOrder(size_t passEntries) {
  std::vector<std::unique_ptr<Index>> planned, alone;
  const char* names[] = {"P0.IDX", "P1.IDX", "P2.IDX", "S0.IDX", "S1.IDX", "S2.IDX"};
  for (int k = 0; k < 3; ++k) {
    planned.push_back(this->NewIndex(names[k]));
    alone.push_back(this->NewIndex(names[k + 3]));
  }
  const char* stems[] = {"The Beatles Anthology", "The Beatles", "Ab", "Q", "The Beatlesque", "Long Artist Name Here"};
  const char* others[] = {"Yesterday", "Yesterday ", "Help", "", "Yesterday", "\xC3\xA9t\xC3\xA9"};
  std::mt19937 random(21);
  for (unsigned int id = 1; id <= 2500; ++id) {
    int k = static_cast<int>(random() % 3);
    std::string key = stems[random() % 6];
    if (random() % 3 == 0) key += std::to_string(random() % 4);
    std::string other = std::string(others[random() % 6]) + (random() % 2 ? std::to_string(random() % 3) : "");
    this->Add(planned[static_cast<size_t>(k)].get(), alone[static_cast<size_t>(k)].get(), id * 37, key, other);
    if (id % 500 == 0) this->Add(planned[static_cast<size_t>(k)].get(), alone[static_cast<size_t>(k)].get(), id * 37, key, other);
  }
  std::vector<Index*> set;
  for (auto& index : planned) set.push_back(index.get());
  CRunOrder<U> order(passEntries);
  // Told of records ahead of reading them: only of records the indexes name.
  std::vector<unsigned int> told;
  order.SetPrefetch([](void* list, unsigned int id) { static_cast<std::vector<unsigned int>*>(list)->push_back(id); }, &told);
  this->table.fetches = 0;
  this->table.peeks = 0;
  ASSERT_TRUE(order.Build(set.data(), 3));
  // A few passes, each reading every label once at most; viewed texts need no label.
  EXPECT_LE(this->table.fetches + this->table.peeks, 2500 * 8);
  EXPECT_EQ(this->table.offers, this->table.fetches == 0);
  EXPECT_FALSE(told.empty());
  for (unsigned int id : told) ASSERT_TRUE(id % 37 == 0 && id / 37 >= 1 && id / 37 <= 2500) << id;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_NE(nullptr, order.SliceOf(k));
    this->table.fetches = 0;
    ASSERT_EQ(0, planned[static_cast<size_t>(k)]->Sort(order.SliceOf(k)));
    EXPECT_EQ(0, this->table.fetches);  // the plan fitted
    ASSERT_EQ(0, alone[static_cast<size_t>(k)]->Sort());
    EXPECT_EQ(Ids(*alone[static_cast<size_t>(k)]), Ids(*planned[static_cast<size_t>(k)]));
  }
  EXPECT_EQ(nullptr, order.SliceOf(3));
}

// A label that cannot be had, or one that does not begin with its entry's prefix: nothing is
// planned. A plan that does not fit the entries (one was added since) is not used: the index
// sorts itself.
TYPED_TEST(RunOrderTest, NoPlanWhereItCannotBeTrusted) {
  for (bool offers : {false, true}) {
    SCOPED_TRACE(offers);
    this->table = PeekingTable();
    this->table.offers = offers;
    this->CheckUntrustedPlans();
  }
}

template <class U>
void RunOrderTest<U>::CheckUntrustedPlans() {
  auto a = this->NewIndex("A.IDX");
  auto b = this->NewIndex("B.IDX");
  this->Add(a.get(), b.get(), 10, "Yellowtail", "x");
  this->Add(a.get(), b.get(), 20, "Yellowstone", "y");
  this->Add(a.get(), b.get(), 30, "Yellowtail", "a");
  Index* set[] = {a.get()};
  CRunOrder<U> order;
  this->table.failing.insert(20);
  EXPECT_FALSE(order.Build(set, 1));
  EXPECT_EQ(nullptr, order.SliceOf(0));
  this->table.failing.clear();
  this->table.Add(20, "Zebra", "y");  // the record no longer agrees with its entry
  EXPECT_FALSE(order.Build(set, 1));
  this->table.Add(20, "Yellowstone", "y");
  ASSERT_TRUE(order.Build(set, 1));
  this->Add(a.get(), b.get(), 40, "Yellowfin", "b");
  this->table.fetches = 0;
  ASSERT_EQ(0, a->Sort(order.SliceOf(0)));
  EXPECT_GT(this->table.fetches, 0);
  ASSERT_EQ(0, b->Sort());
  EXPECT_EQ((std::vector<unsigned int>{40, 20, 30, 10}), Ids(*a));
  EXPECT_EQ(Ids(*b), Ids(*a));
}

// Sort follows a plan only where it names, run by run, each record of the run exactly once: an
// order other than the whole keys' is then taken as it stands (nothing is fetched), and a plan
// that names a record outside the run, or one record twice, is not used. Runs of three and of
// 700 entries (the long one found by a search), one with a record twice as a damaged file may
// hold it.
TYPED_TEST(RunOrderTest, APlanIsFollowedOnlyWhereItNamesEachRecordOfItsRunOnce) {
  typedef typename TestFixture::Index Index;
  std::vector<unsigned int> many;
  for (unsigned int id = 2; id <= 1400; id += 2) many.push_back(id);
  std::vector<unsigned int> shuffled(many);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  auto replaced = [&](size_t at, unsigned int id) {
    std::vector<unsigned int> plan(shuffled);
    plan[at] = id;
    return plan;
  };
  const auto first = std::find(shuffled.begin(), shuffled.end(), 2u) - shuffled.begin();
  struct Case {
    std::vector<unsigned int> run, plan;
    bool followed;
  } cases[] = {
      {{10, 20, 30}, {20, 10, 30}, true},
      {{10, 20, 30}, {30, 10, 20}, true},
      {{10, 20, 30}, {20, 10, 40}, false},
      {{10, 20, 30}, {5, 10, 20}, false},
      {{10, 20, 30}, {20, 20, 30}, false},
      {{10, 10, 20}, {10, 20, 10}, true},
      {{10, 10, 20}, {10, 20, 20}, false},
      {many, shuffled, true},
      {many, replaced(0, 1401), false},
      {many, replaced(350, 701), false},
      {many, replaced(static_cast<size_t>(first), 1), false},
      {many, replaced(699, shuffled[0]), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.run.size() << " entries, plan from " << c.plan[0]);
    auto planned = this->NewIndex("P.IDX");
    auto alone = this->NewIndex("S.IDX");
    for (unsigned int id : c.run) this->Add(planned.get(), alone.get(), id, "Shared " + std::to_string(id % 7), "o");
    ASSERT_EQ(0, alone->Sort());
    typename Index::RunOrderSlice slice = {c.plan.data(), static_cast<int>(c.plan.size())};
    this->table.fetches = 0;
    ASSERT_EQ(0, planned->Sort(&slice));
    if (c.followed) {
      EXPECT_EQ(c.plan, TestFixture::Ids(*planned));
      EXPECT_EQ(0, this->table.fetches);
    } else {
      EXPECT_EQ(TestFixture::Ids(*alone), TestFixture::Ids(*planned));
      EXPECT_GT(this->table.fetches, 0);
    }
  }
}

// Without memory at any step, the plan is either whole or absent.
TYPED_TEST(RunOrderTest, BuildSurvivesEveryAllocationFault) {
  typedef typename TestFixture::Index Index;
  auto a = this->NewIndex("A.IDX");
  auto b = this->NewIndex("B.IDX");
  for (unsigned int id = 1; id <= 40; ++id) this->Add(a.get(), b.get(), id, "Same prefix " + std::to_string(id % 7), "o");
  ASSERT_EQ(0, b->Sort());
  Index* set[] = {a.get()};
  CRunOrder<TypeParam> order;
  int failures = vdb_test::SweepAllocations([] {}, [&] { return order.Build(set, 1) ? 0 : VDB_ERR_MEMORY; },
                                            [&](int result) {
                                              if (result != 0) {
                                                EXPECT_EQ(nullptr, order.SliceOf(0));
                                              }
                                            });
  EXPECT_GE(failures, 3);
  ASSERT_EQ(0, a->Sort(order.SliceOf(0)));
  EXPECT_EQ(TestFixture::Ids(*b), TestFixture::Ids(*a));
}

}  // namespace
}  // namespace vdb

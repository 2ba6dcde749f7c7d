/*
 * Exercises CDynArray through its public calls: how the capacity follows the count, which indexes
 * are refused, and what state remains when an allocation fails. Tests fill an array, then compare
 * the count, capacity and contents with fixed values, and some also compare the GetData pointer,
 * which shows whether the storage moved. The fault tests arm vdb_test::FailAllocation just before
 * the call under test and switch it off right after, because the fault setting lives outside the
 * array and would otherwise hit later allocations.
 */
#include "foundation/dyn_array.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/alloc_fault.h"

namespace vdb {
namespace {

typedef CDynArray<int> IntArray;

std::vector<int> Contents(const IntArray& a) {
  return std::vector<int>(a.GetData(), a.GetData() + a.GetCount());
}

TEST(DynArrayTest, CapacityFollowsTheCountUpAndDown) {
  IntArray a(16);
  EXPECT_EQ(0, a.GetCount());
  EXPECT_EQ(0, a.GetCapacity());
  EXPECT_EQ(nullptr, a.GetData());
  // Capacity is a pure function of the count: 16 at first, then doubled until the count fits, so
  // 17 elements need 32 and 65 need 128. The same table serves removal, so dropping from 33 to 32
  // elements shrinks the storage at once.
  auto expectedCapacity = [](int n) { return n == 0 ? 0 : n <= 16 ? 16 : n <= 32 ? 32 : n <= 64 ? 64 : 128; };
  for (int i = 0; i < 70; ++i) {
    ASSERT_TRUE(a.Append(i));
    EXPECT_EQ(expectedCapacity(i + 1), a.GetCapacity()) << "after append " << i + 1;
  }
  for (int i = 0; i < 70; ++i) EXPECT_EQ(i, *a.GetAt(i));
  for (int n = 70; n > 0; --n) {
    ASSERT_TRUE(a.RemoveAt(n - 1));
    EXPECT_EQ(n - 1, a.GetCount());
    EXPECT_EQ(expectedCapacity(n - 1), a.GetCapacity()) << "after removal to " << n - 1;
    // At this step the storage shrinks from 64 to 32 slots, so the last surviving element proves
    // that the copy reached the end of the smaller block.
    if (n - 1 == 32) {
      EXPECT_EQ(31, *a.GetAt(31));
    }
  }
  EXPECT_EQ(nullptr, a.GetData());

  a.RemoveAll();  // on an empty array: nothing changes
  EXPECT_EQ(0, a.GetCapacity());
  // Resize picks the capacity by the same doubling: 40 passes 16 and 32 and stops at 64, and 17
  // falls back to 32.
  EXPECT_TRUE(a.Resize(40));
  EXPECT_EQ(64, a.GetCapacity());
  EXPECT_TRUE(a.Resize(17));
  EXPECT_EQ(32, a.GetCapacity());
  EXPECT_FALSE(a.Resize(-1));
  EXPECT_EQ(17, a.GetCount());
  a.RemoveAll();
  EXPECT_EQ(0, a.GetCount());
  EXPECT_EQ(0, a.GetCapacity());
  EXPECT_EQ(nullptr, a.GetData());
}

TEST(DynArrayTest, NonPositiveGrowByDoublesFromOne) {
  for (int growBy : {0, -3}) {
    IntArray a(growBy);
    std::vector<int> capacities;
    for (int i = 0; i < 9; ++i) {
      ASSERT_TRUE(a.Append(i));
      capacities.push_back(a.GetCapacity());
    }
    // A step of zero or less counts as 1, so the capacities are powers of two: the third element
    // raises 2 to 4, the fifth 4 to 8 and the ninth 8 to 16.
    EXPECT_EQ((std::vector<int>{1, 2, 4, 4, 8, 8, 8, 8, 16}), capacities) << growBy;
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}), Contents(a));
  }
}

TEST(DynArrayTest, InsertAtAndRemoveAtBounds) {
  IntArray a(16);
  EXPECT_FALSE(a.RemoveAt(0));
  // Insertion accepts 0 to count and removal 0 to count - 1, so index 1 is already too far in an
  // empty array.
  EXPECT_FALSE(a.InsertAt(5, 1));
  EXPECT_TRUE(a.InsertAt(10, 0));  // index == count appends
  EXPECT_TRUE(a.InsertAt(30, 1));
  EXPECT_TRUE(a.InsertAt(20, 1));
  EXPECT_TRUE(a.InsertAt(0, 0));
  EXPECT_EQ((std::vector<int>{0, 10, 20, 30}), Contents(a));
  EXPECT_FALSE(a.InsertAt(99, -1));
  EXPECT_FALSE(a.InsertAt(99, 5));
  EXPECT_FALSE(a.RemoveAt(-1));
  EXPECT_FALSE(a.RemoveAt(4));
  EXPECT_EQ((std::vector<int>{0, 10, 20, 30}), Contents(a));
  EXPECT_TRUE(a.RemoveAt(1));
  EXPECT_EQ((std::vector<int>{0, 20, 30}), Contents(a));
  EXPECT_TRUE(a.RemoveAt(2));
  EXPECT_TRUE(a.RemoveAt(0));
  EXPECT_EQ((std::vector<int>{20}), Contents(a));
  EXPECT_TRUE(a.RemoveAt(0));  // the only element
  EXPECT_EQ(0, a.GetCount());
  EXPECT_EQ(nullptr, a.GetData());
}

// An element passed by reference may live in the array that reallocates under it.
TEST(DynArrayTest, ElementFromTheArrayItselfSurvivesGrowth) {
  IntArray a(16);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(a.Append(100 + i));
  // With 16 of 16 slots in use, this append must grow while its argument still refers to slot 3 of
  // the old storage; 103 arrives only if the value is read before that storage goes.
  ASSERT_TRUE(a.Append(*a.GetAt(3)));
  EXPECT_EQ(32, a.GetCapacity());
  EXPECT_EQ(103, *a.GetAt(16));
  for (int i = 17; i < 32; ++i) ASSERT_TRUE(a.Append(i));
  // The array is full again at 32, so this insertion both reallocates and shifts every element by
  // one; the old last value 31 ends up at index 32 and also at the front.
  ASSERT_TRUE(a.InsertAt(*a.GetAt(31), 0));
  EXPECT_EQ(64, a.GetCapacity());
  EXPECT_EQ(31, *a.GetAt(0));
  EXPECT_EQ(100, *a.GetAt(1));
  EXPECT_EQ(31, *a.GetAt(32));
}

TEST(DynArrayTest, PairArrayZeroFillsNewSlots) {
  CPairArray pairs(16);
  const CKeyValuePair dirty = {0xFFFFFFFFu, 0xFFFFFFFFu};
  ASSERT_TRUE(pairs.Append(dirty));
  // Slots past the count are read through GetData, up to the capacity. The stored pair has all
  // bits set, so a new slot filled from it would show.
  for (int i = 1; i < 16; ++i) {
    EXPECT_EQ(0u, pairs.GetData()[i].key) << i;
    EXPECT_EQ(0u, pairs.GetData()[i].value) << i;
  }
  for (int i = 1; i < 16; ++i) ASSERT_TRUE(pairs.Append(dirty));
  const CKeyValuePair marker = {7, 8};
  ASSERT_TRUE(pairs.Append(marker));
  ASSERT_EQ(32, pairs.GetCapacity());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0xFFFFFFFFu, pairs.GetAt(i)->key) << i;
  EXPECT_EQ(7u, pairs.GetAt(16)->key);
  EXPECT_EQ(8u, pairs.GetAt(16)->value);
  for (int i = 17; i < 32; ++i) {
    EXPECT_EQ(0u, pairs.GetData()[i].key) << i;
    EXPECT_EQ(0u, pairs.GetData()[i].value) << i;
  }
  pairs.ElementAt(16)->value = 9;
  EXPECT_EQ(9u, pairs.GetAt(16)->value);
}

TEST(DynArrayTest, FailedGrowthLeavesTheArrayUnchanged) {
  IntArray a(16);
  vdb_test::FailAllocation(1);
  EXPECT_FALSE(a.Append(1));
  vdb_test::StopAllocationFaults();
  EXPECT_EQ(0, a.GetCount());
  EXPECT_EQ(nullptr, a.GetData());

  for (int i = 0; i < 16; ++i) ASSERT_TRUE(a.Append(i));
  const int* data = a.GetData();
  // Each step needs more than 16 slots and so must allocate. The unchanged data pointer shows that
  // the old block is kept until the new one exists.
  struct Step {
    const char* name;
    bool (*run)(IntArray*);
  } steps[] = {
      {"Append", [](IntArray* x) { return x->Append(99); }},
      {"InsertAt", [](IntArray* x) { return x->InsertAt(99, 0); }},
      {"Resize", [](IntArray* x) { return x->Resize(100); }},
  };
  for (const Step& s : steps) {
    vdb_test::FailAllocation(1);
    bool ok = s.run(&a);
    vdb_test::StopAllocationFaults();
    EXPECT_FALSE(ok) << s.name;
    EXPECT_EQ(16, a.GetCount()) << s.name;
    EXPECT_EQ(16, a.GetCapacity()) << s.name;
    EXPECT_EQ(data, a.GetData()) << s.name;
    EXPECT_EQ(0, *a.GetAt(0)) << s.name;
    EXPECT_EQ(15, *a.GetAt(15)) << s.name;
  }
  EXPECT_TRUE(a.Append(16));  // growth in a step that needs no new storage cannot fail
  EXPECT_EQ(17, a.GetCount());
}

// A removal completes even when its shrinking reallocation fails: the old storage stays.
TEST(DynArrayTest, RemoveAtSucceedsWhenTheShrinkFails) {
  IntArray a(16);
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(a.Append(i));
  const int* data = a.GetData();
  vdb_test::FailAllocation(1);
  bool removed = a.RemoveAt(0);
  // Read while the fault is still armed. It proves that going from 17 to 16 elements did try to
  // shrink; without it the test could pass with no allocation attempted.
  bool fired = vdb_test::AllocationFaultFired();
  vdb_test::StopAllocationFaults();
  EXPECT_TRUE(fired);
  EXPECT_TRUE(removed);
  EXPECT_EQ(16, a.GetCount());
  EXPECT_EQ(32, a.GetCapacity());
  EXPECT_EQ(data, a.GetData());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(i + 1, *a.GetAt(i));
  // The array goes on working from the larger storage.
  ASSERT_TRUE(a.Append(50));
  EXPECT_EQ(50, *a.GetAt(16));
  // No fault is armed now, so the shrink to 16 slots can go through.
  ASSERT_TRUE(a.RemoveAt(16));
  ASSERT_TRUE(a.RemoveAt(15));
  EXPECT_EQ(15, a.GetCount());
  EXPECT_EQ(16, a.GetCapacity());
  EXPECT_EQ(15, *a.GetAt(14));
}

}  // namespace
}  // namespace vdb

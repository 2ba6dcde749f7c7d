#include "index/key_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alloc_fault.h"

namespace vdb {
namespace {

// Many keys, more than the first table and the first block hold, and one longer than a block:
// each comes back as it was put, zero-terminated; Clear forgets them all.
TEST(KeyStoreTest, KeepsEveryKeyUntilCleared) {
  CKeyStore<char> store;
  const unsigned int n = 20000;
  std::string longKey(70000, 'x');
  auto keyOf = [&](unsigned int i) { return i == 777 ? longKey : "key " + std::to_string(i) + " tail"; };
  for (unsigned int i = 0; i < n; ++i) {
    std::string key = keyOf(i);
    ASSERT_TRUE(store.Put(i + 1, 1, key.c_str(), key.size() - (i % 3 == 0 ? 5 : 0)));
  }
  for (unsigned int i = 0; i < n; ++i) {
    std::string key = keyOf(i);
    if (i % 3 == 0) key.resize(key.size() - 5);
    ASSERT_TRUE(store.Get(i + 1, 1) != nullptr) << i;
    ASSERT_EQ(key, std::string(store.Get(i + 1, 1))) << i;
  }
  EXPECT_EQ(nullptr, store.Get(n + 1, 1));
  EXPECT_EQ(nullptr, store.Get(0, 1));
  store.Clear();
  EXPECT_EQ(nullptr, store.Get(1, 1));
  ASSERT_TRUE(store.Put(1, 1, "again", 5));
  EXPECT_EQ(std::string("again"), store.Get(1, 1));
}

// A record's title label and artist label are two keys; a second Put replaces the first.
TEST(KeyStoreTest, KeysOfOneRecordByKindAndReplaced) {
  CKeyStore<unsigned short> store;
  const unsigned short title[] = {'T', 'i', 0};
  const unsigned short artist[] = {'A', 'r', 't', 0};
  const unsigned int ids[] = {0, 2064, 0xFFFFFFFFu};
  for (unsigned int id : ids) {
    ASSERT_TRUE(store.Put(id, 1, title, 2));
    EXPECT_EQ(nullptr, store.Get(id, 0));
    ASSERT_TRUE(store.Put(id, 0, artist, 3));
  }
  for (unsigned int id : ids) {
    EXPECT_EQ('T', store.Get(id, 1)[0]) << id;
    EXPECT_EQ('A', store.Get(id, 0)[0]) << id;
  }
  EXPECT_EQ(nullptr, store.Get(2065, 1));
  ASSERT_TRUE(store.Put(2064, 1, artist, 1));
  EXPECT_EQ('A', store.Get(2064, 1)[0]);
  EXPECT_EQ(0, store.Get(2064, 1)[1]);
}

// Without memory, Put answers false and what was kept stays.
TEST(KeyStoreTest, PutFailsCleanlyWithoutMemory) {
  const unsigned int count = 100;
  int failures = 0;
  for (long n = 1; n < 20; ++n) {
    CKeyStore<char> store;
    vdb_test::FailAllocation(n);
    bool all = true;
    unsigned int put = 0;
    for (; put < count && all; ++put) all = store.Put(put + 1, 0, "name", 4);
    vdb_test::StopAllocationFaults();
    if (all) break;
    ++failures;
    for (unsigned int i = 0; i + 1 < put; ++i) ASSERT_EQ(std::string("name"), store.Get(i + 1, 0)) << n << " " << i;
  }
  EXPECT_GE(failures, 2);
}

}  // namespace
}  // namespace vdb

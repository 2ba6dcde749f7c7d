#include "index/key_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alloc_fault.h"

namespace vdb {
namespace {

typedef TIndexNode<char> Node;

Node MakeNode(unsigned int recordId) {
  Node node = {};
  node.recordId = recordId;
  return node;
}

// Many keys, more than the first table and the first block hold, and one longer than a block:
// each comes back as it was put, zero-terminated; Clear forgets them all.
TEST(KeyStoreTest, KeepsEveryKeyUntilCleared) {
  CKeyStore<char> store;
  std::vector<Node> nodes;
  for (unsigned int i = 0; i < 20000; ++i) nodes.push_back(MakeNode(i + 1));
  std::string longKey(70000, 'x');
  auto keyOf = [&](unsigned int i) { return i == 777 ? longKey : "key " + std::to_string(i) + " tail"; };
  for (unsigned int i = 0; i < nodes.size(); ++i) {
    std::string key = keyOf(i);
    ASSERT_TRUE(store.Put(&nodes[i], key.c_str(), key.size() - (i % 3 == 0 ? 5 : 0)));
  }
  for (unsigned int i = 0; i < nodes.size(); ++i) {
    std::string key = keyOf(i);
    if (i % 3 == 0) key.resize(key.size() - 5);
    ASSERT_TRUE(store.Get(&nodes[i]) != nullptr) << i;
    ASSERT_EQ(key, std::string(store.Get(&nodes[i]))) << i;
  }
  Node stranger = MakeNode(5);
  EXPECT_EQ(nullptr, store.Get(&stranger));
  store.Clear();
  EXPECT_EQ(nullptr, store.Get(&nodes[0]));
  ASSERT_TRUE(store.Put(&nodes[0], "again", 5));
  EXPECT_EQ(std::string("again"), store.Get(&nodes[0]));
}

// A node that came back from its pool for another record is not given the key of the entry
// it was before.
TEST(KeyStoreTest, AReusedNodeDoesNotFindTheOldKey) {
  CKeyStore<unsigned short> store;
  TIndexNode<unsigned short> node = {};
  node.recordId = 2064;
  const unsigned short key[] = {'A', 'b', 0};
  ASSERT_TRUE(store.Put(&node, key, 2));
  EXPECT_TRUE(store.Get(&node) != nullptr);
  node.recordId = 4128;
  EXPECT_EQ(nullptr, store.Get(&node));
  ASSERT_TRUE(store.Put(&node, key, 1));
  EXPECT_EQ('A', store.Get(&node)[0]);
  EXPECT_EQ(0, store.Get(&node)[1]);
}

// Without memory, Put answers false and what was kept stays.
TEST(KeyStoreTest, PutFailsCleanlyWithoutMemory) {
  std::vector<Node> nodes;
  for (unsigned int i = 0; i < 100; ++i) nodes.push_back(MakeNode(i + 1));
  int failures = 0;
  for (long n = 1; n < 20; ++n) {
    CKeyStore<char> store;
    vdb_test::FailAllocation(n);
    bool all = true;
    unsigned int put = 0;
    for (; put < nodes.size() && all; ++put) all = store.Put(&nodes[put], "name", 4);
    vdb_test::StopAllocationFaults();
    if (all) break;
    ++failures;
    for (unsigned int i = 0; i + 1 < put; ++i) ASSERT_EQ(std::string("name"), store.Get(&nodes[i])) << n << " " << i;
  }
  EXPECT_GE(failures, 2);
}

}  // namespace
}  // namespace vdb

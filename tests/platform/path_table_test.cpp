#include "platform/path_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace vdb {
namespace {

// Random adds and removes over a few hundred paths, checked against a map after every step:
// removals in the middle of a run of colliding slots must leave every other path findable.
TEST(PathTableTest, FindsWhatWasAddedAndNotWhatWasRemoved) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    PathTable<int> table;
    std::map<std::string, int> expected;
    for (int step = 0; step < 4000; ++step) {
      std::string path = "/db/CA" + std::to_string(random() % 300) + ".IDX";
      if (random() % 3 == 0) {
        EXPECT_EQ(expected.erase(path) == 1, table.Erase(path)) << path;
      } else {
        table[path] = step;
        expected[path] = step;
      }
      if (step % 97 != 0) continue;
      for (int k = 0; k < 300; ++k) {
        std::string probe = "/db/CA" + std::to_string(k) + ".IDX";
        auto it = expected.find(probe);
        const int* found = table.Find(probe);
        ASSERT_EQ(it != expected.end(), found != nullptr) << probe << " at step " << step;
        if (found != nullptr) {
          EXPECT_EQ(it->second, *found);
        }
      }
      int visited = 0;
      table.ForEach([&](const std::string& p, int value) {
        ++visited;
        EXPECT_EQ(expected[p], value);
      });
      EXPECT_EQ(static_cast<int>(expected.size()), visited);
    }
  }
}

TEST(PathTableTest, TellsPathsApartThatDifferOnlyInLengthOrOneUnit) {
  PathTable<int> table;
  table["/db/a"] = 1;
  table["/db/ab"] = 2;
  table["/db/b"] = 3;
  EXPECT_EQ(nullptr, table.Find("/db/"));
  EXPECT_EQ(1, *table.Find("/db/a"));
  EXPECT_EQ(2, *table.Find("/db/ab"));
  EXPECT_EQ(3, *table.Find("/db/b"));
  EXPECT_FALSE(table.Erase("/db/c"));
  EXPECT_TRUE(table.Erase("/db/a"));
  EXPECT_EQ(nullptr, table.Find("/db/a"));
  EXPECT_EQ(2, *table.Find("/db/ab"));
}

// Paths are hashed and compared a word at a time: a path that differs from a stored one in any
// single unit, in a whole word or in the last few, must not be taken for it.
TEST(PathTableTest, TellsLongPathsApartThatDifferInAnyOneUnit) {
  const std::string stored = "/db/CDBIDXA/ABCDEFGHIJKLMNOPQRS.IDX";
  PathTable<int> table;
  table[stored] = 1;
  for (size_t at = 0; at < stored.size(); ++at) {
    std::string other = stored;
    other[at] = static_cast<char>(other[at] ^ 0x20);
    EXPECT_EQ(nullptr, table.Find(other)) << other;
    // A path's hash tells most paths apart before they are compared: the comparison on its own.
    EXPECT_FALSE(PathEqual()(stored, other)) << other;
    EXPECT_FALSE(PathEqual()(stored, PathView{other.data(), other.size()})) << other;
    table[other] = 2;
    EXPECT_EQ(2, *table.Find(other)) << other;
    EXPECT_EQ(1, *table.Find(stored));
    EXPECT_TRUE(table.Erase(other));
    EXPECT_TRUE(PathEqual()(stored, PathView{stored.data(), stored.size()}));
    std::string longer = stored.substr(0, at) + "x" + stored.substr(at);
    EXPECT_EQ(nullptr, table.Find(longer)) << longer;
    EXPECT_EQ(nullptr, table.Find(stored.substr(0, at))) << at;
  }
}

}  // namespace
}  // namespace vdb

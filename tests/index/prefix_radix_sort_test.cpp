#include "index/prefix_radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "index/entry_sort.h"

namespace vdb {
namespace {

template <class U>
TIndexNode<U> NodeOf(std::vector<unsigned int> units, unsigned int id) {
  TIndexNode<U> node{};
  for (size_t i = 0; i < units.size() && i < 6; ++i) node.prefix[i] = static_cast<U>(units[i]);
  node.recordId = id;
  return node;
}

template <class U>
std::vector<TIndexNode<U>> ByComparison(std::vector<TIndexNode<U>> items) {
  std::stable_sort(items.begin(), items.end(), PrefixIdLess<U>);
  return items;
}

template <class U>
bool Alike(const std::vector<TIndexNode<U>>& a, const std::vector<TIndexNode<U>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (textkey::CompareByPrefixAndId(a[k], b[k]) != 0) return false;
  }
  return true;
}

template <class U>
class PrefixRadixSortTest : public ::testing::Test {};

typedef ::testing::Types<char, unsigned short> UnitTypes;
TYPED_TEST_SUITE(PrefixRadixSortTest, UnitTypes);

// Lists in ascending recordId order come out in the order the comparison sort gives: units
// compared unsigned (0x80 and above after 0x7F, in wide units 0x0100 after 0x00FF), shorter
// prefixes first, equal prefixes by recordId, a record twice, bytes every entry shares.
TYPED_TEST(PrefixRadixSortTest, GivesThePrefixAndIdOrder) {
  typedef TypeParam U;
  const bool wide = sizeof(U) == 2;
  std::vector<std::vector<TIndexNode<U>>> cases = {
      {NodeOf<U>({'b'}, 1), NodeOf<U>({'a', 'b'}, 2), NodeOf<U>({'a'}, 3), NodeOf<U>({}, 4)},
      {NodeOf<U>({'A', 0x80}, 10), NodeOf<U>({'A', 0x7F}, 20), NodeOf<U>({'A', 0xFF, 'z'}, 30), NodeOf<U>({'A'}, 40)},
      {NodeOf<U>({'x', 'y', 'z', 'x', 'y', 'z'}, 5), NodeOf<U>({'x', 'y', 'z', 'x', 'y', 'z'}, 5),
       NodeOf<U>({'x', 'y', 'z', 'x', 'y', 'y'}, 6), NodeOf<U>({'x', 'y', 'z', 'x', 'y', 'z'}, 7)},
      {NodeOf<U>({'T', 'h', 'e'}, 1), NodeOf<U>({'T', 'h', 'e'}, 2), NodeOf<U>({'T', 'h', 'e'}, 3)},
  };
  if (wide) {
    cases.push_back({NodeOf<U>({0x0100}, 1), NodeOf<U>({0x00FF}, 2), NodeOf<U>({0x4E00, 0x0041}, 3),
                     NodeOf<U>({0x4E00, 0x0100}, 4), NodeOf<U>({0x01FF}, 5)});
  }
  // Many entries over a small alphabet, so that prefixes tie at every length; now and then
  // the same record twice in a row.
  std::vector<unsigned int> alphabet = {'a', 'b', 0x7F, 0x80, 0xFF};
  if (wide) alphabet.insert(alphabet.end(), {0x0100, 0x4E00});
  std::mt19937 random(3);
  std::vector<TIndexNode<U>> many;
  unsigned int id = 1;
  for (int k = 0; k < 5000; ++k) {
    std::vector<unsigned int> units;
    int length = static_cast<int>(random() % 7);
    for (int i = 0; i < length; ++i) units.push_back(alphabet[random() % alphabet.size()]);
    many.push_back(NodeOf<U>(units, id));
    id += static_cast<unsigned int>(random() % 3 == 0 ? 0 : 1 + random() % 100000);
  }
  cases.push_back(many);
  for (size_t c = 0; c < cases.size(); ++c) {
    std::vector<TIndexNode<U>> items = cases[c];
    ASSERT_TRUE(CanRadixSortByPrefix(items.data(), static_cast<int>(items.size()))) << c;
    ASSERT_TRUE(RadixSortByPrefix(items.data(), static_cast<int>(items.size()))) << c;
    EXPECT_TRUE(Alike(ByComparison(cases[c]), items)) << "case " << c;
    // The sort of every index takes it for such lists, and gives the same.
    std::vector<TIndexNode<U>> viaSort = cases[c];
    SortNodesByPrefixAndId(viaSort.data(), static_cast<int>(viaSort.size()));
    EXPECT_TRUE(Alike(items, viaSort)) << "case " << c;
  }
}

// Only canonical prefixes and ascending (or equal) recordIds qualify; other lists are left to
// the comparison sort, which still orders them.
TYPED_TEST(PrefixRadixSortTest, OtherListsAreLeftToTheComparisonSort) {
  typedef TypeParam U;
  std::vector<TIndexNode<U>> descending = {NodeOf<U>({'b'}, 9), NodeOf<U>({'a'}, 8)};
  std::vector<TIndexNode<U>> junk = {NodeOf<U>({'a', 0, 'q'}, 1), NodeOf<U>({'a'}, 2)};
  std::vector<TIndexNode<U>> equalIds = {NodeOf<U>({'b'}, 4), NodeOf<U>({'a'}, 4)};
  EXPECT_FALSE(CanRadixSortByPrefix(descending.data(), 2));
  EXPECT_FALSE(CanRadixSortByPrefix(junk.data(), 2));
  EXPECT_TRUE(CanRadixSortByPrefix(equalIds.data(), 2));
  std::vector<TIndexNode<U>> sorted = descending;
  SortNodesByPrefixAndId(sorted.data(), 2);
  EXPECT_TRUE(Alike(ByComparison(descending), sorted));
}

}  // namespace
}  // namespace vdb

// Ordering a contiguous copy of text index entries by prefix and recordId, and finding its runs
// of equal prefixes: the first step of every sort of an index, and of the table's plan of the
// whole-key order of all its indexes (run_order.h).
#ifndef VEXODB_INDEX_ENTRY_SORT_H
#define VEXODB_INDEX_ENTRY_SORT_H

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "index/heap_sort.h"
#include "index/index_node.h"
#include "index/prefix_radix_sort.h"
#include "index/text_key_order.h"

namespace vdb {

template <class U>
bool PrefixIdLess(const TIndexNode<U>& a, const TIndexNode<U>& b) {
  return textkey::CompareByPrefixAndId(a, b) < 0;
}

// Orders items by prefix, then recordId, as packed numbers, which sort several times faster
// than the entries themselves. Entries equal in that order (the same record twice under one
// prefix) are alike byte for byte, unless a prefix holds units behind its first zero: then,
// and without memory for the numbers, the heapsort decides, as it always has. A list whose
// recordIds already ascend is sorted by its prefixes alone, with a radix sort.
template <class U>
void SortNodesByPrefixAndId(TIndexNode<U>* items, int count) {
  if (items == nullptr || count < 2) return;
  if (CanRadixSortByPrefix(items, count) && RadixSortByPrefix(items, count)) return;
  std::unique_ptr<textkey::PrefixIdKey[]> keys(new (std::nothrow) textkey::PrefixIdKey[static_cast<size_t>(count)]);
  bool canonical = true;
  if (keys != nullptr) {
    for (int k = 0; k < count && canonical; ++k) keys[k] = textkey::MakePrefixIdKey(items[k], &canonical);
  }
  if (keys == nullptr || !canonical) {
    HeapSort(items, count, PrefixIdLess<U>);
    return;
  }
  // A lambda, not the function's address: the comparison is inlined into the sort.
  std::sort(keys.get(), keys.get() + count,
            [](const textkey::PrefixIdKey& a, const textkey::PrefixIdKey& b) { return textkey::PrefixIdKeyLess(a, b); });
  for (int k = 0; k < count; ++k) items[k] = textkey::NodeOfPrefixIdKey<U>(keys[k]);
}

// The end of the run of equal prefixes that begins at i.
template <class U>
int RunEnd(const TIndexNode<U>* items, int count, int i) {
  int j = i + 1;
  while (j < count && textkey::ComparePrefixes(items[j], items[i]) == 0) ++j;
  return j;
}

// The same where every prefix is canonical (textkey::IsCanonical): equal prefixes are then
// alike in every unit, and are compared as bytes.
template <class U>
int CanonicalRunEnd(const TIndexNode<U>* items, int count, int i) {
  int j = i + 1;
  while (j < count && std::memcmp(items[j].prefix, items[i].prefix, sizeof items[i].prefix) == 0) ++j;
  return j;
}

}  // namespace vdb

#endif

// Ordering text index entries by prefix with a radix sort, for lists whose recordIds already
// ascend (appended in file order, as a bulk add or a rebuild leaves them): sorting such a list
// by prefix alone, keeping the order of equal prefixes, gives the (prefix, recordId) order, and
// a pass over each byte of the prefix costs far less than comparing entries.
#ifndef VEXODB_INDEX_PREFIX_RADIX_SORT_H
#define VEXODB_INDEX_PREFIX_RADIX_SORT_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "index/index_node.h"
#include "index/text_key_order.h"

namespace vdb {

// Whether every prefix is canonical (nothing behind its first zero) and the recordIds never
// decrease: the condition under which RadixSortByPrefix gives the (prefix, recordId) order.
template <class U>
bool CanRadixSortByPrefix(const TIndexNode<U>* items, int count) {
  for (int k = 0; k < count; ++k) {
    if (!textkey::IsCanonical(items[k])) return false;
    if (k > 0 && items[k].recordId < items[k - 1].recordId) return false;
  }
  return true;
}

// Sorts the items by their prefix bytes (each unit most significant byte first, units in
// order), keeping the order of items with equal prefixes: a least-significant-digit radix sort,
// one byte a pass, that passes over the bytes every item shares. With canonical prefixes this
// is the bounded prefix order. False, nothing changed, without memory for a second copy.
template <class U>
bool RadixSortByPrefix(TIndexNode<U>* items, int count) {
  typedef TIndexNode<U> Node;
  if (count < 2) return true;
  const int unitBytes = static_cast<int>(sizeof(U));
  const int digits = textkey::kPrefixUnits * unitBytes;
  auto digit = [](const Node& node, int d) -> unsigned int {
    unsigned int unit = textkey::UnitValue(node.prefix[d / unitBytes]);
    return (unit >> (8 * (unitBytes - 1 - d % unitBytes))) & 0xFFu;
  };
  std::unique_ptr<uint32_t[]> counts(new (std::nothrow) uint32_t[static_cast<size_t>(digits) * 256]());
  std::unique_ptr<Node[]> scratch(new (std::nothrow) Node[static_cast<size_t>(count)]);
  if (counts == nullptr || scratch == nullptr) return false;
  for (int k = 0; k < count; ++k) {
    for (int d = 0; d < digits; ++d) ++counts[static_cast<size_t>(d) * 256 + digit(items[k], d)];
  }
  Node* from = items;
  Node* to = scratch.get();
  for (int d = digits - 1; d >= 0; --d) {
    uint32_t* slots = counts.get() + static_cast<size_t>(d) * 256;
    if (slots[digit(items[0], d)] == static_cast<uint32_t>(count)) continue;  // shared by all
    uint32_t next = 0;
    for (int v = 0; v < 256; ++v) {
      uint32_t n = slots[v];
      slots[v] = next;
      next += n;
    }
    for (int k = 0; k < count; ++k) to[slots[digit(from[k], d)]++] = from[k];
    Node* swap = from;
    from = to;
    to = swap;
  }
  if (from != items) std::memcpy(static_cast<void*>(items), from, sizeof(Node) * static_cast<size_t>(count));
  return true;
}

}  // namespace vdb

#endif

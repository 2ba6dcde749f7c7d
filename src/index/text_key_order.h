// The orderings of text index entries and the small key tools Find and Sort share: unit values
// of either width, the bounded six-unit prefix comparison, entries packed into numbers that
// sort as (prefix, recordId) does, keys packed behind a shared start, and the hash of a whole
// key that lets Find pass over entries that cannot match.
#ifndef VEXODB_INDEX_TEXT_KEY_ORDER_H
#define VEXODB_INDEX_TEXT_KEY_ORDER_H

#include <cstdint>
#include <cstring>

#include "ITable.h"
#include "MyString.h"
#include "index/index_node.h"

namespace vdb {
namespace textkey {

const int kPrefixUnits = 6;

inline unsigned int UnitValue(char unit) { return static_cast<unsigned char>(unit); }
inline unsigned int UnitValue(unsigned short unit) { return unit; }

// The label callback of the owner table that delivers keys of this width.
inline int CallLabel(IEntryTable* table, int id, int keyKind, int keyOnly, CMyString<char>* label) {
  return table->GetLabelNarrow(id, keyKind, keyOnly, label);
}
inline int CallLabel(IEntryTable* table, int id, int keyKind, int keyOnly, CMyString<unsigned short>* label) {
  return table->GetLabel(id, keyKind, keyOnly, label);
}

// The bounded comparison of two prefixes: unsigned units, ending at the first zero unit or
// after six units.
template <class U>
int ComparePrefixes(const TIndexNode<U>& a, const TIndexNode<U>& b) {
  for (int i = 0; i < kPrefixUnits; ++i) {
    unsigned int ua = UnitValue(a.prefix[i]);
    unsigned int ub = UnitValue(b.prefix[i]);
    if (ua != ub) return ua < ub ? -1 : 1;
    if (ua == 0) return 0;
  }
  return 0;
}

// The same against a zero-terminated key; the key is never read past its terminator.
template <class U>
int ComparePrefixToKey(const TIndexNode<U>& a, const U* key) {
  for (int i = 0; i < kPrefixUnits; ++i) {
    unsigned int ua = UnitValue(a.prefix[i]);
    unsigned int ub = UnitValue(key[i]);
    if (ua != ub) return ua < ub ? -1 : 1;
    if (ua == 0) return 0;
  }
  return 0;
}

// Whether every unit behind the prefix's first zero is zero, as a key gives them: entries
// equal in the orders below are then alike byte for byte.
template <class U>
bool IsCanonical(const TIndexNode<U>& node) {
  int i = 0;
  while (i < kPrefixUnits && node.prefix[i] != 0) ++i;
  for (; i < kPrefixUnits; ++i) {
    if (node.prefix[i] != 0) return false;
  }
  return true;
}

// The order InsertSorted keeps: prefixes, then recordIds.
template <class U>
int CompareByPrefixAndId(const TIndexNode<U>& a, const TIndexNode<U>& b) {
  int byPrefix = ComparePrefixes(a, b);
  if (byPrefix != 0) return byPrefix;
  if (a.recordId != b.recordId) return a.recordId < b.recordId ? -1 : 1;
  return 0;
}

// An entry's place in the (prefix, recordId) order as two numbers compared in turn: the prefix
// units up to the first zero, most significant first, then the recordId. Narrow: six bytes in
// high, the id in low. Wide: four units in high, two and the id in low.
struct PrefixIdKey {
  uint64_t high;
  uint64_t low;
};

inline bool PrefixIdKeyLess(const PrefixIdKey& a, const PrefixIdKey& b) {
  return a.high != b.high ? a.high < b.high : a.low < b.low;
}

template <class U>
int UnitsInHigh() {
  return sizeof(U) == 1 ? kPrefixUnits : 4;
}

// canonical: false when a unit behind the prefix's first zero is not zero (which the key
// cannot give back).
template <class U>
PrefixIdKey MakePrefixIdKey(const TIndexNode<U>& node, bool* canonical) {
  const int bits = 8 * static_cast<int>(sizeof(U));
  uint64_t units[kPrefixUnits] = {};
  bool ended = false;
  for (int i = 0; i < kPrefixUnits; ++i) {
    unsigned int unit = UnitValue(node.prefix[i]);
    if (ended) {
      if (unit != 0) *canonical = false;
    } else {
      units[i] = unit;
      ended = unit == 0;
    }
  }
  PrefixIdKey key = {0, 0};
  int inHigh = UnitsInHigh<U>();
  for (int i = 0; i < inHigh; ++i) key.high = key.high << bits | units[i];
  for (int i = inHigh; i < kPrefixUnits; ++i) key.low = key.low << bits | units[i];
  key.low = key.low << 32 | node.recordId;
  return key;
}

// The entry a canonical key was made from.
template <class U>
TIndexNode<U> NodeOfPrefixIdKey(const PrefixIdKey& key) {
  const int bits = 8 * static_cast<int>(sizeof(U));
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  int inHigh = UnitsInHigh<U>();
  TIndexNode<U> node;
  for (int i = 0; i < inHigh; ++i) node.prefix[i] = static_cast<U>(key.high >> (bits * (inHigh - 1 - i)) & mask);
  for (int i = inHigh; i < kPrefixUnits; ++i) {
    node.prefix[i] = static_cast<U>(key.low >> (32 + bits * (kPrefixUnits - 1 - i)) & mask);
  }
  node.recordId = static_cast<unsigned int>(key.low & 0xFFFFFFFFu);
  return node;
}

// Whole keys compared unit by unit as unsigned values, as the string classes order them;
// strcmp compares its bytes as unsigned char.
inline int CompareKeys(const char* a, const char* b) { return std::strcmp(a, b); }
inline int CompareKeys(const unsigned short* a, const unsigned short* b) {
  return CMyString<unsigned short>::Compare(a, b);
}

// The units of key from start on, as many as 64 bits hold, most significant first and zero
// behind the key's end. Between keys that agree before start, these numbers order as the keys
// do; only keys whose numbers are equal need comparing whole. key holds at least start units.
template <class U>
uint64_t PackUnitsFrom(const U* key, int start) {
  const int bits = 8 * static_cast<int>(sizeof(U));
  uint64_t packed = 0;
  const U* at = key + start;
  for (int i = 0; i < 64 / bits; ++i) {
    uint64_t unit = UnitValue(*at);
    if (unit != 0) ++at;
    packed = packed << bits | unit;
  }
  return packed;
}

// How many units the keys of all the items share at their start.
template <class Keyed>
int SharedUnits(const Keyed* items, int count) {
  const auto* first = items[0].key;
  int shared = 0;
  while (first[shared] != 0) ++shared;
  for (int k = 1; k < count && shared > 0; ++k) {
    int i = 0;
    while (i < shared && items[k].key[i] == first[i]) ++i;
    shared = i;
  }
  return shared;
}

// A hash of a whole zero-terminated key (FNV-1a over the unit values); never 0, which marks
// an entry whose hash is not known. Built unit by unit: KeyHashStart, KeyHashStep for each
// unit, KeyHashEnd.
const uint32_t kKeyHashStart = 2166136261u;
inline uint32_t KeyHashStep(uint32_t hash, unsigned int unit) { return (hash ^ unit) * 16777619u; }
inline uint32_t KeyHashEnd(uint32_t hash) { return hash != 0 ? hash : 1; }

template <class U>
uint32_t KeyHash(const U* key) {
  uint32_t hash = kKeyHashStart;
  for (; *key != 0; ++key) hash = KeyHashStep(hash, UnitValue(*key));
  return KeyHashEnd(hash);
}

}  // namespace textkey
}  // namespace vdb

#endif

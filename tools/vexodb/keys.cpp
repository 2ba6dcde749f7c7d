/*
 * Computes the bucket and the six-unit prefix of a key, and compares prefixes.
 */
#include "keys.h"

#include <cstring>

#include "utf.h"

namespace vexodb_cli {

int KeyBucket(const std::u16string& key) {
  if (key.empty()) return 0;
  // All units lie below 256 exactly when their bitwise or does: one pass without a branch.
  unsigned all = 0;
  for (char16_t u : key) all |= u;
  return all >= 256 ? kWideBucket : key[0];
}

KeyPrefix PrefixOfKey(const std::u16string& key, bool wide) {
  KeyPrefix p;
  for (size_t i = 0; i < key.size() && i < 6; ++i) {
    const unsigned short unit = static_cast<unsigned short>(key[i]);
    const unsigned short u = wide || unit < 0x80 ? unit : UnitToCp1252(unit);
    // A zero unit ends the prefix and leaves the rest zero. SamePrefix compares all six units, so
    // it agrees with ComparePrefix, which stops at the first zero, only when nothing follows that
    // zero.
    if (u == 0) break;
    p.unit[i] = u;
  }
  return p;
}

int ComparePrefix(const KeyPrefix& a, const KeyPrefix& b) {
  for (int i = 0; i < 6; ++i) {
    if (a.unit[i] != b.unit[i]) return a.unit[i] < b.unit[i] ? -1 : 1;
    if (a.unit[i] == 0) return 0;
  }
  return 0;
}

bool SamePrefix(const KeyPrefix& a, const KeyPrefix& b) { return std::memcmp(a.unit, b.unit, sizeof a.unit) == 0; }

}  // namespace vexodb_cli

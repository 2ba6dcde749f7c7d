// Digest: an order-free fingerprint of a multiset of index entries, so that check can hold
// the entries a table's records call for against those its index files hold without keeping
// either in memory.
#ifndef VEXODB_TOOL_ENTRY_DIGEST_H
#define VEXODB_TOOL_ENTRY_DIGEST_H

#include <cstdint>

#include "keys.h"

namespace vexodb_cli {

inline uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Two sums of independent hashes of (id, bucket, key) entries, and their number. Equal
// digests of records and of index files mean, short of a deliberate forgery, that the files
// hold exactly the entries the records call for, each as often.
struct Digest {
  uint64_t a = 0, b = 0;
  uint64_t n = 0;
  void Add(uint32_t id, int bucket, const KeyPrefix& key) {
    uint64_t h = Mix(static_cast<uint64_t>(id) | static_cast<uint64_t>(bucket) << 32);
    h = Mix(h ^ (static_cast<uint64_t>(key.unit[0]) | static_cast<uint64_t>(key.unit[1]) << 16 |
                 static_cast<uint64_t>(key.unit[2]) << 32 | static_cast<uint64_t>(key.unit[3]) << 48));
    h = Mix(h ^ (static_cast<uint64_t>(key.unit[4]) | static_cast<uint64_t>(key.unit[5]) << 16));
    a += h;
    b += Mix(h ^ 0x5851F42D4C957F2Dull);
    ++n;
  }
  // The digest of both multisets together.
  void Add(const Digest& o) {
    a += o.a;
    b += o.b;
    n += o.n;
  }
  bool operator==(const Digest& o) const { return a == o.a && b == o.b && n == o.n; }
  bool operator!=(const Digest& o) const { return !(*this == o); }
};

// A hash key as the entry key of the digest.
inline KeyPrefix HashKeyPrefix(uint32_t key) {
  KeyPrefix p;
  p.unit[0] = static_cast<unsigned short>(key & 0xFFFF);
  p.unit[1] = static_cast<unsigned short>(key >> 16);
  return p;
}

}  // namespace vexodb_cli

#endif

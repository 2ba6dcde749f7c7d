// A small deterministic random source for the benchmark. The standard library's distributions
// differ between implementations, so the collection and the operation sequences are drawn
// from this generator alone: the same seed gives the same workload everywhere.
#ifndef VEXODB_BENCH_RANDOM_H
#define VEXODB_BENCH_RANDOM_H

#include <cstdint>

namespace vexodb_bench {

// SplitMix64: tiny, fast, and good enough to spread keys and pick words.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform in [0, bound); bound must be positive. Multiply-shift, no modulo bias worth noting.
  uint32_t Below(uint32_t bound) {
    return static_cast<uint32_t>(((Next() >> 32) * static_cast<uint64_t>(bound)) >> 32);
  }

  // Uniform in [low, high].
  int Between(int low, int high) { return low + static_cast<int>(Below(static_cast<uint32_t>(high - low + 1))); }

  // True with the probability of percent / 100 (fractions of a percent allowed).
  bool Percent(double percent) { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0) * 100.0 < percent; }

  // An independent stream for another part of the workload.
  Random Fork(uint64_t salt) { return Random(Next() ^ (salt * 0xD6E8FEB86659FD93ull)); }

 private:
  uint64_t state_;
};

}  // namespace vexodb_bench

#endif

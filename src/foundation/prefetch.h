// PrefetchBytes: asks for the cache lines of a range of memory ahead of their use. A hint only:
// it changes nothing and never faults, whatever the address.
#ifndef VEXODB_FOUNDATION_PREFETCH_H
#define VEXODB_FOUNDATION_PREFETCH_H

#include <cstddef>

namespace vdb {

// The lines of the bytes [at, at + size), all asked for at once.
inline void PrefetchBytes(const void* at, size_t size) {
#if defined(__GNUC__)
  const char* bytes = static_cast<const char*>(at);
  for (size_t offset = 0; offset < size; offset += 64) __builtin_prefetch(bytes + offset);
  // GCC counts a prefetch as no effect at all: a small function that does nothing else is
  // taken for one without effects, and a call to it whose answer nobody uses is dropped,
  // prefetches and all. The empty statement is an effect it must keep.
  __asm__ __volatile__("" : : "r"(bytes));
#else
  (void)at;
  (void)size;
#endif
}

}  // namespace vdb

#endif

// PrefetchBytes, PrefetchForWriting: ask for cache lines of memory ahead of their use. Hints
// only: they change nothing and never fault, whatever the address.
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

// The line of at, to be written soon: a store to a line that is not at hand waits for it.
inline void PrefetchForWriting(void* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at, 1);
  __asm__ __volatile__("" : : "r"(at));  // kept, as above
#else
  (void)at;
#endif
}

}  // namespace vdb

#endif

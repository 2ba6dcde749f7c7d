/*
 * Replaces the global new and delete so that a test can make one chosen allocation fail. Each form
 * of new defined here goes through Allocate, which asks ShouldFailNow before it turns to malloc;
 * the plain forms throw on null and the nothrow forms return it.
 */
#include "support/alloc_fault.h"

#include <cstdlib>
#include <new>

namespace vdb_test {
namespace {
long failAt = 0;
long counted = 0;
bool fired = false;
}  // namespace

void FailAllocation(long n) {
  counted = 0;
  fired = false;
  failAt = n;
}

void StopAllocationFaults() { failAt = 0; }
long AllocationsSinceArmed() { return counted; }
bool AllocationFaultFired() { return fired; }

static bool ShouldFailNow() {
  if (failAt == 0) return false;
  ++counted;
  // Equality makes the fault fire once: armed with 3, the third allocation fails and the fourth
  // succeeds, while counting goes on.
  if (counted == failAt) {
    fired = true;
    return true;
  }
  return false;
}

}  // namespace vdb_test

static void* Allocate(std::size_t size) {
  if (vdb_test::ShouldFailNow()) return nullptr;
  // malloc(0) may return null, which the callers would take for a failure.
  return std::malloc(size == 0 ? 1 : size);
}

void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

/*
 * Counts calls per operation to pick the one that fails, and rations a byte budget for writes; the
 * state is global until Reset.
 */
#include "platform/fault_injection.h"

#if defined(VEXODB_TESTING)
namespace vdb {
namespace fault {
namespace {
long calls[OP_COUNT];
long failAt[OP_COUNT];
long long diskLeft = -1;
}  // namespace

// Counted from now: after 5 calls, n = 2 fails the 7th. Zero or less disarms.
void FailNth(Op op, long n) { failAt[op] = n > 0 ? calls[op] + n : 0; }

void FullDiskAfter(long long bytes) { diskLeft = bytes; }

void Reset() {
  for (int i = 0; i < OP_COUNT; ++i) {
    calls[i] = 0;
    failAt[i] = 0;
  }
  diskLeft = -1;
}

long Calls(Op op) { return calls[op]; }

bool ShouldFail(Op op) {
  ++calls[op];
  ++calls[OP_ANY];
  bool fail = (failAt[op] != 0 && calls[op] == failAt[op]) || (failAt[OP_ANY] != 0 && calls[OP_ANY] == failAt[OP_ANY]);
  return fail;
}

unsigned int WritableBytes(unsigned int n) {
  // Negative means unlimited. With 10 left, a request for 16 gets 10, the next 0.
  if (diskLeft < 0) return n;
  unsigned int take = diskLeft < static_cast<long long>(n) ? static_cast<unsigned int>(diskLeft) : n;
  diskLeft -= take;
  return take;
}

}  // namespace fault
}  // namespace vdb
#endif

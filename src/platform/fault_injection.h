// Test-only fault seam of the platform layer. Unit tests arm it to make the Nth file operation
// fail, or to let the disk run full after a number of bytes. The shipped library is built
// without VEXODB_TESTING, so the seam and every call to it are absent there.
#ifndef VEXODB_PLATFORM_FAULT_INJECTION_H
#define VEXODB_PLATFORM_FAULT_INJECTION_H

namespace vdb {
namespace fault {

enum Op { OP_OPEN = 0, OP_READ, OP_WRITE, OP_SEEK, OP_SIZE, OP_CLOSE, OP_ANY, OP_COUNT };

#if defined(VEXODB_TESTING)
// The nth call (1-based, counted from now) of op fails; OP_ANY counts every operation.
void FailNth(Op op, long n);
// Writes succeed until this many more bytes have been written; the write that crosses the
// limit stores the bytes that fit and then fails, as a full disk does.
void FullDiskAfter(long long bytes);
// Disarms every fault and clears the counters.
void Reset();
// Calls of op since the last Reset.
long Calls(Op op);
// Called by the file layer before each operation: true when the operation must fail.
bool ShouldFail(Op op);
// Called by the file layer before a write of n bytes: how many of them the disk accepts.
unsigned int WritableBytes(unsigned int n);
#else
inline bool ShouldFail(Op) { return false; }
inline unsigned int WritableBytes(unsigned int n) { return n; }
#endif

}  // namespace fault
}  // namespace vdb

#endif

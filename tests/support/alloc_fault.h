// Test seam for memory faults: replaces the global allocation functions of the test binary so
// that the Nth allocation from now fails (a null result for nothrow forms, std::bad_alloc for
// the others). Off unless armed.
#ifndef VEXODB_TESTS_ALLOC_FAULT_H
#define VEXODB_TESTS_ALLOC_FAULT_H

namespace vdb_test {

void FailAllocation(long n);  // 0 disarms
void StopAllocationFaults();
long AllocationsSinceArmed();
bool AllocationFaultFired();

}  // namespace vdb_test

#endif

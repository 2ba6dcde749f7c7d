// One libFuzzer target: VEXODB_HARNESS names the harness function it drives.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return vdb_fuzz::VEXODB_HARNESS(data, size); }

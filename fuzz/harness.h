// The fuzzing harnesses: each takes one input of any bytes and runs it through a part of the
// library or of the vexodb tool that reads what it cannot trust. A harness returns 0; it stops
// the process (abort) only when a check it makes fails, and everything the sanitizers watch
// (memory errors, leaks, undefined behaviour) counts as a failure too. libFuzzer drives them
// (fuzz_main.cpp), and the test suite replays every checked-in input through the same functions.
#ifndef VEXODB_FUZZ_HARNESS_H
#define VEXODB_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>

namespace vdb_fuzz {

typedef int (*HarnessFunction)(const uint8_t* data, size_t size);

struct Harness {
  const char* name;  // also the folder of its corpus under fuzz/corpus
  HarnessFunction run;
};

// A database opened from files made of the input, then walked as a host walks it.
int FuzzDataBase(const uint8_t* data, size_t size);
// The two count lists of a real database replaced by the input.
int FuzzCountList(const uint8_t* data, size_t size);
// One disc or track record read from a data file made of the input.
int FuzzRecord(const uint8_t* data, size_t size);
// One hash index file made of the input.
int FuzzHashIndex(const uint8_t* data, size_t size);
// One text index file made of the input, beside the data file of a real database.
int FuzzTextIndex(const uint8_t* data, size_t size);
// The tool's xmcd parser and its JSON reader.
int FuzzXmcd(const uint8_t* data, size_t size);
int FuzzJson(const uint8_t* data, size_t size);

extern const Harness kHarnesses[];
extern const int kHarnessCount;

}  // namespace vdb_fuzz

#endif

/*
 * Pairs each harness name with the function it runs; the count is computed from the array, so it
 * follows added rows.
 */
#include "harness.h"

namespace vdb_fuzz {

const Harness kHarnesses[] = {
    {"database", FuzzDataBase}, {"count_list", FuzzCountList}, {"record", FuzzRecord}, {"hash_index", FuzzHashIndex},
    {"text_index", FuzzTextIndex}, {"xmcd", FuzzXmcd},         {"json", FuzzJson},
};
const int kHarnessCount = static_cast<int>(sizeof kHarnesses / sizeof kHarnesses[0]);

}  // namespace vdb_fuzz

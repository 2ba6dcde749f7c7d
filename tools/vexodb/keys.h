// How the library files a text key: the key bucket (0 for the empty key, 256 for a key holding
// any unit of 256 or more, else its first unit) and the six-unit prefix an index entry keeps
// (Windows-1252 bytes in the 256 narrow files, UTF-16 units in the wide file).
#ifndef VEXODB_TOOL_KEYS_H
#define VEXODB_TOOL_KEYS_H

#include <string>

namespace vexodb_cli {

const int kWideBucket = 256;

int KeyBucket(const std::u16string& key);

struct KeyPrefix {
  unsigned short unit[6] = {0, 0, 0, 0, 0, 0};
};

// The prefix an index entry of key holds: narrow for buckets below 256, wide for the wide one.
KeyPrefix PrefixOfKey(const std::u16string& key, bool wide);

// The order of index entries: at most six units, unsigned, ending at the first zero unit.
int ComparePrefix(const KeyPrefix& a, const KeyPrefix& b);
bool SamePrefix(const KeyPrefix& a, const KeyPrefix& b);

}  // namespace vexodb_cli

#endif

// Rules both tables share: which index bucket a key belongs to, and progress reporting.
#ifndef VEXODB_TABLES_TABLE_RULES_H
#define VEXODB_TABLES_TABLE_RULES_H

#include "ITable.h"
#include "VdbErr.h"

namespace vdb {

// 0 for a null or empty key, 256 when any unit is 256 or more, else the first unit.
int KeyBucket(const unsigned short* key);
// The same, also measuring the key: *length gets its units before the terminator.
int KeyBucket(const unsigned short* key, int* length);
// The same for a key measured already: its length and the bitwise or of its units.
inline int KeyBucket(const unsigned short* key, int length, unsigned short high) {
  return length == 0 ? 0 : high >= 0x100 ? 256 : key[0];
}

// Reports progress to the host in millionths and turns a cancel into VDB_ERR_CANCELLED.
class CProgressReporter {
 public:
  explicit CProgressReporter(IProgress* progress) : progress_(progress) {}
  // done / total * 1000000, truncated; throws VDB_ERR_CANCELLED when the host answers 0.
  void Report(double done, double total);
  void ReportMillionths(int millionths);

 private:
  IProgress* progress_;
};

}  // namespace vdb

#endif

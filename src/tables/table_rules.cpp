#include "tables/table_rules.h"

namespace vdb {

int KeyBucket(const unsigned short* key) {
  int length = 0;
  return KeyBucket(key, &length);
}

int KeyBucket(const unsigned short* key, int* length) {
  *length = 0;
  if (key == nullptr || key[0] == 0) return 0;
  unsigned short high = 0;
  int n = 0;
  for (; key[n] != 0; ++n) high |= key[n];
  *length = n;
  return KeyBucket(key, n, high);
}

// The work done never reports beyond the whole: a count list whose counts add up may still
// undercount what the index files hold, and a pass that totals its work from the list then
// finds more of it.
void CProgressReporter::Report(double done, double total) {
  if (done > total) done = total;
  if (done < 0) done = 0;
  ReportMillionths(static_cast<int>(done / total * 1000000.0));
}

void CProgressReporter::ReportMillionths(int millionths) {
  if (progress_->OnProgress(millionths) == 0) throw VDB_ERR_CANCELLED;
}

}  // namespace vdb

// The integrity check: reads a database's files without changing them and verifies every
// invariant that the library keeps between records, indexes and counts. It is deliberately
// independent of the library (its own small readers of the formats), so that it judges the
// files as they are on disk and not as the library would present them.
#ifndef VEXODB_TOOL_INTEGRITY_H
#define VEXODB_TOOL_INTEGRITY_H

#include <cstdint>
#include <string>
#include <vector>

namespace vexodb_cli {

// What the check saw of one table.
struct TableSummary {
  bool present = false;        // the data file exists and has a valid header
  bool closedCleanly = true;   // the header count is not the crash marker -1
  int headerCount = 0;
  int liveRecords = 0;
  int deletedRecords = 0;
};

struct IntegrityReport {
  std::vector<std::string> problems;  // one line each
  TableSummary discs;
  TableSummary tracks;
  // Live tracks whose disc is not a live disc: what an add that never completed leaves behind.
  std::vector<int> orphanTracks;
};

IntegrityReport CheckDatabase(const std::string& directory);

}  // namespace vexodb_cli

#endif

// The integrity check: reads a database's files without changing them and verifies every
// invariant that the library keeps between records, indexes and counts. It is deliberately
// independent of the library (its own small readers of the formats), so that it judges the
// files as they are on disk and not as the library would present them.
//
// It streams: the data files are read once, in stretches side by side, and each index set is
// compared with the records through an order-free digest of (id, bucket, key) entries, so
// memory grows by about two bytes a record (where the records of each stretch begin), not by
// the records or the entries. Only when a digest disagrees is the set read again, a slice of
// ids at a time, to name every entry that is wrong.
#ifndef VEXODB_TOOL_INTEGRITY_H
#define VEXODB_TOOL_INTEGRITY_H

#include <cstdint>
#include <string>
#include <vector>

namespace vexodb_cli {

class ProgressBar;

// What the check saw of one table.
struct TableSummary {
  bool present = false;        // the data file exists and has a valid header
  bool closedCleanly = true;   // the header count is not the crash marker -1
  int headerCount = 0;
  int liveRecords = 0;
  int deletedRecords = 0;
  // Every record complete and sound, apart from a record cut short at the end of the file:
  // what the records say can be trusted, and only indexes and counts may need rebuilding.
  bool recordsSound = true;
  bool tornTail = false;       // the file ends inside a record (an add that never completed)
  uint64_t tornAt = 0;         // where that record begins
  size_t problems = 0;         // in this table's own files, links between the tables aside
};

struct IntegrityReport {
  std::vector<std::string> problems;  // one line each, at most the limit asked for
  size_t problemCount = 0;            // all problems, also those beyond the limit
  std::string inUse;                  // the file another process holds, when one does
  TableSummary discs;
  TableSummary tracks;
  bool linksSound = true;             // discs and tracks agree, apart from orphan tracks
  // Live tracks whose disc is not a live disc: what an add that never completed leaves behind.
  std::vector<int> orphanTracks;
  bool ok() const { return problemCount == 0 && inUse.empty(); }
};

struct CheckOptions {
  size_t maxProblems = 0;          // problems kept in the report; 0 keeps all
  ProgressBar* progress = nullptr;
  // Records held at a time when a disagreeing set is read again to name its faults.
  size_t sliceRecords = 1 << 20;
  // Records one thread takes at a time when the records of a slice are read again.
  size_t stepRecords = 1 << 16;
  // False (repair's way): an index set that disagrees with the records is one problem, and is
  // not read again to name each wrong entry (repair rebuilds the whole set anyway, and the second
  // pass is most of the time a damaged database costs the check); so are the links between the
  // tables when a record is damaged, which sends repair to a salvage that judges each link itself.
  bool nameEachFault = true;
  // Threads that scan one data file, each a stretch of it, and that read the records of a
  // slice again, each a run of steps; 0 chooses by the machine (and for the scan by the file's
  // size). The report is the same whatever the number.
  size_t scanThreads = 0;
};

IntegrityReport CheckDatabase(const std::string& directory, const CheckOptions& options = CheckOptions());

}  // namespace vexodb_cli

#endif

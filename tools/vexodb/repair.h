// Repair of a database that check finds fault with. Two ways, chosen from what check saw:
//
// - Every record is sound (only index files, count lists or header counts are wrong, or the
//   last record was cut short): the old index files and count lists are moved into a backup
//   folder and the library's Repair rebuilds them from the records. Ids stay as they were.
// - Some record is damaged: the library's Repair would stop there, so every intact disc with
//   its intact tracks is read by the tool's own reader and appended through the library to a
//   new database beside the old files, whose index files the library's Repair then writes from
//   its records; then the files are swapped one by one into place, the old ones into the
//   backup folder. Ids change; the backup holds the old and new ids.
//
// Neither way deletes a byte of the old files: they stay in the backup folder until the user
// removes it. A swap cut short by a crash is finished by the next repair.
#ifndef VEXODB_TOOL_REPAIR_H
#define VEXODB_TOOL_REPAIR_H

#include <string>

namespace vexodb_cli {

struct RepairOptions {
  bool force = false;   // rebuild even when check finds nothing
};

// Runs the repair and prints what it did; returns the exit status (0 when check passes after).
int RepairDatabase(const std::string& directory, const RepairOptions& options);

}  // namespace vexodb_cli

#endif

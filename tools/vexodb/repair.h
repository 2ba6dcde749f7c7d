// Repair of a database that check finds fault with. Two ways, chosen from what check saw:
//
// - Every record is sound (only index files, count lists or header counts are wrong, or the
//   last record was cut short): the old index files and count lists are moved into a backup
//   folder and the library's Repair rebuilds them from the records. Ids stay as they were.
// - Some record is damaged: the library's Repair would stop there, so the data files are
//   copied into a new folder beside the old files and the copies are mended in place
//   (salvage.h): damaged stretches become deleted filler records of exactly their length,
//   live records that cannot be kept are marked deleted, and every other record keeps its
//   offset and so its id. The library's Repair then writes the index files of the copies, the
//   few discs that lost tracks are added back with the tracks they kept (new ids, listed in
//   the backup's ids.txt), and once the new files pass the check they are swapped one by one
//   into place, the old ones into the backup folder.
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

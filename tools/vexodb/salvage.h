// The salvage of a database with damaged records, on copies of its data files in a new
// folder. The copies are mended in place (mended_copy.h): each damaged stretch becomes
// deleted filler records of its length, every live record that is not kept is marked
// deleted, and so every record kept keeps its offset and its id. A disc that lost some of its
// tracks, or that the library would store differently, is marked deleted too and added back
// through the library afterwards with its intact tracks, under a new id.
//
// Memory: the ids of the tracks that stay (4 bytes each) and the few discs to add back.
#ifndef VEXODB_TOOL_SALVAGE_H
#define VEXODB_TOOL_SALVAGE_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "VexoDb.h"
#include "loss_list.h"

namespace vexodb_cli {

class FileFlush;

// What mending the copies left to do, and what stayed.
struct SalvagePlan {
  int discsInPlace = 0;   // live discs that stay where they are, with all their tracks
  int tracksInPlace = 0;
  // The discs to add back (old ids), and the old ids of the intact tracks of each: those of
  // addBack[k] are addBackTracks[addBackFrom[k]] up to addBackFrom[k + 1] (or the end).
  std::vector<uint32_t> addBack;
  std::vector<uint32_t> addBackTracks;
  std::vector<size_t> addBackFrom;
  // The live tracks that no kept disc claims, which AddBack deletes.
  std::vector<uint32_t> unclaimed;
};

// What the check found of the track file.
struct TrackFileState {
  bool damaged = false;  // a damaged record, or a record the library would not write so
  int liveRecords = 0;
  uint64_t tornAt = 0;   // where a last record cut short by the end of the file begins, or 0
};

// Has the library rebuild the index files of one table of the copies (discs or tracks),
// reporting to progress; throws CommandError when it fails.
using IndexRebuild = std::function<void(bool discs, IProgress* progress)>;

// Copies the two data files of dir into fresh, mends the copies, so that the library's Repair
// reads every record of them and finds every live one sound, and has rebuild run for each
// table as soon as its copy is final (the tracks in a thread of their own, beside the disc
// pass). The live tracks that no kept disc claims are left live, in plan.unclaimed, for
// AddBack to delete through the library. Once a copy is made, flush starts putting it on the
// disk. Throws CommandError on a failure.
SalvagePlan MendCopies(const std::string& dir, const std::string& fresh, const TrackFileState& trackFile, LossList* lost,
                       FileFlush* flush, const IndexRebuild& rebuild);

// Deletes the unclaimed tracks of the plan from the database in fresh (indexes rebuilt,
// closed) and adds the discs of the plan to it, read from the old files of dir; writes
// "disc OLD NEW" and "track OLD NEW" lines to ids. Returns the number of tracks added.
int AddBack(const std::string& dir, const std::string& fresh, const SalvagePlan& plan, std::ostream* ids);

}  // namespace vexodb_cli

#endif

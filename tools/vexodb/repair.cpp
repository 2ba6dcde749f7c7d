#include "repair.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "background_work.h"
#include "db_probe.h"
#include "file_flush.h"
#include "integrity.h"
#include "progress.h"
#include "salvage.h"
#include "session.h"
#include "stored_record.h"

namespace vexodb_cli {
namespace {

const char kNewFolder[] = ".repair-new";
const char kReadyFile[] = "READY";
// Problems and records that could not be kept, printed before "... and N more".
const size_t kShown = 20;

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

void Move(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw CommandError("moving " + from + " to " + to + ": " + std::strerror(errno));
  }
}

void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    throw CommandError("making " + path + ": " + std::strerror(errno));
  }
}

void RemoveTree(const std::string& path) {
  for (const std::string& name : FilesIn(path)) ::unlink((path + "/" + name).c_str());
  ::rmdir(path.c_str());
}

// Puts a folder's entries on the disk, so that the renames made in it last.
void SyncEntries(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// A new folder for the old files, named by the time: repair-backup-20261231-114501.
std::string NewBackupFolder(const std::string& dir) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local;
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string name = std::string("repair-backup-") + stamp;
  for (int n = 2; Exists(dir + "/" + name); ++n) name = std::string("repair-backup-") + stamp + "-" + std::to_string(n);
  MakeFolder(dir + "/" + name);
  return name;
}

[[noreturn]] void NotOnDisk(const FileFlush& flush) {
  throw CommandError("putting " + flush.failure() + " on the disk failed; the old files are unchanged");
}

// Names the backup folder in fresh's READY, and puts READY on the disk: from then on a swap
// may start. Without it, READY is removed again, so that none starts from it.
void WriteReady(const std::string& fresh, const std::string& backup, FileFlush* flush) {
  const std::string path = fresh + "/" + kReadyFile;
  std::ofstream ready(path);
  ready << backup << "\n";
  ready.close();
  if (!ready) {
    ::unlink(path.c_str());
    throw CommandError("writing " + path + " failed; the old files are unchanged");
  }
  flush->Start({path});
  if (!flush->Wait()) {
    ::unlink(path.c_str());
    NotOnDisk(*flush);
  }
}

// Puts the files of the new database in place, one by one: the old file of each name into
// the backup first, then the new one. Each step is a rename, so a crash leaves every file in
// exactly one of the three folders, and running this again finishes the swap.
void FinishSwap(const std::string& dir) {
  const std::string fresh = dir + "/" + kNewFolder;
  std::ifstream ready(fresh + "/" + kReadyFile);
  std::string backup;
  std::getline(ready, backup);
  if (backup.empty() || backup.find('/') != std::string::npos) throw CommandError(fresh + ": damaged READY file");
  MakeFolder(dir + "/" + backup);
  for (const std::string& name : FilesIn(fresh)) {
    if (!IsDatabaseFile(name)) continue;
    if (Exists(dir + "/" + name)) Move(dir + "/" + name, dir + "/" + backup + "/" + name);
    Move(fresh + "/" + name, dir + "/" + name);
  }
  // Every file was on the disk before READY was written, and a rename changes only the
  // entries of the two folders.
  SyncEntries(dir);
  SyncEntries(dir + "/" + backup);
  ::unlink((fresh + "/" + kReadyFile).c_str());
  RemoveTree(fresh);
}

std::string HeaderState(const TableSummary& t) {
  if (!t.present) return "no usable data file";
  if (!t.closedCleanly) return "not closed cleanly";
  return std::to_string(t.headerCount);
}

// nameEachFault: false for the check that decides what to rebuild, which rebuilds a whole index
// set that disagrees with the records without naming its entries one by one (CheckOptions).
IntegrityReport Check(const std::string& dir, bool nameEachFault) {
  ProgressBar bar("checking");
  CheckOptions options;
  options.progress = &bar;
  options.maxProblems = kShown;
  options.nameEachFault = nameEachFault;
  return CheckDatabase(dir, options);
}

void PrintProblems(const char* tag, const IntegrityReport& report, const std::string& dir) {
  for (const std::string& p : report.problems) std::printf("%s%s\n", tag, p.c_str());
  if (report.problemCount > report.problems.size()) {
    std::printf("... and %zu more (see 'vexodb check %s')\n", report.problemCount - report.problems.size(), dir.c_str());
  }
}

// The library's Repair of one table of dir, through a manager of its own; where: said with a
// failure.
void RepairTable(const std::string& dir, bool discs, IProgress* progress, const std::string& where) {
  Session s;
  Require(discs ? s.discs()->Repair(dir.c_str(), progress) : s.tracks()->Repair(dir.c_str(), progress),
          std::string(discs ? "repairing the disc table" : "repairing the track table") + where);
}

// A progress callback that shows nothing and never cancels.
class QuietProgress : public IProgress {
 public:
  int OnProgress(int) override { return 1; }
};

// The library's Repair can rebuild from the records in place: they are all sound, and each
// header count lets its scan run (a count of 0 makes it skip the records).
bool RebuildsInPlace(const IntegrityReport& r) {
  const bool scans = (r.discs.headerCount != 0 || r.discs.liveRecords == 0) &&
                     (r.tracks.headerCount != 0 || r.tracks.liveRecords == 0);
  return r.discs.recordsSound && r.tracks.recordsSound && r.linksSound && scans;
}

// The index files and count list of a table.
bool IsIndexFileOf(const TableLayout& layout, const std::string& name) {
  if (name == layout.countList) return true;
  if (name.size() != 8 || name.compare(4, 4, ".IDX") != 0) return false;
  const std::string prefix = name.substr(0, 2);
  return prefix == layout.artistPrefix || prefix == layout.titlePrefix || (layout.hashes && prefix == "CH");
}

// The paths of the index files and the count list of one table in dir.
std::vector<std::string> IndexFilesOf(const std::string& dir, const TableLayout& layout) {
  std::vector<std::string> paths;
  for (const std::string& name : FilesIn(dir)) {
    if (IsIndexFileOf(layout, name)) paths.push_back(dir + "/" + name);
  }
  return paths;
}

// The library's Repair of the chosen tables of dir (records: how many each data file holds,
// for the bar). The two tables share no file: when both are rebuilt, the disc table's Repair
// runs beside the track table's, through a manager of its own (one thread each), and the bar
// follows the longer track scan. where: said with a failure.
void RunLibraryRepair(const std::string& dir, bool discs, bool tracks, long long discRecords, long long trackRecords,
                      const std::string& where) {
  ProgressBar bar(tracks ? "rebuilding track indexes" : "rebuilding disc indexes");
  QuietProgress quiet;
  BackgroundWork discWork;
  if (discs && tracks) {
    discWork.Start([&]() { RepairTable(dir, true, &quiet, where); });
  } else if (discs) {
    bar.SetLibraryTotal(discRecords, "discs");
    RepairTable(dir, true, &bar, where);
  }
  if (tracks) {
    bar.SetLibraryTotal(trackRecords, "tracks");
    RepairTable(dir, false, &bar, where);
  }
  discWork.Wait();
  bar.Finish();
}

// The old index files and count list of each table that needs it go to the backup; the
// library rebuilds them from the records. A table without problems of its own is left as it is.
void RebuildIndexes(const std::string& dir, const std::string& backup, const IntegrityReport& before, bool force) {
  const bool discs = force || before.discs.problems > 0;
  const bool tracks = force || before.tracks.problems > 0;
  for (const std::string& name : FilesIn(dir)) {
    if ((discs && IsIndexFileOf(kDiscLayout, name)) || (tracks && IsIndexFileOf(kTrackLayout, name))) {
      Move(dir + "/" + name, dir + "/" + backup + "/" + name);
    }
  }
  RunLibraryRepair(dir, discs, tracks, before.discs.liveRecords + before.discs.deletedRecords,
                   before.tracks.liveRecords + before.tracks.deletedRecords, " (the old index files are in " + backup + ")");
  // Tracks are stored before their disc: an add cut short leaves live tracks of no disc,
  // which the rebuilt indexes list. They are deleted like any track.
  if (before.orphanTracks.empty()) return;
  Session s;
  s.Open(dir);
  for (int id : before.orphanTracks) Require(s.tracks()->Delete(id), "deleting track " + std::to_string(id));
  s.Close();
  std::printf("deleted %zu tracks whose disc record is lost (an add cut short, or a data file cut)\n",
              before.orphanTracks.size());
}

// Mends copies of the data files in a new folder, lets the library's Repair write their index
// files, adds back the discs that could not stay as they were, and swaps the checked files
// into place. Answers the check of the new files, which after the swap are those of dir.
IntegrityReport SalvageInto(const std::string& dir, const std::string& backup, const IntegrityReport& before) {
  const std::string fresh = dir + "/" + kNewFolder;
  if (Exists(fresh)) RemoveTree(fresh);  // a salvage that never reached its swap
  MakeFolder(fresh);
  LossList lost(kShown);
  FileFlush flush;  // waited for before anything is removed or synced
  TrackFileState trackFile;
  trackFile.damaged = !before.tracks.recordsSound;
  trackFile.liveRecords = before.tracks.liveRecords;
  trackFile.tornAt = before.tracks.tornTail ? before.tracks.tornAt : 0;
  // Each table's new index files start for the disk as soon as they are written, in a run of
  // their own: the disc pass and the add-back go on meanwhile.
  FileFlush indexFlush[2];
  const IndexRebuild rebuild = [&fresh, &indexFlush](bool discs, IProgress* progress) {
    RepairTable(fresh, discs, progress, " of the new database");
    indexFlush[discs ? 1 : 0].Start(IndexFilesOf(fresh, discs ? kDiscLayout : kTrackLayout));
  };
  const SalvagePlan plan = MendCopies(dir, fresh, trackFile, &lost, &flush, rebuild);
  std::ofstream idMap(dir + "/" + backup + "/ids.txt");
  idMap << "# old id, new id of each disc and track added back by the repair; every other one kept its id\n";
  const int tracksAdded = AddBack(dir, fresh, plan, &idMap);
  idMap.close();
  if (!idMap) throw CommandError("writing " + dir + "/" + backup + "/ids.txt failed");
  // The new files are complete: they go to the disk while the check reads them.
  std::vector<std::string> made;
  for (const std::string& name : FilesIn(fresh)) made.push_back(fresh + "/" + name);
  flush.Start(std::move(made));
  IntegrityReport built = Check(fresh, true);
  if (!built.ok()) {
    PrintProblems("new: ", built, fresh);
    throw CommandError("the new database in " + fresh + " does not pass the check; the old files are unchanged");
  }
  // No rename may outlive the data it names.
  if (!flush.Wait()) NotOnDisk(flush);
  for (FileFlush& table : indexFlush) {
    if (!table.Wait()) NotOnDisk(table);
  }
  SyncEntries(fresh);
  WriteReady(fresh, backup, &flush);
  SyncEntries(fresh);
  FinishSwap(dir);
  lost.Print();
  const int discsAdded = static_cast<int>(plan.addBack.size());
  std::printf("salvaged %d discs with %d tracks in place, ", plan.discsInPlace, plan.tracksInPlace);
  if (discsAdded == 0) {
    std::printf("every id kept\n");
  } else {
    std::printf("and added back %d discs with %d tracks: %d ids changed (old and new ids in %s/ids.txt)\n", discsAdded,
                tracksAdded, discsAdded + tracksAdded, backup.c_str());
  }
  const int lostTracks = before.tracks.liveRecords - plan.tracksInPlace - tracksAdded;
  if (lostTracks > 0) std::printf("%d live tracks had no intact disc to keep them\n", lostTracks);
  return built;
}

[[noreturn]] void InUse(const std::string& dir, const std::string& file) {
  throw CommandError(dir + ": in use by another process (" + file +
                     " is locked); nothing was changed: repair it once that program has closed it");
}

}  // namespace

int RepairDatabase(const std::string& dir, const RepairOptions& options) {
  RequireDirectory(dir);
  const std::string held = FileInUse(dir);
  if (!held.empty()) InUse(dir, held);
  const std::string denied = AccessProblem(dir, true, true);
  if (!denied.empty()) throw CommandError("cannot repair " + dir + ": " + denied);
  if (Exists(dir + "/" + kNewFolder + "/" + kReadyFile)) {
    std::printf("finishing a repair that was interrupted while it put the new files in place\n");
    FinishSwap(dir);
  }

  IntegrityReport before = Check(dir, false);
  if (!before.inUse.empty()) InUse(dir, before.inUse);
  if (!before.discs.present || !before.tracks.present) {
    throw CommandError(dir + ": nothing to repair from: " + (before.problems.empty() ? "no data files" : before.problems.front()));
  }
  std::printf("before: %zu problems; header counts: discs %s, tracks %s\n", before.problemCount,
              HeaderState(before.discs).c_str(), HeaderState(before.tracks).c_str());
  std::printf("        records: %d live and %d deleted discs, %d live and %d deleted tracks\n", before.discs.liveRecords,
              before.discs.deletedRecords, before.tracks.liveRecords, before.tracks.deletedRecords);
  if (before.ok() && !options.force) {
    std::printf("healthy: %d discs, %d tracks; nothing to repair\n", before.discs.liveRecords, before.tracks.liveRecords);
    return 0;
  }
  PrintProblems("found: ", before, dir);

  const std::string backup = NewBackupFolder(dir);
  IntegrityReport after;
  if (RebuildsInPlace(before)) {
    std::printf("the records are sound: rebuilding the indexes and counts from them (ids stay)\n");
    for (const TableSummary* t : {&before.discs, &before.tracks}) {
      if (!t->tornTail) continue;
      std::printf("not kept: the %s bytes from offset %llu, a record cut short by the end of the file\n",
                  t == &before.discs ? kDiscLayout.dataFile : kTrackLayout.dataFile,
                  static_cast<unsigned long long>(t->tornAt));
    }
    RebuildIndexes(dir, backup, before, options.force);
    after = Check(dir, true);
  } else {
    std::printf("some records are damaged: mending copies of the data files (ids stay)\n");
    try {
      // The swap only renames the checked files into place: their check stands.
      after = SalvageInto(dir, backup, before);
    } catch (...) {
      // Unless the swap had begun, the old files are all still in place: drop what was built
      // (also when memory or a thread ran out).
      if (!Exists(dir + "/" + kNewFolder + "/" + kReadyFile)) {
        RemoveTree(dir + "/" + kNewFolder);
        RemoveTree(dir + "/" + backup);
      }
      throw;
    }
  }

  std::printf("after:  %zu problems; %d discs, %d tracks\n", after.problemCount, after.discs.liveRecords,
              after.tracks.liveRecords);
  PrintProblems("still: ", after, dir);
  std::printf("the old files are kept in %s/%s; remove it when the database serves you well\n", dir.c_str(),
              backup.c_str());
  return after.ok() ? 0 : 1;
}

}  // namespace vexodb_cli

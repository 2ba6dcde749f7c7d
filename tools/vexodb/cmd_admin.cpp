// create, stats, delete, sort, save, repair and check.
#include <sys/stat.h>

#include <cstdio>
#include <dirent.h>
#include <map>

#include "catalog.h"
#include "cli.h"
#include "create_undo.h"
#include "integrity.h"
#include "keys.h"
#include "made_directory.h"
#include "progress.h"
#include "repair.h"
#include "session.h"
#include "utf.h"

namespace vexodb_cli {
namespace {

// Returns -1 when stat fails, which keeps a missing file apart from an empty one.
long long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string Thousands(long long n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in front of a digit when the digits left, itself included, are a multiple of
    // three: 1234567 gets one with 6 left and one with 3 left, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return n < 0 ? "-" + out : out;
}

void Line(const char* label, const std::string& value) { std::printf("%-16s%s\n", label, value.c_str()); }

// Bucket fill of one key set, from the counts GetInitialRange reports for every bucket.
std::string BucketFill(IEntryTable* table, int mode) {
  // The counts read below belong to the order in force, so the mode has to be set first. The table
  // is still in this mode after the return.
  Require(table->SetSortMode(mode), "setting the sort order");
  int used = 0, largest = 0, largestCount = 0, wide = 0;
  for (int unit = 0; unit <= kWideBucket; ++unit) {
    int count = 0;
    if (table->GetInitialRange(static_cast<unsigned short>(unit), &count) < 0) Require(VDB_ERR_INTERNAL, "bucket counts");
    // The wide bucket is the last one asked for and is kept apart, so used and largest describe
    // narrow buckets only.
    if (unit == kWideBucket) {
      wide = count;
    } else if (count > 0) {
      ++used;
      // The strict comparison lets the lowest bucket win a tie.
      if (count > largestCount) largestCount = count, largest = unit;
    }
  }
  std::string text = std::to_string(used) + " of 256 narrow buckets used";
  if (largestCount > 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02X", largest);
    // A narrow bucket is numbered by the key's first unit; show it when it is printable.
    const bool printable = largest >= 0x20 && largest != 0x7F && (largest < 0x80 || largest >= 0xA0);
    std::u16string shown(1, static_cast<char16_t>(largest));
    // For bucket 0x41 with 12 entries this adds ", largest 0x41 'A' with 12"; an unprintable
    // bucket shows its number alone.
    text += std::string(", largest ") + hex + (printable ? " '" + Utf16ToUtf8(shown) + "'" : "") +
            " with " + std::to_string(largestCount);
  }
  return text + "; " + std::to_string(wide) + " in the wide bucket";
}

// Splits the same records in two independent ways, so live + deleted and narrow + wide both equal
// the number of Count calls.
struct RecordCounts {
  int live = 0, deleted = 0, narrow = 0, wide = 0;
  std::string Text() const {
    return std::to_string(live) + " live, " + std::to_string(deleted) + " deleted; " + std::to_string(narrow) +
           " narrow and " + std::to_string(wide) + " wide records";
  }
  // The conditional picks the counter itself, which is then raised. A deleted wide record adds one
  // to deleted and one to wide.
  void Count(int flags) {
    ((flags & ENTRY_FLAG_DELETED) ? deleted : live) += 1;
    ((flags & ENTRY_FLAG_WIDE) ? wide : narrow) += 1;
  }
};

// Opens DIR, runs one index pass over both tables under a progress bar, closes.
int IndexPass(const char* command, const std::vector<std::string>& argv, bool sort) {
  auto args = ParseArgs(command, argv, {});
  if (!args) return 0;
  args->ExpectPositional(1, 1, "DIR");
  Session s;
  s.Open(args->positional()[0]);
  {
    ProgressBar bar(sort ? "sorting disc indexes" : "saving disc indexes");
    Require(sort ? s.discs()->SortIndexes(&bar) : s.discs()->SaveIndexes(&bar), sort ? "sorting the disc indexes" : "saving the disc indexes");
    bar.SetLabel(sort ? "sorting track indexes" : "saving track indexes");
    Require(sort ? s.tracks()->SortIndexes(&bar) : s.tracks()->SaveIndexes(&bar), sort ? "sorting the track indexes" : "saving the track indexes");
  }
  // The counts are taken while the session is open because the message is printed after Close, and
  // so only once closing has succeeded.
  const int discs = s.discs()->GetCount(), tracks = s.tracks()->GetCount();
  s.Close();
  std::printf("%s the indexes of %d discs and %d tracks\n", sort ? "sorted" : "saved", discs, tracks);
  return 0;
}


}  // namespace

int RunCreate(const std::vector<std::string>& argv) {
  auto args = ParseArgs("create", argv, {});
  if (!args) return 0;
  args->ExpectPositional(1, 1, "DIR");
  MadeDirectory directory(args->positional()[0]);
  // This snapshot must come before Create: it tells the cleanup below which names were there
  // already and are not the new database's.
  const std::set<std::string> before = NamesIn(args->positional()[0]);
  Session s;
  // Close is inside the try as well, so a database that was created but could not be closed is
  // also cleaned up before the error goes on.
  try {
    s.Create(args->positional()[0]);
    s.Close();
  } catch (...) {
    RemoveDatabaseFilesAdded(args->positional()[0], before);
    throw;
  }
  // Reached only when both Create and Close succeeded; on an error the directory object is
  // destroyed without this call.
  directory.Keep();
  std::printf("created an empty database in %s\n", args->positional()[0].c_str());
  return 0;
}

int RunStats(const std::vector<std::string>& argv) {
  auto args = ParseArgs("stats", argv, {});
  if (!args) return 0;
  args->ExpectPositional(1, 1, "DIR");
  const std::string dir = args->positional()[0];
  Session s;
  s.Open(dir);
  ICdTable* discs = s.discs();
  ITrackTable* tracks = s.tracks();

  const long long discBytes = FileSize(dir + "/VECDB.DAT");
  const long long trackBytes = FileSize(dir + "/VETRKDB.DAT");
  RecordCounts discCounts, trackCounts;
  std::map<int, int> hashBuckets;
  int stop = 0;
  ProgressBar bar("counting discs", "discs");
  const long long discTotal = discs->GetCount(), trackTotal = tracks->GetCount();
  bool whole = WalkDiscRecords(discs, discBytes, [&](const DiscData& d) {
    discCounts.Count(d.flags);
    // GetCount supplies the total, so progress is measured in live records; a deleted one is
    // counted but does not move the bar.
    bar.Update(discCounts.live, discTotal);
    // The bucket is the second lowest byte of the key: 0x940A5C0B falls into 0x5C. Deleted discs
    // are left out.
    if (!(d.flags & ENTRY_FLAG_DELETED)) ++hashBuckets[static_cast<int>((d.hashKey >> 8) & 0xFF)];
  }, &stop);
  // A walk that ends early stops the command here, before any line of the report is printed; stop
  // holds the position to name.
  if (!whole) Require(VDB_ERR_READ, "reading the disc record at " + std::to_string(stop) + " (run 'vexodb check')");
  bar.SetLabel("counting tracks", "tracks");
  whole = WalkTrackRecords(tracks, trackBytes, [&](const TrackData& t) {
    trackCounts.Count(t.flags);
    bar.Update(trackCounts.live, trackTotal);
  }, &stop);
  if (!whole) Require(VDB_ERR_READ, "reading the track record at " + std::to_string(stop) + " (run 'vexodb check')");
  bar.Finish();

  long long indexBytes = 0;
  int indexFiles = 0;
  // A directory that cannot be opened leaves both index totals at zero instead of failing the
  // command.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      // The name needs at least one character before the suffix, and the comparison is
      // case-sensitive.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".IDX") == 0) {
        ++indexFiles;
        indexBytes += FileSize(dir + "/" + name);
      }
    }
    ::closedir(d);
  }
  int largestHash = 0, largestHashCount = 0;
  for (const auto& b : hashBuckets) {
    // The map runs in ascending bucket order, so with the strict comparison the lowest bucket wins
    // a tie.
    if (b.second > largestHashCount) largestHashCount = b.second, largestHash = b.first;
  }
  char hashText[96];
  // A bucket enters the map with its first live disc, so the map's size is the number of buckets
  // in use. With no live discs the text reads "0 of 256 buckets used, largest 0x00 with 0".
  std::snprintf(hashText, sizeof hashText, "%zu of 256 buckets used, largest 0x%02X with %d", hashBuckets.size(),
                largestHash, largestHashCount);

  Line("database", dir);
  Line("discs", std::to_string(discs->GetCount()) + " (" + discCounts.Text() + ")");
  Line("tracks", std::to_string(tracks->GetCount()) + " (" + trackCounts.Text() + ")");
  Line("VECDB.DAT", Thousands(discBytes) + " bytes");
  Line("VETRKDB.DAT", Thousands(trackBytes) + " bytes");
  Line("index files", std::to_string(indexFiles) + " files, " + Thousands(indexBytes) + " bytes");
  Line("count lists", Thousands(FileSize(dir + "/CDBIDXL.DAT") + FileSize(dir + "/TDBIDXL.DAT")) + " bytes");
  Line("disc artists", BucketFill(discs, kByArtist));
  Line("disc titles", BucketFill(discs, kByTitle));
  Line("disc hash keys", hashText);
  Line("track artists", BucketFill(tracks, kByArtist));
  Line("track titles", BucketFill(tracks, kByTitle));
  s.Close();
  return 0;
}

int RunDelete(const std::vector<std::string>& argv) {
  auto args = ParseArgs("delete", argv, {});
  if (!args) return 0;
  args->ExpectPositional(2, 2, "DIR and ID");
  const int id = ParseId("delete", args->positional()[1]);
  Session s;
  s.Open(args->positional()[0]);
  ICdTable* discs = s.discs();
  DiscData disc;
  int ordinal = 0;
  // DeleteAt takes the position found here and not the id, so nothing that changes or reorders the
  // table may come between the two calls.
  if (!LocateDisc(discs, id, &disc, &ordinal)) throw CommandError("no disc with id " + std::to_string(id));
  Require(discs->DeleteAt(ordinal), "deleting disc " + std::to_string(id));
  s.Close();
  // The title and track count come from the copy LocateDisc filled in before the deletion.
  std::printf("deleted disc %d \"%s\" with %zu tracks\n", id, Utf16ToUtf8(disc.title).c_str(), disc.tracks.size());
  return 0;
}

int RunSort(const std::vector<std::string>& argv) { return IndexPass("sort", argv, true); }

int RunSave(const std::vector<std::string>& argv) { return IndexPass("save", argv, false); }

// The exit status is whatever RepairDatabase returns; no Session is opened here.
int RunRepair(const std::vector<std::string>& argv) {
  auto args = ParseArgs("repair", argv, {{"force", false}});
  if (!args) return 0;
  args->ExpectPositional(1, 1, "DIR");
  RepairOptions options;
  options.force = args->Has("force");
  return RepairDatabase(args->positional()[0], options);
}

// Hands the directory to CheckDatabase without opening a Session. The status is 0 for a report
// without problems and 1 after listing them; a database in use is an error instead of a result.
int RunCheck(const std::vector<std::string>& argv) {
  auto args = ParseArgs("check", argv, {{"max-problems", true}});
  if (!args) return 0;
  args->ExpectPositional(1, 1, "DIR");
  const long long limit = args->Has("max-problems")
                              ? ParseNumber("check", "--max-problems", args->Value("max-problems"), 0, 1000000000)
                              : 100;
  const std::string dir = args->positional()[0];
  RequireDirectory(dir);
  ProgressBar bar("checking");
  CheckOptions options;
  options.maxProblems = static_cast<size_t>(limit);
  options.progress = &bar;
  IntegrityReport report = CheckDatabase(dir, options);
  // Tested before ok(), so that neither "ok" nor a problem list is printed for files another
  // process may still be writing.
  if (!report.inUse.empty()) {
    throw CommandError(dir + ": in use by another process (" + report.inUse +
                       " is locked), so its files are not complete yet; check it once that program has closed it");
  }
  if (report.ok()) {
    std::printf("ok\n");
    return 0;
  }
  for (const std::string& p : report.problems) std::printf("%s\n", p.c_str());
  // The list may be shorter than the count: 100 listed problems out of 130 end with "... and 30
  // more problems".
  if (report.problems.size() < report.problemCount) {
    std::printf("... and %zu more problems\n", report.problemCount - report.problems.size());
  }
  return 1;
}

}  // namespace vexodb_cli

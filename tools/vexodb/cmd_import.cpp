// import: xmcd files into the database, in bulk.
#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "archive_import.h"
#include "archive_reader.h"
#include "catalog.h"
#include "cli.h"
#include "progress.h"
#include "session.h"
#include "utf.h"
#include "xmcd.h"

namespace vexodb_cli {
namespace {

namespace fs = std::filesystem;

// 1,048,576 bytes; a larger file is skipped with a message and does not stop the import.
const std::uintmax_t kMaxFileBytes = 1 << 20;

// A signal handler may portably write only such a flag. The import loop reads it between files, so
// a file already begun is finished first.
volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int) { gInterrupted = 1; }

struct InputFile {
  std::string path;
  int code;  // category of the folder that holds it
};

// Only the name of the immediate parent folder counts: "x/rock/940a5c0b" is looked up as "rock".
int CategoryOf(const fs::path& file) { return CategoryCode(file.parent_path().filename().string()); }

// Every regular file under the paths, each folder's files in name order.
std::vector<InputFile> CollectFiles(const std::vector<std::string>& paths) {
  // Paths keep the order of the command line. One that does not exist throws, so a mistyped path
  // fails before any file is imported.
  std::vector<InputFile> files;
  for (const std::string& p : paths) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) throw CommandError(p + ": no such file or directory");
    if (fs::is_regular_file(st)) {
      // A bare file name has no parent folder in its text; making it absolute brings in the
      // current directory, whose name then gives the category.
      files.push_back({p, CategoryOf(fs::absolute(p, ec))});
      continue;
    }
    if (!fs::is_directory(st)) throw CommandError(p + ": neither a file nor a directory");
    std::vector<InputFile> found;
    fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) throw CommandError(p + ": cannot read the directory: " + ec.message());
    for (; it != end; it.increment(ec)) {
      if (ec) throw CommandError(p + ": cannot walk the directory: " + ec.message());
      const std::string name = it->path().filename().string();
      // Names starting with a dot are left out. For a directory the pending descent must be
      // cancelled too, or the next increment would go into it.
      if (!name.empty() && name[0] == '.') {
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file(ec)) found.push_back({it->path().string(), CategoryOf(it->path())});
    }
    // Directory iteration has no defined order. Sorting makes runs repeatable and settles which of
    // two duplicates in a folder comes first and is kept.
    std::sort(found.begin(), found.end(), [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

// On failure it returns false with the reason in *why and leaves *bytes untouched. The size is
// checked before any content is read.
bool ReadFile(const std::string& path, std::string* bytes, std::string* why) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    *why = "cannot read: " + ec.message();
    return false;
  }
  if (size > kMaxFileBytes) {
    *why = "too large for an xmcd file (" + std::to_string(size) + " bytes)";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot open";
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *bytes = buffer.str();
  return true;
}

// What makes two discs the same for the duplicate test.
typedef std::tuple<uint32_t, std::u16string, std::u16string, int> DiscKey;

// The category is part of the key, so the same disc filed under two categories counts as two.
// Artist and title must match exactly.
DiscKey KeyOf(const DiscData& d) { return DiscKey(d.hashKey, d.artist, d.title, d.code); }

}  // namespace

// Opens the database, collects the files, adds them one by one and closes. The status is 0 only
// when nothing was skipped, no insert failed and no signal came; duplicates and DISCID mismatches
// do not change it.
int RunImport(const std::vector<std::string>& argv) {
  auto args = ParseArgs("import", argv, {{"sorted", false}, {"appended", false}, {"keep-duplicates", false}});
  if (!args) return 0;
  // The cast gives the largest size_t, which means no upper limit on the paths.
  args->ExpectPositional(2, static_cast<size_t>(-1), "DIR and at least one PATH");
  if (args->Has("sorted") && args->Has("appended")) UsageError("import", "choose one of --sorted and --appended");
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> paths(args->positional().begin() + 1, args->positional().end());
  // Archives are recognised before the session is opened, because ImportArchives is given the
  // directory and does the whole job itself.
  const size_t archives = static_cast<size_t>(std::count_if(paths.begin(), paths.end(), IsArchiveName));
  if (archives > 0) {
    if (archives != paths.size()) UsageError("import", "give either archives or xmcd files and folders, not both");
    ArchiveImportOptions options;
    options.appended = args->Has("appended");
    options.keepAll = args->Has("keep-duplicates");
    return ImportArchives(args->positional()[0], paths, options);
  }

  Session s;
  s.Open(args->positional()[0]);
  std::vector<InputFile> files = CollectFiles(paths);
  ICdTable* discs = s.discs();
  ITrackTable* tracks = s.tracks();
  // Sorted inserts compare six-unit prefixes and ids in memory; sorting afterwards must read
  // the whole labels of every run of equal prefixes from the records. Measured, the inserts
  // win from a hundred to a hundred thousand files, so they are the default.
  const bool appended = args->Has("appended");
  const bool dedupe = !args->Has("keep-duplicates");

  // Filled with the stored discs up front and extended by each imported one, so the test catches
  // repeats of the database and repeats within the input.
  std::set<DiscKey> known;
  if (dedupe && discs->GetCount() > 0) {
    Require(discs->SetSortMode(kByHash), "setting hash order");
    for (int o = 0, n = discs->GetCount(); o < n; ++o) known.insert(KeyOf(DiscAt(discs, o, false)));
  }

  // Cleared before the handlers go in; the other way round, a signal arriving in between would be
  // lost.
  gInterrupted = 0;
  auto previousInt = std::signal(SIGINT, OnInterrupt);
  auto previousTerm = std::signal(SIGTERM, OnInterrupt);
  int imported = 0, trackCount = 0, skipped = 0, duplicates = 0, mismatches = 0;
  size_t done = 0;
  int failure = VDB_OK;
  std::string failedFile;
  {
    ProgressBar bar("importing", "files");
    for (const InputFile& f : files) {
      // Leaving the loop this way still runs the sort, the close and the summary below, so the
      // discs already added are kept.
      if (gInterrupted) break;
      // The bar gets the number of files finished before this one, while done already includes it.
      // If the third of ten files fails to go in, done is 3 and the message reports 7 files behind
      // it.
      bar.Update(static_cast<long long>(done++), static_cast<long long>(files.size()));
      std::string bytes, why;
      XmcdDisc parsed;
      XmcdProblem problem;
      // An empty reason is the sign of success from here on: a read error fills it, a failed parse
      // leaves its own, and a good parse clears it.
      if (!ReadFile(f.path, &bytes, &why)) {
        problem.reason = why;
      } else if (ParseXmcd(bytes, f.code, &parsed, &problem)) {
        problem.reason.clear();
      }
      if (!problem.reason.empty()) {
        // The bar is finished before writing to stderr, so that the message does not run into its
        // line.
        bar.Finish();
        std::fprintf(stderr, "skipped %s%s: %s\n", f.path.c_str(),
                     problem.line > 0 ? (":" + std::to_string(problem.line)).c_str() : "", problem.reason.c_str());
        ++skipped;
        continue;
      }
      for (const XmcdProblem& w : parsed.warnings) {
        bar.Finish();
        std::fprintf(stderr, "warning: %s%s: %s\n", f.path.c_str(),
                     w.line > 0 ? (":" + std::to_string(w.line)).c_str() : "", w.reason.c_str());
      }
      // Counted before the duplicate test, so the total includes mismatched discs that are then
      // not imported.
      if (parsed.disc.flags & kFlagIdMismatch) ++mismatches;
      // insert tests and records in one step, so the first file with a key wins. With
      // --keep-duplicates the set is never touched.
      if (dedupe && !known.insert(KeyOf(parsed.disc)).second) {
        ++duplicates;
        continue;
      }
      int id = 0;
      // Unlike an unreadable file, a failed insert ends the loop. The discs before it still go
      // through the sort and close below.
      failure = AddDisc(discs, parsed.disc, appended, &id);
      if (failure != VDB_OK) {
        bar.Finish();
        failedFile = f.path;
        break;
      }
      ++imported;
      trackCount += static_cast<int>(parsed.disc.tracks.size());
    }
    // Inside the loop the bar stays one file behind; this brings it up to the files really begun,
    // which is fewer than the total after a break.
    bar.Update(static_cast<long long>(done), static_cast<long long>(files.size()));
    // Appended entries must be put in order before anything looks them up.
    if (appended && imported > 0) {
      bar.SetLabel("sorting disc indexes");
      Require(discs->SortIndexes(&bar), "sorting the disc indexes");
      bar.SetLabel("sorting track indexes");
      Require(tracks->SortIndexes(&bar), "sorting the track indexes");
    }
  }
  std::signal(SIGINT, previousInt);
  std::signal(SIGTERM, previousTerm);
  if (failure != VDB_OK) {
    // What went in is saved by the close below; say where the import stopped and what it left.
    std::fprintf(stderr, "vexodb import: adding %s failed with %s: %d discs went in before it; it and the %zu files "
                 "behind it were not imported\n", failedFile.c_str(), DescribeResult(failure).c_str(), imported,
                 files.size() - done);
  }
  // Closing can fail after a good import, so the error is extended with the number of discs at
  // stake and the command that checks them.
  try {
    s.Close();
  } catch (const CommandError& e) {
    throw CommandError(std::string(e.what()) + "; the " + std::to_string(imported) +
                       " discs imported may not all be saved (see 'vexodb check " + args->positional()[0] + "')");
  }

  // The time covers opening, reading the known discs, sorting and closing, not just the inserts.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("imported %d discs with %d tracks from %zu files in %.2f s (%s)", imported, trackCount, done, seconds,
              appended ? "appended, then sorted" : "sorted inserts");
  if (skipped) std::printf(", %d skipped", skipped);
  if (duplicates) std::printf(", %d already present", duplicates);
  if (mismatches) std::printf(", %d DISCID mismatches", mismatches);
  std::printf("\n");
  // Tested after Close has succeeded, which is what lets the message say that the imported discs
  // are saved.
  if (gInterrupted) {
    std::fprintf(stderr, "vexodb import: interrupted after %zu of %zu files; what was imported is saved\n", done,
                 files.size());
    return 1;
  }
  if (failure != VDB_OK) return 1;
  return skipped > 0 ? 1 : 0;
}

}  // namespace vexodb_cli

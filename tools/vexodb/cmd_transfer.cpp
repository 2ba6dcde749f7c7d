// add and export: discs in and out as JSON lines (export also as xmcd files).
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "catalog.h"
#include "cli.h"
#include "disc_json.h"
#include "field_rules.h"
#include "progress.h"
#include "session.h"
#include "xmcd_folder.h"

namespace vexodb_cli {
namespace {

namespace fs = std::filesystem;

// Writes every disc in the table's order; returns false when some could not be written.
bool WriteXmcdFiles(ICdTable* discs, const std::string& outDir, bool force) {
  // With the error_code form a failure comes back in ec and is turned into a CommandError naming
  // the directory. A directory that exists already is no error, so exporting into the same place
  // again works.
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (ec) throw CommandError(outDir + ": cannot create the directory: " + ec.message());
  XmcdFolder folder(outDir, force);
  // One counter per outcome, indexed by the enum value itself. The size holds only while kRefused
  // is the highest Outcome; a new value placed after it would write past the array.
  int counts[XmcdFolder::kRefused + 1] = {};
  const int n = discs->GetCount();
  {
    // The inner block ends the bar's life before the summary is printed.
    ProgressBar bar("exporting", "discs");
    for (int o = 0; o < n; ++o) {
      bar.Update(o, n);
      std::string why;
      XmcdFolder::Outcome outcome = folder.Write(DiscAt(discs, o, true), &why);
      ++counts[outcome];
      // These two outcomes mean the disc was not written. They are reported at once and the loop
      // goes on, so one conflict does not stop the export.
      if (outcome == XmcdFolder::kKept || outcome == XmcdFolder::kRefused) {
        // Ends the bar's display first, so that the message does not land in the middle of it.
        bar.Finish();
        // Only a kept file gets the hint, since --force is no remedy for a refused disc.
        std::fprintf(stderr, "%s%s\n", why.c_str(), outcome == XmcdFolder::kKept ? " (--force replaces it)" : "");
      }
    }
  }
  // Replaced files count as written: 5 new and 2 replaced print as 7 written, 2 of them replaced.
  std::printf("wrote %d xmcd files under %s", counts[XmcdFolder::kWritten] + counts[XmcdFolder::kReplaced],
              outDir.c_str());
  if (counts[XmcdFolder::kReplaced]) std::printf(", %d of them replaced", counts[XmcdFolder::kReplaced]);
  if (counts[XmcdFolder::kUnchanged]) std::printf(", %d unchanged", counts[XmcdFolder::kUnchanged]);
  const int notWritten = counts[XmcdFolder::kKept] + counts[XmcdFolder::kRefused];
  if (notWritten) std::printf(", %d not written", notWritten);
  std::printf("\n");
  // Unchanged files do not count against success, as they already hold the disc. A false result
  // becomes exit status 1 in RunExport.
  return notWritten == 0;
}

// True from U+0100 upwards: é (U+00E9, 233) gives false and € (U+20AC) gives true. Surrogate units
// are above 255 as well, so characters outside the Basic Multilingual Plane count as wide. Empty
// text gives false.
bool NeedsWide(const std::u16string& text) {
  for (char16_t u : text) {
    if (u >= 256) return true;
  }
  return false;
}

}  // namespace

int RunAdd(const std::vector<std::string>& argv) {
  auto args = ParseArgs("add", argv, {{"sorted", false}, {"appended", false}});
  if (!args) return 0;
  args->ExpectPositional(1, 1, "DIR");
  if (args->Has("sorted") && args->Has("appended")) UsageError("add", "choose one of --sorted and --appended");
  Session s;
  // Opened before standard input is read, so a database that cannot be opened fails before any
  // input is consumed.
  s.Open(args->positional()[0]);

  // Read everything first, so that a bad line is reported before anything changes.
  std::vector<DiscData> discs;
  std::string line;
  int lineNumber = 0, bad = 0;
  while (std::getline(std::cin, line)) {
    // Counted before blank lines are passed over, so the number in a message matches the line in
    // the input.
    ++lineNumber;
    // getline removes only the line feed; this drops the carriage return of input with CRLF line
    // ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines count neither as added nor as bad, so they do not affect the exit status.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    DiscData d;
    std::string why;
    // The order matters: when parsing fails, the || stops there and why keeps the parser's reason.
    // Only a parsed disc reaches StorableProblem, whose answer overwrites why; an empty string
    // means the disc can be stored.
    if (!DiscFromJson(line, &d, &why) || !(why = StorableProblem(d)).empty()) {
      std::fprintf(stderr, "skipped stdin:%d: %s\n", lineNumber, why.c_str());
      ++bad;
      continue;
    }
    // Exported lines may carry these bits from another database, where they described how that
    // record was stored. The other bits are kept: with bits 0 and 1 cleared, flags 11 becomes 8.
    d.flags &= ~(ENTRY_FLAG_WIDE | ENTRY_FLAG_DELETED);
    for (size_t i = 0; i < d.tracks.size(); ++i) {
      TrackData& t = d.tracks[i];
      t.flags &= ~(ENTRY_FLAG_WIDE | ENTRY_FLAG_DELETED);
      // The record form follows title, artist, text1 and text2 only; text3 goes along.
      if (NeedsWide(t.text3) && !NeedsWide(t.title) && !NeedsWide(t.artist) && !NeedsWide(t.text1) &&
          !NeedsWide(t.text2)) {
        // Only a warning: the disc is still added and the exit status stays unaffected. Tracks are
        // numbered from 1 in the message.
        std::fprintf(stderr, "warning: stdin:%d: track %zu: text3 holds characters beyond U+00FF, which its narrow "
                     "record stores as '?'\n", lineNumber, i + 1);
      }
    }
    discs.push_back(d);
  }
  const bool appended = args->Has("appended");
  ICdTable* table = s.discs();
  int added = 0;
  {
    ProgressBar bar("adding", "discs");
    for (size_t i = 0; i < discs.size(); ++i) {
      bar.Update(static_cast<long long>(i), static_cast<long long>(discs.size()));
      int id = 0;
      // A failure here stops the command, unlike a bad input line, which is merely skipped.
      Require(AddDisc(table, discs[i], appended, &id), "adding the disc of line " + std::to_string(i + 1));
      ++added;
    }
    // Appended entries are not at their sorted places, so the indexes of both tables must be
    // sorted before the session closes. With nothing added there is nothing to put in order, and
    // the sort is left out.
    if (appended && added > 0) {
      bar.SetLabel("sorting disc indexes");
      Require(table->SortIndexes(&bar), "sorting the disc indexes");
      bar.SetLabel("sorting track indexes");
      Require(s.tracks()->SortIndexes(&bar), "sorting the track indexes");
    }
  }
  s.Close();
  std::printf("added %d discs", added);
  if (bad) std::printf(", %d lines skipped", bad);
  std::printf("\n");
  // Skipped lines give status 1 even though the good lines were added.
  return bad > 0 ? 1 : 0;
}

int RunExport(const std::vector<std::string>& argv) {
  auto args = ParseArgs("export", argv, {{"by", true}, {"xmcd", true}, {"force", false}});
  if (!args) return 0;
  args->ExpectPositional(1, 1, "DIR");
  const std::string by = args->Value("by", "artist");
  SortMode mode = kByArtist;
  if (by == "title") mode = kByTitle;
  else if (by == "hash") mode = kByHash;
  else if (by != "artist") UsageError("export", "order '" + by + "' is not artist, title or hash");
  Session s;
  s.Open(args->positional()[0]);
  ICdTable* discs = s.discs();
  // Set before either kind of export, as both walk positions from 0 upwards. The order also
  // matters for xmcd files: of two discs that want the same file, the one that comes first gets
  // it.
  Require(discs->SetSortMode(mode), "setting the sort order");
  if (args->Has("force") && !args->Has("xmcd")) UsageError("export", "--force goes with --xmcd");
  bool complete = true;
  if (args->Has("xmcd")) {
    complete = WriteXmcdFiles(discs, args->Value("xmcd"), args->Has("force"));
  } else {
    ProgressBar bar("exporting", "discs");
    bar.OnlyBesideRedirectedOutput();
    for (int o = 0, n = discs->GetCount(); o < n; ++o) {
      bar.Update(o, n);
      // Tracks are requested both when reading the disc and when formatting it; without either
      // one, the line could not restore the whole disc through add.
      std::string line = DiscToJson(DiscAt(discs, o, true), true);
      line.push_back('\n');
      // The newline is already part of the string, so a disc and its line end go out in one call,
      // with the length taken from the string.
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    if (discs->GetCount() == 0) std::fprintf(stderr, "no discs\n");
  }
  s.Close();
  // Output is buffered, so a full disk may show only at this flush. Checking it keeps a cut-short
  // export from ending with status 0; the database is closed by then in either case.
  if (std::fflush(stdout) != 0) throw CommandError("writing to standard output failed");
  return complete ? 0 : 1;
}

}  // namespace vexodb_cli

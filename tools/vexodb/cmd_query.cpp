// list, find, show and lookup: the read-only commands.
#include <cstdio>

#include "catalog.h"
#include "cli.h"
#include "disc_id.h"
#include "disc_json.h"
#include "format.h"
#include "progress.h"
#include "session.h"
#include "utf.h"

namespace vexodb_cli {
namespace {

// Each command here parses its arguments, opens a Session on the directory given first, gathers
// DiscData records through the catalog helpers and prints them. RunList walks positions in a
// chosen sort order, while the others look discs up by key, hash or id; DiscPrinter gives list,
// find and lookup one output format, and show prints a single disc in full. Arguments are checked
// before the session opens, except the key values of find, which are parsed as they are used. An
// empty list still returns 0, whereas find and lookup return 1 and show throws. ParseOrder has no
// return after UsageError, so it relies on that call not coming back.
SortMode ParseOrder(const std::string& command, const std::string& text) {
  if (text == "artist") return kByArtist;
  if (text == "title") return kByTitle;
  if (text == "hash") return kByHash;
  UsageError(command, "order '" + text + "' is not artist, title or hash");
}

// Prints discs as aligned text (with a heading) or as JSON lines.
class DiscPrinter {
 public:
  DiscPrinter(bool json, bool tracks) : json_(json), tracks_(tracks) {}

  // Called once per disc. JSON output has no heading, so every line stays a complete object; text
  // output puts the track rows directly under their disc's row.
  void Print(const DiscData& d) {
    if (json_) {
      std::string line = DiscToJson(d, tracks_);
      std::printf("%s\n", line.c_str());
      return;
    }
    // The heading waits for the first disc, so an empty result leaves standard output empty
    // instead of showing a heading with nothing below it.
    if (!headed_) std::fputs(DiscHeading().c_str(), stdout);
    headed_ = true;
    std::fputs(DiscRow(d).c_str(), stdout);
    if (tracks_) {
      for (const TrackData& t : d.tracks) std::fputs(TrackRow(d, t).c_str(), stdout);
    }
  }

 private:
  bool json_;
  bool tracks_;
  // Lives as long as the printer, so one printer used over several ranges, as in RunList, still
  // prints a single heading.
  bool headed_ = false;
};

}  // namespace

int RunList(const std::vector<std::string>& argv) {
  auto args = ParseArgs("list", argv, {{"by", true}, {"initial", true}, {"tracks", false}, {"json", false}});
  // No parsed arguments means there is nothing to run: the command ends with status 0 before the
  // database is touched.
  if (!args) return 0;
  args->ExpectPositional(1, 1, "DIR");
  const SortMode mode = ParseOrder("list", args->Value("by", "artist"));
  std::u16string initial;
  if (args->Has("initial")) {
    initial = ParseText("list", "--initial", args->Value("initial"));
    // The count is in UTF-16 units: an empty value has 0 and a character such as U+1F600 has 2, so
    // both are refused. A lone surrogate has size 1 and needs the range test. Past this check, an
    // empty initial can only mean that the option was not given, which the choice of ranges below
    // relies on.
    if (initial.size() != 1 || (initial[0] >= 0xD800 && initial[0] <= 0xDFFF)) {
      UsageError("list", "--initial takes one character (of the Basic Multilingual Plane)");
    }
    // Hash order has no first character to select by, so the combination is refused rather than
    // ignored.
    if (mode == kByHash) UsageError("list", "--initial needs --by artist or --by title");
  }
  Session s;
  s.Open(args->positional()[0]);
  ICdTable* discs = s.discs();
  std::vector<std::pair<int, int>> ranges;
  if (!initial.empty()) {
    // The ranges are half-open positions in the order of mode, so they fit only the same mode that
    // is set on the table before the discs are read.
    ranges = InitialRanges(discs, mode, initial[0]);
  } else {
    // Without --initial a single range covers the whole table; with no discs it is 0 to 0 and the
    // loop below does nothing.
    ranges.emplace_back(0, discs->GetCount());
  }
  // Must come before the first DiscAt: the loop's positions refer to the table's current order.
  Require(discs->SetSortMode(mode), "setting the sort order");
  DiscPrinter printer(args->Has("json"), args->Has("tracks"));
  // Counts over all ranges, so the message at the end depends on the whole listing and not on its
  // last range.
  int shown = 0;
  for (const auto& r : ranges) {
    ProgressBar bar("listing", "discs");
    bar.OnlyBesideRedirectedOutput();
    for (int o = r.first; o < r.second; ++o, ++shown) {
      // Progress is relative to the range: in a range from 40 to 50, position 43 is reported as 3
      // of 10.
      bar.Update(o - r.first, r.second - r.first);
      printer.Print(DiscAt(discs, o, args->Has("tracks")));
    }
  }
  s.Close();
  // An empty listing is not a failure, but it should not look like one that printed nothing.
  if (shown == 0) std::fprintf(stderr, "no discs\n");
  return 0;
}

int RunFind(const std::vector<std::string>& argv) {
  auto args = ParseArgs("find", argv, {{"title", true}, {"artist", true}, {"hash", true}, {"id", true}, {"tracks", false}, {"json", false}});
  if (!args) return 0;
  args->ExpectPositional(1, 1, "DIR");
  // Each option present adds 1, so --title with --id gives 2 and no option gives 0; both are
  // refused. The if chain below can therefore end in a plain else that means --id.
  int ways = args->Has("title") + args->Has("artist") + args->Has("hash") + args->Has("id");
  if (ways != 1) UsageError("find", "give exactly one of --title, --artist, --hash and --id");
  const bool tracks = args->Has("tracks");
  Session s;
  s.Open(args->positional()[0]);
  ICdTable* discs = s.discs();
  std::vector<DiscData> found;
  if (args->Has("title")) {
    found = FindByKey(discs, kByTitle, ParseText("find", "--title", args->Value("title")), tracks);
  } else if (args->Has("artist")) {
    found = FindByKey(discs, kByArtist, ParseText("find", "--artist", args->Value("artist")), tracks);
  } else if (args->Has("hash")) {
    found = FindByHash(discs, ParseHashKey("find", args->Value("hash")), tracks);
  } else {
    DiscData d;
    // An unknown id leaves found empty, so it ends in the same message and status 1 as a title,
    // artist or hash without a match.
    if (LocateDisc(discs, ParseId("find", args->Value("id")), &d, nullptr)) {
      // FindByKey and FindByHash are told whether tracks are wanted; LocateDisc has no such
      // argument here, so the tracks are dropped afterwards.
      if (!tracks) d.tracks.clear();
      found.push_back(d);
    }
  }
  DiscPrinter printer(args->Has("json"), tracks);
  for (const DiscData& d : found) printer.Print(d);
  s.Close();
  // The message goes to standard error, so a script reading JSON lines gets empty output and can
  // tell the case by status 1.
  if (found.empty()) {
    std::fprintf(stderr, "no disc found\n");
    return 1;
  }
  return 0;
}

int RunShow(const std::vector<std::string>& argv) {
  auto args = ParseArgs("show", argv, {{"json", false}});
  if (!args) return 0;
  args->ExpectPositional(2, 2, "DIR and ID");
  // Parsed before the session opens, so a malformed id is reported without opening the database.
  const int id = ParseId("show", args->positional()[1]);
  Session s;
  s.Open(args->positional()[0]);
  DiscData d;
  // Asking for one particular disc that does not exist is an error here, not an empty result as in
  // RunFind.
  if (!LocateDisc(s.discs(), id, &d, nullptr)) throw CommandError("no disc with id " + std::to_string(id));
  s.Close();
  // Tracks are always included, which is why this command has no --tracks option.
  if (args->Has("json")) std::printf("%s\n", DiscToJson(d, true).c_str());
  else std::fputs(DiscDetails(d).c_str(), stdout);
  return 0;
}

int RunLookup(const std::vector<std::string>& argv) {
  // --toc is declared without a value: it only marks the request, and the frame numbers arrive as
  // positional arguments after DIR.
  auto args = ParseArgs("lookup", argv, {{"toc", false}, {"json", false}, {"tracks", false}});
  if (!args) return 0;
  if (!args->Has("toc")) UsageError("lookup", "give the table of contents with --toc OFFSET... LEADOUT");
  // The least is DIR, one track start and the lead-out, which makes 3; the most is DIR, 99 track
  // starts and the lead-out, which makes 101.
  args->ExpectPositional(3, 101, "DIR and at least one track start and the lead-out after --toc");
  std::vector<int> starts;
  // Starts at 1 because position 0 is DIR.
  for (size_t i = 1; i < args->positional().size(); ++i) {
    // A CD's addresses end at 99:59:74; the lead-out may follow the last one.
    starts.push_back(static_cast<int>(ParseNumber("lookup", "frame offset", args->positional()[i], 0, kMaxCdFrame + 1)));
  }
  // The last number is the lead-out and must leave the list before the id is computed, or it would
  // count as a track. With 150 15000 30000 45000, leadOut is 45000 and three starts remain. The
  // argument minimum guarantees at least two numbers here.
  const int leadOut = starts.back();
  starts.pop_back();
  uint32_t id = 0;
  std::string why;
  // Numbers that are valid one by one can still form an unusable table; that is reported with its
  // reason before the database is opened.
  if (!DiscIdFromToc(starts, leadOut, &id, &why)) UsageError("lookup", "table of contents unusable: " + why);
  Session s;
  s.Open(args->positional()[0]);
  // The computed id is used as the hash key, so several stored discs may match and all those found
  // are printed.
  std::vector<DiscData> found = FindByHash(s.discs(), id, args->Has("tracks"));
  s.Close();
  const bool json = args->Has("json");
  // The length as the xmcd header and the listings give it: up to the lead-out, counted from
  // the start of the disc, before the first track (the disc id counts from the first track).
  if (!json) {
    // Printed even when no disc matches, so the computed id is visible either way. A lead-out at
    // frame 45000 gives 45000 / 75 = 600 seconds; the integer division drops a part second.
    std::printf("disc id %s: %zu tracks, length %s\n", HexKey(id).c_str(), starts.size(),
                Duration(leadOut / kFramesPerSecond).c_str());
  }
  DiscPrinter printer(json, args->Has("tracks"));
  for (const DiscData& d : found) printer.Print(d);
  if (found.empty()) {
    std::fprintf(stderr, "no disc with the id %s\n", HexKey(id).c_str());
    return 1;
  }
  return 0;
}

}  // namespace vexodb_cli

// vexodb as a user runs it: each test makes its own databases in a temporary directory, runs
// the built tool as a child process and compares what it prints and leaves on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <csignal>
#include <sys/resource.h>
#include <map>
#include <set>
#include <tuple>

#include "disc_expect.h"
#include "disc_json.h"
#include "disc_model.h"
#include "filler_record.h"
#include "integrity.h"
#include "json.h"
#include "session.h"
#include "tool_runner.h"
#include "utf.h"

namespace vexodb_test {
namespace {

namespace fs = std::filesystem;
using vexodb_cli::DiscData;
using vexodb_cli::DiscFromJson;
using vexodb_cli::JsonValue;
using vexodb_cli::Utf16ToUtf8;

const char* const kExamples = VEXODB_EXAMPLES;

// Discs of JSON lines as the tool prints them (ids kept: the reader ignores them, so the
// lines are parsed a second time for the ids).
struct Listed {
  int id;
  DiscData disc;
};

std::vector<Listed> ParseLines(const std::string& out) {
  std::vector<Listed> discs;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    Listed l;
    std::string error;
    EXPECT_TRUE(DiscFromJson(line, &l.disc, &error)) << error << ": " << line;
    JsonValue v;
    vexodb_cli::ParseJson(line, &v, nullptr, nullptr);
    l.id = static_cast<int>(v.Find("id")->integer);
    discs.push_back(l);
  }
  return discs;
}

std::vector<std::string> Field(const std::vector<Listed>& discs, bool title) {
  std::vector<std::string> out;
  for (const Listed& l : discs) out.push_back(Utf16ToUtf8(title ? l.disc.title : l.disc.artist));
  return out;
}

class ToolTest : public testing::Test {
 protected:
  // A new database holding the example collection.
  std::string ExampleDb(const std::string& name = "db") {
    std::string db = dir_.Sub(name);
    EXPECT_EQ(0, RunTool({"create", db}).status);
    ToolResult r = RunTool({"import", db, kExamples});
    EXPECT_EQ(1, r.status) << r.err;  // the damaged file is skipped
    EXPECT_NE(std::string::npos, r.out.find("imported 14 discs with 100 tracks from 15 files")) << r.out;
    return db;
  }

  std::string EmptyDb(const std::string& name) {
    std::string db = dir_.Sub(name);
    EXPECT_EQ(0, RunTool({"create", db}).status);
    return db;
  }

  std::vector<Listed> List(const std::string& db, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"list", db, "--json", "--tracks"};
    args.insert(args.end(), extra.begin(), extra.end());
    ToolResult r = RunTool(args);
    EXPECT_EQ(0, r.status) << r.err;
    return ParseLines(r.out);
  }

  void ExpectHealthy(const std::string& db) {
    ToolResult r = RunTool({"check", db});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("ok\n", r.out);
  }

  // One failing run: non-zero status and exactly one line on standard error, holding text.
  void ExpectOneLineError(const ToolResult& r, int status, const std::string& text) {
    EXPECT_EQ(status, r.status) << r.err;
    ASSERT_EQ(1u, r.ErrLines().size()) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(text)) << r.err;
  }

  TempDir dir_;
};

TEST_F(ToolTest, ImportsTheExampleCollection) {
  std::string db = dir_.Sub("db");
  ASSERT_EQ(0, RunTool({"create", db}).status);
  ToolResult r = RunTool({"import", db, kExamples});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("imported 14 discs with 100 tracks from 15 files", r.out.substr(0, r.out.find(" in ")));
  EXPECT_NE(std::string::npos, r.out.find(", 1 skipped, 1 DISCID mismatches\n")) << r.out;
  EXPECT_NE(std::string::npos, r.err.find("skipped " + std::string(kExamples) + "/misc/damaged-disc:17: binary data"))
      << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("mismatched-id:12: DISCID 12345678 disagrees with the table of contents, which gives 0e015d02"))
      << r.err;
  ExpectHealthy(db);

  std::vector<Listed> discs = List(db, {"--by", "hash"});
  ASSERT_EQ(14u, discs.size());
  std::map<uint32_t, DiscData> byKey;
  for (const Listed& l : discs) byKey[l.disc.hashKey] = l.disc;
  // The field mapping, on three discs of different kinds.
  const DiscData& amber = byKey.at(0x950a510a);
  EXPECT_EQ(u"Birchwood", amber.artist);
  EXPECT_EQ(u"Amber Road", amber.title);
  EXPECT_EQ(u"Rock", amber.text1);
  EXPECT_EQ(u"Recorded in a barn over one winter.\nMixed at Stonefield.", amber.text2);
  EXPECT_EQ(1999, amber.value1);
  EXPECT_EQ(2643, amber.value2);
  EXPECT_EQ(9, amber.code);  // rock
  EXPECT_EQ(10, amber.shortValue);
  ASSERT_EQ(10u, amber.tracks.size());
  EXPECT_EQ(150, amber.tracks[0].value1);
  EXPECT_EQ(23779, amber.tracks[1].value1);
  EXPECT_EQ(2, amber.tracks[1].value2);
  EXPECT_EQ((23779 - 150) / 75, amber.tracks[0].shortValue);
  EXPECT_EQ(u"Single edit", amber.tracks[0].text1);
  EXPECT_EQ(u"Hidden track after silence", amber.tracks[9].text1);

  const DiscData& radio = byKey.at(0x3f05ee06);
  EXPECT_EQ(4, radio.flags & 4);  // compilation
  EXPECT_EQ(6, radio.code);       // misc
  EXPECT_EQ(u"Zo\u00EB Marchand", radio.tracks[4].artist);
  EXPECT_EQ(u"Derni\u00E8re Sortie", radio.tracks[4].title);
  EXPECT_EQ(u"\u9752\u6728 \u9065", radio.tracks[5].artist);

  EXPECT_EQ(u"\u00C9mile Duvernoy", byKey.at(0x29044a04).artist);  // the Latin-1 file
  EXPECT_EQ(40u, byKey.at(0x7c0cfa28).tracks.size());
  EXPECT_EQ(255, byKey.at(0x19034503).code);  // a folder that is no category
  EXPECT_EQ(8, byKey.at(0x12345678).flags & 8);  // DISCID disagreed with the header
  EXPECT_EQ(std::u16string(u"Original score for the film Glass Orbit. ").size() * 4 + 47,
            byKey.at(0x4706ef06).text2.size());  // EXTD continued over several lines

  // Importing the same files again finds every disc already there: no failure, but the file
  // that cannot be used is still skipped.
  r = RunTool({"import", db, kExamples});
  EXPECT_EQ(1, r.status);
  ToolResult again = RunTool({"import", db, std::string(kExamples) + "/rock"});
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_NE(std::string::npos, again.out.find(", 4 already present\n")) << again.out;
  EXPECT_NE(std::string::npos, r.out.find("imported 0 discs with 0 tracks from 15 files")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("14 already present")) << r.out;
}

TEST_F(ToolTest, ListsInArtistTitleAndHashOrder) {
  std::string db = ExampleDb();
  // Buckets in order of the first unit, the wide bucket last; equal six-unit prefixes in the
  // order the discs were added (the files' order).
  EXPECT_EQ((std::vector<std::string>{"Birchwood", "Birchwood", "Birchwood", "Birchwood", "Kestrel Ensemble", "Mira Holt",
                                      "Nimbus Quartet", "The Lanterns", "Thistle & Umber", "Various Artists",
                                      "Zo\xC3\xAB Marchand", "\xC3\x89mile Duvernoy",
                                      "\xD0\x9E\xD1\x80\xD0\xB5\xD1\x81\xD1\x82 \xD0\x97\xD0\xB0\xD1\x80\xD0\xB5\xD1\x87\xD0\xBD\xD1\x8B\xD0\xB9",
                                      "\xE9\x9D\x92\xE6\x9C\xA8 \xE9\x81\xA5"}),
            Field(List(db), false));
  std::vector<Listed> byTitle = List(db, {"--by", "title"});
  std::vector<std::string> titles = Field(byTitle, true);
  ASSERT_EQ(14u, titles.size());
  EXPECT_EQ((std::vector<std::string>{"Amber Road", "Amber Road", "Blue Harbor", "Caf\xC3\xA9 Noir", "Chansons du quai",
                                      "Forty Miniatures", "Glass Orbit", "Meadow Songs", "Roadside Radio",
                                      "Sonates pour violon et piano", "Yellowtail", "Yellowtail Two"}),
            std::vector<std::string>(titles.begin(), titles.begin() + 12));
  EXPECT_LT(byTitle[0].id, byTitle[1].id);
  std::vector<Listed> byHash = List(db, {"--by", "hash"});
  for (size_t i = 1; i < byHash.size(); ++i) {
    uint32_t a = byHash[i - 1].disc.hashKey, b = byHash[i].disc.hashKey;
    EXPECT_LE(std::make_pair((a >> 8) & 0xFF, a), std::make_pair((b >> 8) & 0xFF, b)) << i;
  }

  // The aligned text form: a heading, one row per disc, columns lined up by display width.
  ToolResult text = RunTool({"list", db, "--by", "title"});
  ASSERT_EQ(0, text.status);
  std::istringstream rows(text.out);
  std::string heading, row;
  std::getline(rows, heading);
  EXPECT_EQ(0u, heading.find("       ID  DISCID    ARTIST"));
  const size_t titleColumn = vexodb_cli::DisplayWidth(u"       ID  DISCID    ") + 28;
  while (std::getline(rows, row)) {
    std::u16string units;
    ASSERT_TRUE(vexodb_cli::Utf8ToUtf16(row, &units, nullptr));
    // Whatever the artist's script, the title starts in the same column.
    std::u16string head;
    size_t i = 0;
    while (vexodb_cli::DisplayWidth(head) < static_cast<int>(titleColumn) && i < units.size()) head.push_back(units[i++]);
    EXPECT_EQ(u' ', units[i - 1]) << row;
    EXPECT_NE(u' ', units[i]) << row;
  }
}

TEST_F(ToolTest, ListsTheDiscsOfOneInitial) {
  std::string db = ExampleDb();
  // A title that begins with A but holds a CJK character is filed in the wide bucket.
  ASSERT_EQ(0, RunTool({"add", db}, "{\"hashKey\":\"1\",\"artist\":\"Birchwood\",\"title\":\"A\xE6\x9D\xB1 side\"}\n").status);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
    bool title;
  } cases[] = {
      {{"--initial", "B"}, {"Birchwood", "Birchwood", "Birchwood", "Birchwood", "Birchwood"}, false},
      {{"--initial", "T"}, {"The Lanterns", "Thistle & Umber"}, false},
      {{"--initial", "\xC3\x89"}, {"\xC3\x89mile Duvernoy"}, false},
      {{"--initial", "Q"}, {}, false},
      {{"--by", "title", "--initial", "A"}, {"Amber Road", "Amber Road", "A\xE6\x9D\xB1 side"}, true},
      {{"--by", "title", "--initial", "\xD0\x9D"}, {"\xD0\x9D\xD0\xBE\xD1\x87\xD0\xBD\xD1\x8B\xD0\xB5 \xD1\x8D\xD1\x82\xD1\x8E\xD0\xB4\xD1\x8B"}, true},
      {{"--by", "title", "--initial", "\xE5\xA4\x9C"}, {"\xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91\xE3\x81\xAE\xE6\xB8\xAF"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Field(List(db, c.args), c.title)) << c.args.back();
  }
  ExpectOneLineError(RunTool({"list", db, "--initial", "AB"}), 2, "--initial takes one character");
  ExpectOneLineError(RunTool({"list", db, "--by", "hash", "--initial", "A"}), 2, "--initial needs --by artist");
}

TEST_F(ToolTest, FindsByTitleArtistHashAndId) {
  std::string db = ExampleDb();
  auto find = [&](const std::vector<std::string>& how) {
    std::vector<std::string> args = {"find", db, "--json"};
    args.insert(args.end(), how.begin(), how.end());
    return RunTool(args);
  };
  ToolResult r = find({"--title", "Amber Road"});
  ASSERT_EQ(0, r.status);
  std::vector<Listed> amber = ParseLines(r.out);
  ASSERT_EQ(2u, amber.size());
  EXPECT_EQ(std::set<uint32_t>({0x950a510a, 0x12345678}), std::set<uint32_t>({amber[0].disc.hashKey, amber[1].disc.hashKey}));
  EXPECT_EQ(4u, ParseLines(find({"--artist", "Birchwood"}).out).size());
  EXPECT_EQ(1u, ParseLines(find({"--title", "Yellowtail"}).out).size());  // not "Yellowtail Two"
  EXPECT_EQ(1u, ParseLines(find({"--artist", "\xE9\x9D\x92\xE6\x9C\xA8 \xE9\x81\xA5"}).out).size());
  std::vector<Listed> byHash = ParseLines(find({"--hash", "0x950A510A"}).out);
  ASSERT_EQ(1u, byHash.size());
  std::vector<Listed> byId = ParseLines(find({"--id", std::to_string(byHash[0].id), "--tracks"}).out);
  ASSERT_EQ(1u, byId.size());
  EXPECT_EQ(u"Amber Road", byId[0].disc.title);
  EXPECT_EQ(10u, byId[0].disc.tracks.size());

  // Exact and case-sensitive; an id must be where a live disc starts.
  for (const auto& how : std::vector<std::vector<std::string>>{{"--title", "Amber"}, {"--artist", "birchwood"},
                                                              {"--hash", "950a510b"}, {"--id", std::to_string(byHash[0].id + 1)},
                                                              {"--id", "1"}}) {
    ToolResult none = find(how);
    EXPECT_EQ(1, none.status) << how[1];
    EXPECT_EQ("", none.out);
    EXPECT_EQ("no disc found\n", none.err);
  }
  ExpectOneLineError(find({"--title", "a", "--artist", "b"}), 2, "give exactly one of");
  ExpectOneLineError(find({"--title", "\xC3("}), 2, "--title is not valid UTF-8 (byte 1)");
  ExpectOneLineError(find({"--hash", "xyz"}), 2, "hash key 'xyz' is not 1 to 8 hexadecimal digits");
}

TEST_F(ToolTest, ShowsOneDiscWithItsTracks) {
  std::string db = ExampleDb();
  std::vector<Listed> miniatures = ParseLines(RunTool({"find", db, "--json", "--title", "Forty Miniatures"}).out);
  ASSERT_EQ(1u, miniatures.size());
  const std::string id = std::to_string(miniatures[0].id);
  ToolResult r = RunTool({"show", db, id});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("id          " + id + "\n"));
  EXPECT_NE(std::string::npos, r.out.find("DISCID      7c0cfa28\n"));
  EXPECT_NE(std::string::npos, r.out.find("category    classical (1)\n"));
  EXPECT_NE(std::string::npos, r.out.find("tracks      40\n"));
  EXPECT_NE(std::string::npos, r.out.find("Miniature 40\n"));
  std::vector<Listed> json = ParseLines(RunTool({"show", db, id, "--json"}).out);
  ASSERT_EQ(1u, json.size());
  ASSERT_EQ(40u, json[0].disc.tracks.size());
  EXPECT_EQ(40, json[0].disc.tracks[39].value2);
  ExpectOneLineError(RunTool({"show", db, "2063"}), 1, "no disc with id 2063");
  ExpectOneLineError(RunTool({"show", db, "-5"}), 2, "unknown option '-5'");
  ExpectOneLineError(RunTool({"show", db, "abc"}), 2, "id 'abc' is not a number");
}

TEST_F(ToolTest, LooksUpDiscsByTableOfContents) {
  std::string db = ExampleDb();
  // The header of rock/950a510a: the track starts, and the lead-out as 2643 s * 75.
  std::vector<std::string> args = {"lookup", db, "--toc"};
  std::istringstream header(ReadAll(std::string(kExamples) + "/rock/950a510a"));
  for (std::string line; std::getline(header, line);) {
    if (line.size() > 2 && line[0] == '#' && line[1] == '\t') args.push_back(line.substr(2));
  }
  ASSERT_EQ(13u, args.size());
  args.push_back(std::to_string(2643 * 75));
  ToolResult r = RunTool(args);
  ASSERT_EQ(0, r.status) << r.err;
  // The length is the one the listings show for the disc: 2643 s, up to the lead-out.
  EXPECT_EQ(0u, r.out.find("disc id 950a510a: 10 tracks, length 44:03\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Amber Road                          1999      10   44:03\n")) << r.out;

  // Worked by hand: starts at 2 s, 200 s and 400 s, lead-out at 600 s: digit sums 8,
  // playing time 598 s = 0x256, three tracks.
  ASSERT_EQ(0, RunTool({"add", db}, "{\"hashKey\":\"08025603\",\"artist\":\"Hand\",\"title\":\"Worked\"}\n").status);
  r = RunTool({"lookup", db, "--toc", "150", "15000", "30000", "45000"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("disc id 08025603: 3 tracks, length 10:00\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Worked"));
  // 182 -> 2 s, 13782 -> 183 s, 28000 -> 373 s, lead-out 533 s: n = 2 + 12 + 13 = 0x1B,
  // t = 531 = 0x213. Nothing has that id.
  r = RunTool({"lookup", db, "--toc", "182", "13782", "28000", "40000"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(0u, r.out.find("disc id 1b021303: 3 tracks, length 8:53\n")) << r.out;
  EXPECT_EQ("no disc with the id 1b021303\n", r.err);

  ExpectOneLineError(RunTool({"lookup", db, "--toc", "150"}), 2, "missing DIR and at least one track start");
  ExpectOneLineError(RunTool({"lookup", db, "--toc", "150", "100", "9000"}), 2, "track starts are not ascending");
  ExpectOneLineError(RunTool({"lookup", db, "--toc", "150", "450001"}), 2,
                     "frame offset '450001' is not a number from 0 to 450000");
  ExpectOneLineError(RunTool({"lookup", db, "150", "9000"}), 2, "--toc");
}

// Every field a host can set, compared after export and add into a new database.
// Discs whose whole keys are equal have no defined order after sorting; compare those runs in
// a canonical order instead.
std::vector<Listed> Canonical(std::vector<Listed> discs) {
  std::sort(discs.begin(), discs.end(), [](const Listed& x, const Listed& y) {
    return std::tie(x.disc.hashKey, x.disc.artist, x.disc.title) < std::tie(y.disc.hashKey, y.disc.artist, y.disc.title);
  });
  return discs;
}

void ExpectSameDiscs(const std::vector<Listed>& a, const std::vector<Listed>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(Utf16ToUtf8(a[i].disc.title));
    vexodb_cli::ExpectSameDisc(a[i].disc, b[i].disc);
  }
}

TEST_F(ToolTest, ExportThenAddKeepsEveryField) {
  std::string db = ExampleDb();
  // Beside the examples, a disc at the edges of every field: an unpaired surrogate, control
  // characters, the extreme numbers the tool stores, both tool flag bits, and a track whose
  // text2 forces the wide form.
  const std::string edge =
      "{\"hashKey\":\"ffffffff\",\"artist\":\"Edge \\ud800 Case\",\"title\":\"Tabs\\tand\\nlines \\u0001\","
      "\"text1\":\"\",\"text2\":\"\\\\ \\\"quoted\\\"\",\"value1\":0,\"value2\":2147483647,"
      "\"flags\":12,\"shortValue\":32767,\"code\":0,\"tracks\":["
      "{\"title\":\"t1\",\"artist\":\"a1\",\"text1\":\"x\",\"text2\":\"\xE6\x9D\xB1\",\"text3\":\"\xE4\xBA\xAC\","
      "\"value1\":2147483647,\"value2\":7,\"flags\":12,\"shortValue\":32767,\"code\":10},"
      "{\"title\":\"\",\"artist\":\"\",\"text1\":\"\",\"text2\":\"\",\"text3\":\"\",\"value1\":0,\"value2\":0,"
      "\"flags\":0,\"shortValue\":0,\"code\":255}]}\n";
  ToolResult added = RunTool({"add", db}, edge);
  ASSERT_EQ(0, added.status) << added.err;
  EXPECT_EQ("added 1 discs\n", added.out);

  ToolResult exported = RunTool({"export", db});
  ASSERT_EQ(0, exported.status) << exported.err;
  std::vector<Listed> before = ParseLines(exported.out);
  ASSERT_EQ(15u, before.size());

  std::string copy = EmptyDb("copy");
  ToolResult r = RunTool({"add", copy}, exported.out);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("added 15 discs\n", r.out);
  ToolResult again = RunTool({"export", copy});
  ASSERT_EQ(0, again.status);
  std::vector<Listed> after = ParseLines(again.out);
  ExpectSameDiscs(before, after);
  ExpectHealthy(copy);

  // The edge disc came through intact, host flag bits included.
  auto edgeDisc = std::find_if(after.begin(), after.end(), [](const Listed& l) { return l.disc.hashKey == 0xFFFFFFFFu; });
  ASSERT_NE(after.end(), edgeDisc);
  EXPECT_EQ((std::u16string{u'E', u'd', u'g', u'e', u' ', 0xD800, u' ', u'C', u'a', u's', u'e'}), edgeDisc->disc.artist);
  EXPECT_EQ(12 | 1, edgeDisc->disc.flags);  // bit 0: stored wide
  EXPECT_EQ(32767, edgeDisc->disc.shortValue);
  EXPECT_EQ(u"\u4EAC", edgeDisc->disc.tracks[0].text3);
  EXPECT_EQ(12 | 1, edgeDisc->disc.tracks[0].flags);
  // Bulk adding appends and sorts at the end: the same discs.
  std::string bulk = EmptyDb("bulk");
  ASSERT_EQ(0, RunTool({"add", bulk, "--appended"}, exported.out).status);
  ExpectSameDiscs(Canonical(before), Canonical(ParseLines(RunTool({"export", bulk}).out)));
  ExpectHealthy(bulk);
}

TEST_F(ToolTest, ExportsXmcdFilesThatImportBackTheSame) {
  std::string db = ExampleDb();
  std::string out = dir_.path() + "/xmcd";
  ToolResult r = RunTool({"export", db, "--xmcd", out});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("wrote 14 xmcd files under " + out + "\n", r.out);
  EXPECT_TRUE(fs::exists(out + "/rock/950a510a"));
  // A disc without a category goes where the services keep such discs: misc.
  EXPECT_TRUE(fs::exists(out + "/misc/19034503"));
  EXPECT_FALSE(fs::exists(out + "/other"));
  std::string copy = EmptyDb("copy");
  r = RunTool({"import", copy, out});
  EXPECT_EQ(0, r.status) << r.err;  // the mismatched DISCID warns again, but nothing is skipped
  // xmcd carries every field the import maps, so the discs come back whole; the disc that had
  // no category comes back as misc.
  std::vector<Listed> before = ParseLines(RunTool({"export", db}).out);
  for (Listed& l : before) {
    if (l.disc.code != 255) continue;
    l.disc.code = 6;
    for (auto& t : l.disc.tracks) t.code = 6;
  }
  ExpectSameDiscs(Canonical(before), Canonical(ParseLines(RunTool({"export", copy}).out)));
}

TEST_F(ToolTest, ExportIntoAFolderAgainWritesEachDiscToItsOwnFile) {
  std::string db = ExampleDb();
  std::string out = dir_.path() + "/xmcd";
  ASSERT_EQ(0, RunTool({"export", db, "--xmcd", out}).status);
  auto files = [&]() {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file()) names.insert(fs::relative(e.path(), out).string());
    }
    return names;
  };
  const std::set<std::string> first = files();
  ASSERT_EQ(14u, first.size());
  // Files that already hold their disc are not written again: their times stay as set here.
  // A year ago in whole seconds: a time every file system and a 32-bit time_t can hold.
  const fs::file_time_type longAgo = std::chrono::time_point_cast<std::chrono::seconds>(
      fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  for (const std::string& f : first) fs::last_write_time(out + "/" + f, longAgo);
  const std::string amber = out + "/rock/950a510a";
  const std::string original = ReadAll(amber);
  WriteAll(amber, original + "EXTD=changed by hand\n");
  fs::last_write_time(amber, longAgo);

  ToolResult r = RunTool({"export", db, "--xmcd", out, "--by", "title"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("wrote 0 xmcd files under " + out + ", 13 unchanged, 1 not written\n", r.out);
  EXPECT_EQ(amber + ": holds a different disc; not replaced (--force replaces it)\n", r.err);
  EXPECT_EQ(first, files());
  for (const std::string& f : first) EXPECT_EQ(longAgo, fs::last_write_time(out + "/" + f)) << f;
  EXPECT_EQ(original + "EXTD=changed by hand\n", ReadAll(amber));

  r = RunTool({"export", db, "--xmcd", out, "--force"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("wrote 1 xmcd files under " + out + ", 1 of them replaced, 13 unchanged\n", r.out);
  EXPECT_EQ(original, ReadAll(amber));
  EXPECT_EQ(first, files());
  ExpectOneLineError(RunTool({"export", db, "--force"}), 2, "--force goes with --xmcd");
}

TEST_F(ToolTest, GeneratedFilesAreDistinctDiscsThatImportCleanly) {
  std::string out = dir_.path() + "/generated";
  ToolResult r = RunTool({"generate", out, "1000"});
  ASSERT_EQ(0, r.status) << r.err;
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(8u, e.path().filename().string().size()) << e.path();  // named by the DISCID alone
  }
  EXPECT_EQ(1000, files);
  std::string db = EmptyDb("db");
  r = RunTool({"import", db, out});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("imported 1000 discs with ", r.out.substr(0, 25)) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("already present")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("mismatch")) << r.out;
  EXPECT_EQ("", r.err);
  // Generating into the same folder again with the same seed finds the same files; a file
  // that holds something else is not replaced.
  EXPECT_EQ(0, RunTool({"generate", out, "1000"}).status);
  const fs::path changed = fs::recursive_directory_iterator(out + "/rock")->path();
  WriteAll(changed.string(), ReadAll(changed.string()) + "EXTD=by hand\n");
  ExpectOneLineError(RunTool({"generate", out, "1000"}), 1,
                     changed.string() + ": holds a different disc; not replaced; generate into an empty folder");
  EXPECT_NE(std::string::npos, ReadAll(changed.string()).find("EXTD=by hand\n"));
  ToolResult help = RunTool({"--help"});
  EXPECT_NE(std::string::npos, help.out.find("\n  generate ")) << help.out;
}

TEST_F(ToolTest, AddReportsBadLinesAndAddsTheRest) {
  std::string db = EmptyDb("db");
  ToolResult r = RunTool({"add", db}, "{\"hashKey\":\"1\",\"title\":\"One\"}\n"
                                      "not json\n"
                                      "\n"
                                      "{\"hashKey\":\"2\",\"title\":\"T\xFFwo\"}\n"
                                      "{\"hashKey\":\"3\",\"title\":\"Three\",\"tracks\":[{\"title\":\"x\",\"text3\":\"\xE6\x9D\xB1\"}]}\n"
                                      // Numbers the tool never stores, so that check can tell them from damage.
                                      "{\"hashKey\":\"4\",\"code\":-65535}\n"
                                      "{\"hashKey\":\"5\",\"tracks\":[{},{\"value1\":-1}]}\n"
                                      "{\"hashKey\":\"6\",\"flags\":16}\n");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("added 2 discs, 5 lines skipped\n", r.out);
  EXPECT_NE(std::string::npos, r.err.find("skipped stdin:6: category code -65535 is not one of 0 to 10 or 255\n")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("skipped stdin:7: track 2: value1 -1 is negative\n")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("skipped stdin:8: flags 0x10 hold bits beyond 0 to 3 and 16 to 30\n")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("skipped stdin:2: column 1: invalid literal\n")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("skipped stdin:4: column 26: invalid UTF-8 in string\n")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("warning: stdin:5: track 1: text3 holds characters beyond U+00FF")) << r.err;
  std::vector<Listed> discs = List(db, {"--by", "title"});
  EXPECT_EQ((std::vector<std::string>{"One", "Three"}), Field(discs, true));
  EXPECT_EQ(u"?", discs[1].disc.tracks[0].text3);  // what a narrow track record keeps
  ExpectHealthy(db);
}

TEST_F(ToolTest, DeletesADiscWithItsTracks) {
  std::string db = ExampleDb();
  std::vector<Listed> amber = ParseLines(RunTool({"find", db, "--json", "--hash", "950a510a"}).out);
  ASSERT_EQ(1u, amber.size());
  const std::string id = std::to_string(amber[0].id);
  ToolResult r = RunTool({"delete", db, id});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("deleted disc " + id + " \"Amber Road\" with 10 tracks\n", r.out);
  EXPECT_EQ(13u, List(db).size());
  EXPECT_EQ(1, RunTool({"find", db, "--id", id}).status);
  EXPECT_EQ(1u, ParseLines(RunTool({"find", db, "--json", "--title", "Amber Road"}).out).size());
  ExpectHealthy(db);
  ToolResult stats = RunTool({"stats", db});
  ASSERT_EQ(0, stats.status) << stats.err;
  EXPECT_NE(std::string::npos, stats.out.find("discs           13 (13 live, 1 deleted;")) << stats.out;
  EXPECT_NE(std::string::npos, stats.out.find("tracks          90 (90 live, 10 deleted;")) << stats.out;
  ExpectOneLineError(RunTool({"delete", db, id}), 1, "no disc with id " + id);
}

TEST_F(ToolTest, SortPutsEqualPrefixesInKeyOrder) {
  std::string db = EmptyDb("db");
  // Sorted inserts keep equal six-unit prefixes in id order; sorting orders them by whole key.
  ASSERT_EQ(0, RunTool({"add", db}, "{\"hashKey\":\"1\",\"artist\":\"A\",\"title\":\"Yellowtail Two\"}\n"
                                    "{\"hashKey\":\"2\",\"artist\":\"A\",\"title\":\"Yellowtail\"}\n"
                                    "{\"hashKey\":\"3\",\"artist\":\"A\",\"title\":\"Yellowstone\"}\n").status);
  EXPECT_EQ((std::vector<std::string>{"Yellowtail Two", "Yellowtail", "Yellowstone"}), Field(List(db, {"--by", "title"}), true));
  ToolResult r = RunTool({"sort", db});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("sorted the indexes of 3 discs and 0 tracks\n", r.out);
  EXPECT_EQ((std::vector<std::string>{"Yellowstone", "Yellowtail", "Yellowtail Two"}), Field(List(db, {"--by", "title"}), true));
  ExpectHealthy(db);
  r = RunTool({"save", db});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("saved the indexes of 3 discs and 0 tracks\n", r.out);
  ExpectHealthy(db);
}

// Removes every index file and count list of db; returns how many there were.
int RemoveIndexFiles(const std::string& db) {
  int removed = 0;
  for (const auto& entry : fs::directory_iterator(db)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".IDX") == 0 || name.find("IDXL") != std::string::npos)) {
      fs::remove(entry.path());
      ++removed;
    }
  }
  return removed;
}

TEST_F(ToolTest, RepairRebuildsLostIndexFiles) {
  std::string db = ExampleDb();
  std::vector<Listed> expected = List(db, {"--by", "title"});
  ToolResult healthy = RunTool({"repair", db});
  EXPECT_EQ(0, healthy.status);
  EXPECT_NE(std::string::npos, healthy.out.find("healthy: 14 discs, 100 tracks; nothing to repair\n")) << healthy.out;

  ASSERT_EQ(770 + 514 + 2, RemoveIndexFiles(db));
  ExpectOneLineError(RunTool({"list", db}), 1, "'vexodb repair " + db + "' rebuilds it");

  ToolResult r = RunTool({"repair", db});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("records: 14 live and 0 deleted discs, 100 live and 0 deleted tracks")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("the records are sound: rebuilding the indexes and counts from them (ids stay)\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("after:  0 problems; 14 discs, 100 tracks\n")) << r.out;
  ExpectHealthy(db);
  // Repair inserts in sorted place, as the first import did: the same order comes back.
  std::vector<Listed> rebuilt = List(db, {"--by", "title"});
  ASSERT_EQ(expected.size(), rebuilt.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i].id, rebuilt[i].id);
}

// Little-endian bytes of a 32-bit field, as the files hold them.
std::string Le32(uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  return b;
}

// The 32-bit field at offset k of a file's bytes.
uint32_t FieldAt(const std::string& bytes, size_t k) {
  uint32_t v = 0;
  for (size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[k + i]);
  return v;
}

// A live narrow "TIEN" record of track 1 at frame 150 with this title, naming disc cdId: 69
// bytes and the title's.
std::string TrackRecord(const std::string& title, uint32_t cdId) {
  std::string record = "TIEN" + Le32(static_cast<uint32_t>(69 + title.size())) + std::string("\xE8\x03", 2) +
                       std::string(8, '\0') + Le32(0) + Le32(150) + Le32(1) + std::string(2, '\0') + Le32(255) + Le32(0) +
                       Le32(cdId) + Le32(static_cast<uint32_t>(title.size() + 1)) + title + std::string(1, '\0');
  for (int i = 0; i < 4; ++i) record += Le32(1) + std::string(1, '\0');
  return record;
}

TEST_F(ToolTest, RepairDeletesTheTracksOfAnAddCutShort) {
  std::string db = ExampleDb();
  // What a crash between storing a disc's tracks and its record leaves: a track record behind
  // the others naming a disc that was never written, and the crash marker in the header.
  const uint32_t missingDisc = static_cast<uint32_t>(fs::file_size(db + "/VECDB.DAT"));
  const std::string record = TrackRecord("Orphan", missingDisc);
  ASSERT_EQ(75u, record.size());
  std::string tracks = ReadAll(db + "/VETRKDB.DAT");
  const std::string orphanId = std::to_string(tracks.size());
  tracks.replace(12, 4, Le32(0xFFFFFFFFu));
  WriteAll(db + "/VETRKDB.DAT", tracks + record);
  ToolResult check = RunTool({"check", db});
  EXPECT_EQ("VETRKDB.DAT: not closed cleanly; run repair\ntrack " + orphanId + " \"Orphan\": names disc " +
                std::to_string(missingDisc) + ", which is not a live disc\n",
            check.out);

  ToolResult r = RunTool({"repair", db});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("deleted 1 tracks whose disc record is lost")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("after:  0 problems; 14 discs, 100 tracks\n")) << r.out;
  ExpectHealthy(db);
}

// Damage done on purpose to a copy of a healthy database, and the line check must print.
struct Damage {
  const char* name;
  void (*apply)(const std::string& db);
  std::vector<std::string> expected;  // each must be one of the printed lines
};

void PatchFile(const std::string& path, size_t offset, const std::string& bytes) {
  std::string data = ReadAll(path);
  ASSERT_LE(offset + bytes.size(), data.size());
  data.replace(offset, bytes.size(), bytes);
  WriteAll(path, data);
}

// The database the damage table works on: three discs, the first with two tracks.
std::string SmallDb(TempDir& dir, const std::string& name) {
  std::string db = dir.Sub(name);
  EXPECT_EQ(0, RunTool({"create", db}).status);
  EXPECT_EQ(0, RunTool({"add", db},
                       "{\"hashKey\":\"08025603\",\"artist\":\"Birchwood\",\"title\":\"Amber Road\",\"tracks\":["
                       "{\"title\":\"One\",\"artist\":\"Birchwood\"},{\"title\":\"Two\",\"artist\":\"Birchwood\"}]}\n"
                       "{\"hashKey\":\"0e02f903\",\"artist\":\"Birchwood\",\"title\":\"Yellowtail\"}\n"
                       "{\"hashKey\":\"3805b305\",\"artist\":\"\xE9\x9D\x92\xE6\x9C\xA8\",\"title\":\"\xE5\xA4\x9C\"}\n")
                   .status);
  return db;
}

// A damaged copy of the example database, what repair must name, and which disc (by id
// order, -1 for none) cannot be kept.
struct RepairCase {
  const char* name;
  // Damages db; discs are the listed discs in id order.
  void (*apply)(const std::string& db, const std::vector<Listed>& discs);
  int lostDisc;
  bool inPlace;             // rebuilt in place rather than salvaged on copies of the data files
  std::string named;        // a line repair prints about what it cannot keep
  const char* rebuilt;      // rebuilt in place: the count list of the one table rebuilt
};

// A disk that fills up: no file of the tool may grow beyond 8 KB.
void SmallDisk() {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = {8 * 1024, 8 * 1024};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Offset of a disc's first text (its title) in VECDB.DAT.
size_t TitleAt(const Listed& d) { return static_cast<size_t>(d.id) + 42 + 4 * d.disc.tracks.size() + 4; }

TEST_F(ToolTest, RepairKeepsEveryIntactRecord) {
  const RepairCase cases[] = {
      {"data file cut mid-record",
       [](const std::string& db, const std::vector<Listed>& discs) {
         std::string data = ReadAll(db + "/VECDB.DAT");
         data.resize(TitleAt(discs.back()) + 2);
         WriteAll(db + "/VECDB.DAT", data);
       },
       13, true, "deleted 3 tracks whose disc record is lost", "CDBIDXL.DAT"},
      {"garbage behind the last record",
       [](const std::string& db, const std::vector<Listed>&) {
         WriteAll(db + "/VETRKDB.DAT", ReadAll(db + "/VETRKDB.DAT") + "TIEN garbage");
       },
       -1, true, "not kept: the VETRKDB.DAT bytes from offset ", "TDBIDXL.DAT"},
      {"four bytes of a title zeroed",
       [](const std::string& db, const std::vector<Listed>& discs) {
         PatchFile(db + "/VECDB.DAT", TitleAt(discs[3]) + 1, std::string(4, '\0'));
       },
       3, false, "text 1 damaged (zero unit inside a text)", nullptr},
      {"four bytes of a text count changed",
       [](const std::string& db, const std::vector<Listed>& discs) {
         PatchFile(db + "/VECDB.DAT", TitleAt(discs[5]) - 4, "\xFF\xFF\xFF\x7F");
       },
       5, false, "text 1 runs past the end of the file", nullptr},
      {"category bytes changed",
       [](const std::string& db, const std::vector<Listed>& discs) {
         PatchFile(db + "/VECDB.DAT", static_cast<size_t>(discs[7].id) + 36, Le32(0xFFFF0001u));
       },
       7, false, "category code -65535 is not one of 0 to 10 or 255", nullptr},
      {"size field of a record in the middle changed",
       [](const std::string& db, const std::vector<Listed>& discs) {
         // The library's Repair would take this for a record cut short and cut the file there.
         PatchFile(db + "/VECDB.DAT", static_cast<size_t>(discs[6].id) + 4, Le32(0x7FFFFFFFu));
       },
       -1, false, "salvaged 14 discs with 100 tracks in place, every id kept", nullptr},
      {"index entry changed",
       [](const std::string& db, const std::vector<Listed>&) { PatchFile(db + "/CA42.IDX", 32, "\x01\x02\x03\x04"); },
       -1, true, "found: artist index files of the disc table disagree with the records", "CDBIDXL.DAT"},
  };
  TempDir work;
  const std::string healthy = ExampleDb();
  std::vector<Listed> byId = List(healthy, {"--by", "hash"});
  std::sort(byId.begin(), byId.end(), [](const Listed& a, const Listed& b) { return a.id < b.id; });
  ASSERT_EQ(14u, byId.size());
  ASSERT_EQ(3u, byId.back().disc.tracks.size()) << "the cases assume this layout";
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = work.path() + "/" + c.name;
    fs::copy(healthy, db);
    c.apply(db, byId);
    ToolResult damaged = RunTool({"check", db});
    EXPECT_EQ(1, damaged.status) << damaged.out;

    ToolResult r = RunTool({"repair", db});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find(c.named)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("after:  0 problems")) << r.out;
    ExpectHealthy(db);
    std::vector<Listed> expected;
    for (int i = 0; i < static_cast<int>(byId.size()); ++i) {
      if (i != c.lostDisc) expected.push_back(byId[static_cast<size_t>(i)]);
    }
    std::vector<Listed> after = List(db, {"--by", "hash"});
    ExpectSameDiscs(Canonical(expected), Canonical(after));
    // Either way every disc kept keeps its id.
    std::set<int> ids, kept;
    for (const Listed& l : expected) ids.insert(l.id);
    for (const Listed& l : after) kept.insert(l.id);
    EXPECT_EQ(ids, kept);
    if (!c.inPlace && c.lostDisc >= 0) {
      EXPECT_NE(std::string::npos, r.out.find("not kept: disc")) << r.out;
    }
    // Nothing of the old files is lost: they wait in the backup folder.
    std::vector<std::string> backups;
    for (const auto& e : fs::directory_iterator(db)) {
      if (e.is_directory() && e.path().filename().string().rfind("repair-backup-", 0) == 0) backups.push_back(e.path());
    }
    ASSERT_EQ(1u, backups.size());
    // Rebuilt in place, only the table with damage of its own is rebuilt.
    if (c.rebuilt != nullptr) {
      const std::string other = std::string(c.rebuilt) == "CDBIDXL.DAT" ? "TDBIDXL.DAT" : "CDBIDXL.DAT";
      EXPECT_TRUE(fs::exists(backups[0] + "/" + c.rebuilt));
      EXPECT_FALSE(fs::exists(backups[0] + "/" + other));
    }
    ToolResult again = RunTool({"repair", db});
    EXPECT_NE(std::string::npos, again.out.find("healthy: " + std::to_string(expected.size()) + " discs")) << again.out;
  }
}

TEST_F(ToolTest, ARepairThatCannotFinishLeavesTheOldFiles) {
  std::string db = ExampleDb();
  std::vector<Listed> discs = List(db, {"--by", "hash"});
  std::sort(discs.begin(), discs.end(), [](const Listed& a, const Listed& b) { return a.id < b.id; });
  PatchFile(db + "/VECDB.DAT", TitleAt(discs[3]) + 1, std::string(4, '\0'));
  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(db)) before[e.path().filename().string()] = ReadAll(e.path().string());
  // The copies of the data files outgrow the disk half way.
  ToolResult r = RunTool({"repair", db}, "", SmallDisk);
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.err.find("writing " + db + "/.repair-new/VETRKDB.DAT: File too large")) << r.err;
  std::map<std::string, std::string> after;
  for (const auto& e : fs::directory_iterator(db)) after[e.path().filename().string()] = ReadAll(e.path().string());
  EXPECT_TRUE(before == after) << "files changed, added or removed";
  ASSERT_EQ(0, RunTool({"repair", db}).status);
  EXPECT_EQ(13u, List(db).size());
}

TEST_F(ToolTest, RepairFinishesASwapThatACrashCutShort) {
  // What a crash in the middle of putting salvaged files in place leaves: some old files
  // already in the backup and their new ones in place, the rest still in the new folder.
  TempDir work;
  const std::string db = ExampleDb();
  const std::string salvaged = SmallDb(work, "salvaged");
  const std::string fresh = db + "/.repair-new", backup = db + "/repair-backup-1";
  fs::copy(salvaged, fresh);
  fs::create_directory(backup);
  WriteAll(fresh + "/READY", "repair-backup-1\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fresh)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i < names.size() / 2; ++i) {
    if (names[i] == "READY") continue;
    fs::rename(db + "/" + names[i], backup + "/" + names[i]);
    fs::rename(fresh + "/" + names[i], db + "/" + names[i]);
  }
  ToolResult r = RunTool({"repair", db});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(0u, r.out.find("finishing a repair that was interrupted")) << r.out;
  EXPECT_FALSE(fs::exists(fresh));
  ExpectHealthy(db);
  EXPECT_EQ(3u, List(db).size());
  size_t old = 0;
  for (const auto& e : fs::directory_iterator(backup)) old += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(770u + 514u + 4u, old);
}

// A progress callback that shows nothing and never cancels.
class QuietProgress : public IProgress {
 public:
  int OnProgress(int) override { return 1; }
};

TEST_F(ToolTest, FillerRecordsReadAsDeletedRecords) {
  using vexodb_cli::FillerRecord;
  using vexodb_cli::kDiscLayout;
  using vexodb_cli::kTrackLayout;
  const std::string empty = Le32(1) + std::string(1, '\0');
  const std::string head = std::string("\xE8\x03", 2) + std::string(8, '\0') + Le32(2);
  EXPECT_EQ("CDEN" + Le32(62) + head + Le32(0) + Le32(0) + Le32(0) + std::string(2, '\0') + Le32(255) +
                std::string(2, '\0') + empty + empty + empty + empty,
            FillerRecord(kDiscLayout, 62));
  EXPECT_EQ("TIEN" + Le32(72) + head + Le32(0) + Le32(0) + std::string(2, '\0') + Le32(255) + Le32(0) + Le32(0) +
                Le32(4) + std::string("   \0", 4) + empty + empty + empty + empty,
            FillerRecord(kTrackLayout, 72));

  // A stretch of any length from the shortest filler up is taken exactly, in fillers that
  // are each from the shortest to the longest.
  const uint64_t most = vexodb_cli::kMaxFillerLength;
  for (const vexodb_cli::TableLayout* layout : {&kDiscLayout, &kTrackLayout}) {
    const uint64_t least = vexodb_cli::MinFillerLength(*layout);
    for (uint64_t length : {least, least + 1, most, most + 1, most + least - 1, most + least, 3 * most + 5}) {
      SCOPED_TRACE(std::string(layout->label) + " " + std::to_string(length));
      uint64_t next = 0;
      vexodb_cli::SplitIntoFillers(*layout, length, [&](uint64_t offset, uint32_t n) {
        EXPECT_EQ(next, offset);
        EXPECT_GE(n, least);
        EXPECT_LE(n, most);
        next = offset + n;
      });
      EXPECT_EQ(length, next);
    }
  }

  // The library's Repair steps over fillers behind the records, indexes none of them, and
  // GetEntry reads each as a deleted record.
  const std::string db = SmallDb(dir_, "db");
  std::vector<int> discFillers, trackFillers;
  for (const auto& [file, layout, lengths, ids] :
       {std::make_tuple("/VECDB.DAT", &kDiscLayout, std::vector<uint32_t>{62, 63, 300}, &discFillers),
        std::make_tuple("/VETRKDB.DAT", &kTrackLayout, std::vector<uint32_t>{69, 1000}, &trackFillers)}) {
    std::string data = ReadAll(db + file);
    for (uint32_t length : lengths) {
      ids->push_back(static_cast<int>(data.size()));
      data += FillerRecord(*layout, length);
    }
    WriteAll(db + file, data);
  }
  ASSERT_EQ(770 + 514 + 2, RemoveIndexFiles(db));
  {
    vexodb_cli::Session s;
    QuietProgress quiet;
    ASSERT_EQ(0, s.discs()->Repair(db.c_str(), &quiet));
    ASSERT_EQ(0, s.tracks()->Repair(db.c_str(), &quiet));
    s.Open(db);
    EXPECT_EQ(3, s.discs()->GetCount());
    EXPECT_EQ(2, s.tracks()->GetCount());
    auto expectDeleted = [](auto* table, const std::vector<int>& fillers) {
      for (int id : fillers) {
        int code = -1;
        auto* e = table->GetEntry(id, &code);
        ASSERT_NE(nullptr, e) << id << " " << code;
        EXPECT_EQ(ENTRY_FLAG_DELETED, e->GetFlags());
        delete e;
      }
    };
    expectDeleted(s.discs(), discFillers);
    expectDeleted(s.tracks(), trackFillers);
    s.Close();
  }
  ExpectHealthy(db);
  EXPECT_EQ(3u, List(db).size());
}

// The discs at ids as the library reads them by id, with their tracks; an id that holds no
// live disc is left out.
std::map<int, DiscData> DiscsAt(const std::string& db, const std::vector<int>& ids) {
  vexodb_cli::Session s;
  s.Open(db);
  std::map<int, DiscData> found;
  for (int id : ids) {
    int code = 0;
    ICdEntry* e = s.discs()->GetEntry(id, &code);
    if (e == nullptr) continue;
    DiscData d = vexodb_cli::FromEntry(*e);
    delete e;
    if ((d.flags & ENTRY_FLAG_DELETED) == 0) found[id] = d;
  }
  s.Close();
  return found;
}

std::vector<int> TrackIds(const DiscData& d) {
  std::vector<int> ids;
  for (const vexodb_cli::TrackData& t : d.tracks) ids.push_back(t.id);
  return ids;
}

// Damage in the middle of a data file of a copy of the example database, which repair
// salvages on mended copies of the data files.
struct SalvageCase {
  const char* name;
  // Damages db; discs are its discs in id order, with their tracks.
  void (*apply)(const std::string& db, const std::vector<DiscData>& discs);
  std::vector<size_t> lost;        // the discs not kept, by id order
  int addedBack;                   // the disc added back under a new id (by id order), or -1
  std::vector<size_t> lostTracks;  // the tracks it loses, by track order
  std::string named;               // a line repair prints about what it cannot keep
};

void FillFile(const std::string& path, size_t from, size_t to, char byte) {
  PatchFile(path, from, std::string(to - from, byte));
}

TEST_F(ToolTest, SalvageKeepsTheIdsOfIntactRecords) {
  // Disc 4 has four tracks of about 95 bytes each.
  const SalvageCase cases[] = {
      {"four bytes of a track title zeroed",
       [](const std::string& db, const std::vector<DiscData>& discs) {
         PatchFile(db + "/VETRKDB.DAT", static_cast<size_t>(discs[4].tracks[2].id) + 44 + 4 + 1, std::string(4, '\0'));
       },
       {}, 4, {2}, ", track 7507: text 1 damaged (zero unit inside a text)"},
      {"a number of a track that the tool never writes",
       [](const std::string& db, const std::vector<DiscData>& discs) {
         // Marked deleted, the record would still hold it: a filler takes its place.
         PatchFile(db + "/VETRKDB.DAT", static_cast<size_t>(discs[4].tracks[3].id) + 22, Le32(0xFFFFFFFFu));
       },
       {}, 4, {3}, ", track 7603 \"Fog Horn Ballad\": value1 -1 is negative"},
      {"damaged stretch shorter than a record",
       [](const std::string& db, const std::vector<DiscData>& discs) {
         // Ten bytes of garbage where a track record began, then a record in the bytes left of
         // it: too short for a filler, the stretch takes in that record.
         const size_t at = static_cast<size_t>(discs[4].tracks[1].id);
         const size_t length = static_cast<size_t>(discs[4].tracks[2].id) - at;
         ASSERT_GE(length, 10u + 69u + 1u);
         PatchFile(db + "/VETRKDB.DAT", at,
                   "garbage!!!" + TrackRecord(std::string(length - 10 - 69, 'I'), static_cast<uint32_t>(discs[4].id)));
       },
       {}, 4, {1}, ": overwritten to fill the damaged bytes in front of it"},
      {"garbage in the middle of the track file",
       [](const std::string& db, const std::vector<DiscData>& discs) {
         FillFile(db + "/VETRKDB.DAT", static_cast<size_t>(discs[4].tracks[1].id) + 50,
                  static_cast<size_t>(discs[4].tracks[2].id) + 30, 'G');
       },
       {}, 4, {1, 2}, "not kept: track record at 7412: text 1 damaged"},
      {"garbage in the middle of the disc file",
       [](const std::string& db, const std::vector<DiscData>& discs) {
         FillFile(db + "/VECDB.DAT", static_cast<size_t>(discs[9].id) + 42 + 4 * discs[9].tracks.size() + 4 + 1,
                  static_cast<size_t>(discs[10].id) + 30, 'G');
       },
       {9, 10}, -1, {}, "not kept: disc record at 3425: text 1 damaged"},
      {"garbage in the disc file, and the track file cut inside its last record",
       [](const std::string& db, const std::vector<DiscData>& discs) {
         // The tracks of the lost discs are marked deleted by the walk over the sound track
         // file, which also cuts off the torn last track of the last disc.
         FillFile(db + "/VECDB.DAT", static_cast<size_t>(discs[9].id) + 42 + 4 * discs[9].tracks.size() + 4 + 1,
                  static_cast<size_t>(discs[10].id) + 30, 'G');
         fs::resize_file(db + "/VETRKDB.DAT", static_cast<size_t>(discs[13].tracks.back().id) + 50);
       },
       {9, 10}, 13, {2}, "cut short by the end of the file"},
  };
  TempDir work;
  const std::string healthy = ExampleDb();
  std::vector<int> ids;
  for (const Listed& l : List(healthy)) ids.push_back(l.id);
  std::sort(ids.begin(), ids.end());
  const std::map<int, DiscData> stored = DiscsAt(healthy, ids);
  std::vector<DiscData> discs;
  for (const auto& [id, d] : stored) discs.push_back(d);
  ASSERT_EQ(14u, discs.size());
  ASSERT_EQ(4u, discs[4].tracks.size()) << "the cases assume this layout";
  ASSERT_EQ(7507, discs[4].tracks[2].id);
  ASSERT_EQ(3425, discs[9].id);
  ASSERT_EQ(3u, discs[13].tracks.size());
  for (const SalvageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = work.path() + "/" + c.name;
    fs::copy(healthy, db);
    c.apply(db, discs);
    EXPECT_EQ(1, RunTool({"check", db}).status);

    ToolResult r = RunTool({"repair", db});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find(c.named)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("after:  0 problems")) << r.out;
    ExpectHealthy(db);

    // Every intact disc is where it was, with the same tracks under the same ids.
    const std::map<int, DiscData> after = DiscsAt(db, ids);
    for (size_t i = 0; i < discs.size(); ++i) {
      SCOPED_TRACE("disc " + std::to_string(discs[i].id));
      const bool gone = std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end() || static_cast<int>(i) == c.addedBack;
      ASSERT_EQ(gone ? 0u : 1u, after.count(discs[i].id));
      if (gone) continue;
      ExpectSameDisc(discs[i], after.at(discs[i].id));
      EXPECT_EQ(TrackIds(discs[i]), TrackIds(after.at(discs[i].id)));
    }
    // The disc that lost tracks is added back with the others, under the id ids.txt names.
    std::vector<Listed> listed = List(db);
    EXPECT_EQ(discs.size() - c.lost.size(), listed.size());
    std::string backup;
    for (const auto& e : fs::directory_iterator(db)) {
      if (e.path().filename().string().rfind("repair-backup-", 0) == 0) backup = e.path().string();
    }
    const std::string idMap = ReadAll(backup + "/ids.txt");
    EXPECT_EQ(0u, idMap.find("# old id, new id of each disc and track added back")) << idMap;
    if (c.addedBack < 0) {
      EXPECT_NE(std::string::npos, r.out.find("in place, every id kept\n")) << r.out;
      EXPECT_EQ(std::string::npos, idMap.find("\ndisc ")) << idMap;
      continue;
    }
    DiscData expected = discs[static_cast<size_t>(c.addedBack)];
    for (auto k = c.lostTracks.rbegin(); k != c.lostTracks.rend(); ++k) {
      expected.tracks.erase(expected.tracks.begin() + static_cast<std::ptrdiff_t>(*k));
    }
    auto back = std::find_if(listed.begin(), listed.end(), [&](const Listed& l) { return stored.count(l.id) == 0; });
    ASSERT_NE(listed.end(), back);
    ExpectSameDisc(expected, back->disc);
    EXPECT_NE(std::string::npos, idMap.find("\ndisc " + std::to_string(expected.id) + " " + std::to_string(back->id) + "\n"))
        << idMap;
    const DiscData readBack = DiscsAt(db, {back->id}).at(back->id);
    for (size_t k = 0; k < expected.tracks.size(); ++k) {
      EXPECT_NE(std::string::npos, idMap.find("track " + std::to_string(expected.tracks[k].id) + " " +
                                              std::to_string(readBack.tracks[k].id) + "\n"))
          << idMap;
    }
    EXPECT_NE(std::string::npos, r.out.find("and added back 1 discs with " + std::to_string(expected.tracks.size()) +
                                            " tracks: " + std::to_string(1 + expected.tracks.size()) + " ids changed"))
        << r.out;
  }
}

TEST_F(ToolTest, CheckReportsEachKindOfDamage) {
  // Disc 2062 is "Amber Road", 89 bytes with its two track ids, so the second disc starts at
  // 2151; the third, wide, ends the file at 2304.
  const Damage damages[] = {
      {"index entry removed",
       [](const std::string& db) {
         // CT41.IDX holds the one title beginning with A: drop its entry.
         std::string path = db + "/CT41.IDX";
         std::string data = ReadAll(path);
         WriteAll(path, data.substr(0, 12) + Le32(0) + data.substr(16, 16));
       },
       {"disc 2062 \"Amber Road\": missing from the title index (expected in CT41.IDX)",
        "CDBIDXL.DAT: count 1 for CT41.IDX, which holds 0 entries",
        "title index files of the disc table hold 2 entries, the header count is 3"}},
      {"count list changed",
       [](const std::string& db) { PatchFile(db + "/CDBIDXL.DAT", 4 * 0x42, Le32(5)); },
       {"CDBIDXL.DAT: count 5 for CA42.IDX, which holds 2 entries"}},
      {"record flag flipped",
       [](const std::string& db) { PatchFile(db + "/VECDB.DAT", 2062 + 18, Le32(2)); },
       {"VECDB.DAT: header count 3, but 2 live records",
        "CT41.IDX entry 0 (id 2062): points at deleted disc 2062 \"Amber Road\"",
        "deleted disc 2062 \"Amber Road\": its track 2064 \"One\" is still live"}},
      {"bytes behind the last record",
       [](const std::string& db) {
         std::string path = db + "/VECDB.DAT";
         WriteAll(path, ReadAll(path) + "garbage");
       },
       {"VECDB.DAT: 7 bytes at offset 2304 behind the last record are not a record"}},
      {"not closed cleanly",
       [](const std::string& db) { PatchFile(db + "/VETRKDB.DAT", 12, Le32(0xFFFFFFFFu)); },
       {"VETRKDB.DAT: not closed cleanly; run repair"}},
      {"track names another disc",
       [](const std::string& db) { PatchFile(db + "/VETRKDB.DAT", 2064 + 40, Le32(2151)); },
       {"disc 2062 \"Amber Road\": lists track 2064 \"One\", which names disc 2151",
        "track 2064 \"One\": its disc 2151 does not list it"}},
      {"numbers the tool never writes",
       [](const std::string& db) {
         PatchFile(db + "/VECDB.DAT", 2062 + 36, Le32(0xFFFF0001u));
         PatchFile(db + "/VETRKDB.DAT", 2064 + 36, Le32(7));
         PatchFile(db + "/VETRKDB.DAT", 2064 + 10, "\x01");
         PatchFile(db + "/VETRKDB.DAT", 11, "\x01");
         PatchFile(db + "/CT41.IDX", 8, "\xE9\x03");
       },
       {"VECDB.DAT record at 2062: category code -65535 is not one of 0 to 10 or 255",
        "VETRKDB.DAT: reserved header bytes are not zero", "CT41.IDX: version 1001, the library writes 1000",
        "VETRKDB.DAT record at 2064: value3 7 is not 0, which the library writes",
        "VETRKDB.DAT record at 2064: reserved bytes 10 to 17 are not zero"}},
      {"damaged record whose size field passes the next",
       [](const std::string& db) {
         // The disc at 2062 claims the disc behind it too, so a scan steps over that one.
         const std::string path = db + "/VECDB.DAT";
         const std::string data = ReadAll(path);
         const uint32_t own = FieldAt(data, 2062 + 4);
         PatchFile(path, 2062 + 4, Le32(own + FieldAt(data, 2062 + own + 4)));
         PatchFile(path, 2062 + 8, std::string(2, '\0'));
       },
       {"VECDB.DAT record at 2062: version 0 below 1000; 170 bytes up to the next record at 2232 cannot be kept"}},
      {"index entry out of order",
       [](const std::string& db) {
         // Both Birchwood discs share CA42.IDX: give the first entry a prefix that sorts last.
         PatchFile(db + "/CA42.IDX", 32, "Bz");
       },
       {"CA42.IDX entry 1 (id 2151): out of order, \"Birchw\" after \"Bzrchw\"",
        "CA42.IDX entry 0 (id 2062): prefix \"Bzrchw\" does not match the artist \"Birchwood\" of disc 2062 \"Amber Road\""}},
  };
  TempDir work;
  std::string healthy = SmallDb(work, "healthy");
  ExpectHealthy(healthy);
  ASSERT_EQ(2304u, fs::file_size(healthy + "/VECDB.DAT")) << "the offsets below assume this layout";
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::string db = work.path() + "/" + d.name;
    fs::copy(healthy, db);
    d.apply(db);
    ToolResult r = RunTool({"check", db});
    EXPECT_EQ(1, r.status) << r.out;
    for (const std::string& line : d.expected) {
      EXPECT_NE(std::string::npos, ("\n" + r.out).find("\n" + line + "\n")) << "missing: " << line << "\nin:\n" << r.out;
    }
    EXPECT_EQ("", r.err);
    // Faults are named a slice of records at a time; slices of one record find the same.
    vexodb_cli::CheckOptions sliced;
    sliced.sliceRecords = 1;
    std::vector<std::string> lines, slicedLines = vexodb_cli::CheckDatabase(db, sliced).problems;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::sort(slicedLines.begin(), slicedLines.end());
    EXPECT_EQ(lines, slicedLines);
    // Without naming each fault (repair's way), the same tables and the same kinds of fault
    // are found: what repair decides from the report does not change. The links are judged
    // whole only where a damaged record sends repair to a salvage, which judges each itself.
    vexodb_cli::CheckOptions coarse;
    coarse.nameEachFault = false;
    const vexodb_cli::IntegrityReport named = vexodb_cli::CheckDatabase(db);
    const vexodb_cli::IntegrityReport unnamed = vexodb_cli::CheckDatabase(db, coarse);
    EXPECT_FALSE(unnamed.ok());
    for (auto table : {&vexodb_cli::IntegrityReport::discs, &vexodb_cli::IntegrityReport::tracks}) {
      EXPECT_EQ((named.*table).problems > 0, (unnamed.*table).problems > 0);
      EXPECT_EQ((named.*table).recordsSound, (unnamed.*table).recordsSound);
    }
    if (named.discs.recordsSound && named.tracks.recordsSound) {
      EXPECT_EQ(named.linksSound, unnamed.linksSound);
      EXPECT_EQ(named.orphanTracks, unnamed.orphanTracks);
    } else {
      EXPECT_LE(unnamed.linksSound, named.linksSound);
    }
    // The records scanned in stretches and read again in steps, a thread each, give the same
    // report line for line, wherever the stretches begin and however the faults are sliced.
    for (size_t slice : {size_t{1}, size_t{1} << 20}) {
      vexodb_cli::CheckOptions whole;
      whole.sliceRecords = slice;
      const vexodb_cli::IntegrityReport one = vexodb_cli::CheckDatabase(db, whole);
      for (size_t threads : {2, 3, 5, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, slices of " + std::to_string(slice));
        vexodb_cli::CheckOptions split = whole;
        split.scanThreads = threads;
        split.stepRecords = 1;
        const vexodb_cli::IntegrityReport many = vexodb_cli::CheckDatabase(db, split);
        EXPECT_EQ(one.problems, many.problems);
        EXPECT_EQ(one.problemCount, many.problemCount);
        EXPECT_EQ(one.orphanTracks, many.orphanTracks);
        EXPECT_EQ(one.linksSound, many.linksSound);
        for (auto table : {&vexodb_cli::IntegrityReport::discs, &vexodb_cli::IntegrityReport::tracks}) {
          const vexodb_cli::TableSummary &a = one.*table, &b = many.*table;
          EXPECT_EQ(std::make_tuple(a.liveRecords, a.deletedRecords, a.recordsSound, a.tornTail, a.tornAt, a.problems),
                    std::make_tuple(b.liveRecords, b.deletedRecords, b.recordsSound, b.tornTail, b.tornAt, b.problems));
        }
      }
    }
  }
}

// The two tables are checked side by side; what the report keeps does not show it: the disc
// table's problems come first, and a limit keeps the first of them all.
TEST_F(ToolTest, CheckKeepsTheFirstProblemsInTableOrderWhateverTheLimit) {
  TempDir work;
  const std::string db = SmallDb(work, "damaged");
  PatchFile(db + "/VETRKDB.DAT", 2064 + 36, Le32(7));
  PatchFile(db + "/CT41.IDX", 8, "\xE9\x03");
  PatchFile(db + "/VECDB.DAT", 2062 + 36, Le32(0xFFFF0001u));
  const vexodb_cli::IntegrityReport all = vexodb_cli::CheckDatabase(db);
  ASSERT_EQ(3u, all.problems.size());
  EXPECT_NE(std::string::npos, all.problems[0].find("VECDB.DAT record at 2062")) << all.problems[0];
  EXPECT_NE(std::string::npos, all.problems[1].find("CT41.IDX")) << all.problems[1];
  EXPECT_NE(std::string::npos, all.problems[2].find("VETRKDB.DAT record at 2064")) << all.problems[2];
  EXPECT_EQ(2u, all.discs.problems);
  EXPECT_EQ(1u, all.tracks.problems);
  for (size_t limit = 1; limit <= all.problems.size(); ++limit) {
    vexodb_cli::CheckOptions options;
    options.maxProblems = limit;
    const vexodb_cli::IntegrityReport kept = vexodb_cli::CheckDatabase(db, options);
    EXPECT_EQ(all.problemCount, kept.problemCount);
    EXPECT_EQ(std::vector<std::string>(all.problems.begin(), all.problems.begin() + static_cast<long>(limit)), kept.problems);
  }
}

// A data file is scanned in stretches, a thread each, and its records are read again for
// naming faults in steps, a thread each. Wherever the stretches begin, and whether or not a
// damaged record before one runs into it, the report is that of one thread.
TEST_F(ToolTest, CheckInStretchesReportsWhatOneScanDoes) {
  const std::string folder = dir_.path() + "/generated";
  ASSERT_EQ(0, RunTool({"generate", folder, "100", "--seed", "5"}).status);
  const std::string healthy = EmptyDb("healthy");
  ASSERT_EQ(0, RunTool({"import", healthy, folder}).status);
  struct Case {
    const char* name;
    void (*apply)(std::string* tracks);
  };
  const Case cases[] = {
      {"every fifth record claims the one behind it",
       [](std::string* tracks) {
         std::vector<size_t> starts;
         for (size_t pos = 2064; pos + 8 <= tracks->size(); pos += FieldAt(*tracks, pos + 4)) starts.push_back(pos);
         for (size_t k = 0; k + 1 < starts.size(); k += 5) {
           tracks->replace(starts[k] + 4, 4, Le32(static_cast<uint32_t>(starts[k + 1] - starts[k] + FieldAt(*tracks, starts[k + 1] + 4))));
           tracks->replace(starts[k] + 8, 2, std::string(2, '\0'));
         }
       }},
      {"garbage in the middle", [](std::string* tracks) { tracks->replace(tracks->size() / 2, 300, 300, '\xA5'); }},
      {"a long run of garbage", [](std::string* tracks) { tracks->insert(tracks->size() - 5000, 70000, 'Z'); }},
      {"garbage to the end", [](std::string* tracks) { tracks->replace(tracks->size() / 3, std::string::npos, 100, 'x'); }},
      {"cut inside the last record", [](std::string* tracks) { tracks->resize(tracks->size() - 5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = dir_.path() + "/" + c.name;
    fs::copy(healthy, db);
    std::string tracks = ReadAll(db + "/VETRKDB.DAT");
    c.apply(&tracks);
    WriteAll(db + "/VETRKDB.DAT", tracks);
    vexodb_cli::CheckOptions whole;
    whole.sliceRecords = 7;
    const vexodb_cli::IntegrityReport one = vexodb_cli::CheckDatabase(db, whole);
    EXPECT_FALSE(one.tracks.recordsSound && !one.tracks.tornTail);
    for (size_t threads = 2; threads <= 12; ++threads) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      vexodb_cli::CheckOptions split = whole;
      split.scanThreads = threads;
      split.stepRecords = threads % 3 + 1;
      const vexodb_cli::IntegrityReport many = vexodb_cli::CheckDatabase(db, split);
      EXPECT_EQ(one.problems, many.problems);
      EXPECT_EQ(one.problemCount, many.problemCount);
      EXPECT_EQ(one.orphanTracks, many.orphanTracks);
      const vexodb_cli::TableSummary &a = one.tracks, &b = many.tracks;
      EXPECT_EQ(std::make_tuple(a.liveRecords, a.deletedRecords, a.recordsSound, a.tornTail, a.tornAt),
                std::make_tuple(b.liveRecords, b.deletedRecords, b.recordsSound, b.tornTail, b.tornAt));
    }
  }
}

TEST_F(ToolTest, CreateMakesMissingDirectoriesAndEmptyResultsSaySo) {
  const std::string db = dir_.path() + "/new/nested/db";
  ToolResult r = RunTool({"create", db});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("created an empty database in " + db + "\n", r.out);
  ExpectHealthy(db);
  // Nothing to show is no failure, but it is said, once, on standard error.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", db}, {"list", db, "--json"}, {"list", db, "--by", "title", "--initial", "Q"}, {"export", db}}) {
    r = RunTool(args);
    EXPECT_EQ(0, r.status) << args[0];
    EXPECT_EQ("", r.out) << args[0];
    EXPECT_EQ("no discs\n", r.err) << args[0];
  }
  // A file where a folder must go: refused in one line.
  WriteAll(dir_.path() + "/file", "x");
  ExpectOneLineError(RunTool({"create", dir_.path() + "/file/db"}), 1, "cannot create the directory");
}

TEST_F(ToolTest, RefusesBadUseAndMissingDatabasesInOneLine) {
  std::string empty = dir_.Sub("empty");
  ExpectOneLineError(RunTool({"list", empty}), 1, "no database here (make one with 'vexodb create");
  ExpectOneLineError(RunTool({"list", dir_.path() + "/nowhere"}), 1, "no such directory");
  ExpectOneLineError(RunTool({"frobnicate"}), 2, "unknown command 'frobnicate'");
  ExpectOneLineError(RunTool({"list"}), 2, "missing DIR");
  ExpectOneLineError(RunTool({"list", empty, "--bogus"}), 2, "unknown option '--bogus'");
  ExpectOneLineError(RunTool({"list", empty, "--by"}), 2, "option '--by' needs a value");
  ExpectOneLineError(RunTool({"list", empty, "--by", "year"}), 2, "order 'year' is not artist, title or hash");
  ExpectOneLineError(RunTool({"import", empty}), 2, "missing DIR and at least one PATH");
  std::string db = EmptyDb("db");
  ExpectOneLineError(RunTool({"create", db}), 1, "already holds a database");
  ExpectOneLineError(RunTool({"import", db, dir_.path() + "/nothing"}), 1, "no such file or directory");
  ExpectOneLineError(RunTool({"check", dir_.path() + "/nowhere"}), 1, "no such directory");
  ToolResult check = RunTool({"check", empty});
  EXPECT_EQ(1, check.status);
  EXPECT_EQ("VECDB.DAT: missing or unreadable\nVETRKDB.DAT: missing or unreadable\n", check.out);

  ToolResult help = RunTool({"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("  lookup   find a disc from its table of contents\n"));
  for (const char* command : {"create", "stats", "import", "add", "export", "list", "find", "show", "lookup", "delete",
                              "sort", "save", "repair", "check", "generate"}) {
    ToolResult r = RunTool({command, "--help"});
    EXPECT_EQ(0, r.status) << command;
    EXPECT_EQ(0u, r.out.find(std::string("usage: vexodb ") + command)) << r.out;
  }
}

TEST_F(ToolTest, ADatabaseInUseIsNeverCalledDamaged) {
  std::string db = ExampleDb();
  const std::string before = ReadAll(db + "/VECDB.DAT");
  {
    // A running import, as another process: the library holds every file, and the first add
    // has put the crash marker into the header.
    vexodb_cli::Session running;
    running.Open(db);
    DiscData disc;
    disc.title = u"Live";
    int id = 0;
    ASSERT_EQ(0, vexodb_cli::AddDisc(running.discs(), disc, false, &id));
    for (const char* command : {"check", "repair", "list", "stats"}) {
      SCOPED_TRACE(command);
      ToolResult r = RunTool({command, db});
      ExpectOneLineError(r, 1, "in use by another process (VECDB.DAT is locked)");
      EXPECT_EQ(std::string::npos, r.err.find("repair " + db)) << r.err;
      EXPECT_EQ(std::string::npos, r.out.find("closed cleanly")) << r.out;
    }
    EXPECT_FALSE(fs::exists(db + "/.repair-new"));
  }
  ExpectHealthy(db);
  EXPECT_EQ(15u, List(db).size());
  // The records stored before are untouched: only the header count and the new disc differ.
  const std::string after = ReadAll(db + "/VECDB.DAT");
  EXPECT_EQ(before.substr(14), after.substr(14, before.size() - 14));
}

// Runs the tool as a user who may read the database but not write it: "nobody" when the tests
// run as root (who may write anything), else the files are made read-only.
void AsNobody() {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
}

// Whether "nobody" may run the tool on path (false when the build lies in a private folder).
bool NobodyReaches(const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    AsNobody();
    ::_exit(::access(VEXODB_TOOL, X_OK) == 0 && ::access(path.c_str(), R_OK | X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(ToolTest, AReadOnlyDatabaseSaysWhyItCannotBeOpened) {
  std::string db = ExampleDb();
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  if (::geteuid() == 0 && !NobodyReaches(db)) GTEST_SKIP() << "the user nobody cannot reach the built tool";
  for (const auto& e : fs::directory_iterator(db)) {
    fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", db}, {"find", db, "--title", "Amber Road"}, {"stats", db}, {"export", db}, {"repair", db}}) {
    SCOPED_TRACE(args[0]);
    ToolResult r = RunTool(args, "", AsNobody);
    ExpectOneLineError(r, 1, "VECDB.DAT: Permission denied");
    EXPECT_EQ(std::string::npos, r.err.find("damaged")) << r.err;
  }
  // Reading is all check does.
  ToolResult check = RunTool({"check", db}, "", AsNobody);
  EXPECT_EQ("ok\n", check.out) << check.err;
}

TEST_F(ToolTest, AnImportStoppedByAFullDiskSaysWhatWentIn) {
  std::string db = EmptyDb("db");
  ToolResult r = RunTool({"import", db, kExamples}, "", SmallDisk);
  EXPECT_EQ(1, r.status);
  ASSERT_NE(std::string::npos, r.err.find("failed with VDB_ERR_WRITE (-6)")) << r.err;
  const size_t in = r.err.find(" discs went in before it; it and the ");
  ASSERT_NE(std::string::npos, in) << r.err;
  const int imported = std::atoi(r.err.c_str() + r.err.rfind(' ', in - 1) + 1);
  EXPECT_GT(imported, 0) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(" files behind it were not imported\n")) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("imported " + std::to_string(imported) + " discs")) << r.out;
  // Every disc it counted is there, and the database is whole.
  ExpectHealthy(db);
  EXPECT_EQ(static_cast<size_t>(imported), List(db).size());
}

// Runs the tool with standard error on a terminal (a new pseudo-terminal) and returns what it
// drew there; standard output goes nowhere. The bar appears at once instead of after a moment.
std::string DrawnOnTerminal(const std::vector<std::string>& args) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no terminal";
  const std::string slave = ::ptsname(master);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int terminal = ::open(slave.c_str(), O_RDWR);
    int nothing = ::open("/dev/null", O_RDWR);
    if (terminal < 0 || nothing < 0) ::_exit(127);
    ::dup2(nothing, 0);
    ::dup2(nothing, 1);
    ::dup2(terminal, 2);
    ::setenv("VEXODB_PROGRESS_DELAY_MS", "0", 1);
    ExecTool(args);
  }
  std::string drawn;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
    if (n > 0) drawn.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return drawn;
}

TEST_F(ToolTest, LongWorkDrawsAProgressBarOnATerminalOnly) {
  std::string db = ExampleDb();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"check", db}, {"import", db, kExamples}, {"repair", db, "--force"}}) {
    SCOPED_TRACE(args[0]);
    const std::string drawn = DrawnOnTerminal(args);
    // The share done, how much of how much, the rate and the time left; then the line is cleared.
    EXPECT_NE(std::string::npos, drawn.find("%  ")) << drawn;
    EXPECT_NE(std::string::npos, drawn.find(" of ")) << drawn;
    EXPECT_NE(std::string::npos, drawn.find("/s  ")) << drawn;
    EXPECT_NE(std::string::npos, drawn.find(" left")) << drawn;
    EXPECT_NE(std::string::npos, drawn.rfind("\r\033[K")) << drawn;
    std::vector<std::string> quiet = args;
    quiet.push_back("--quiet");
    EXPECT_EQ(std::string::npos, DrawnOnTerminal(quiet).find("\033[K"));
  }
}

TEST_F(ToolTest, NeverCrashesOnDamagedFiles) {
  // Truncations and overwritten bytes in every kind of file: each command ends with a status
  // (no signal, no sanitizer report) and a failing one says why in one line.
  TempDir work;
  std::string healthy = SmallDb(work, "healthy");
  struct Cut {
    const char* file;
    size_t keep;      // bytes kept, or
    size_t at;        // where 8 bytes of 0xFF are written when keep is 0
  } cuts[] = {
      {"VECDB.DAT", 2100, 0}, {"VECDB.DAT", 0, 2062 + 4}, {"VECDB.DAT", 0, 2062 + 40}, {"VECDB.DAT", 0, 2062 + 42},
      {"VECDB.DAT", 10, 0},   {"VETRKDB.DAT", 2100, 0},   {"VETRKDB.DAT", 0, 2064 + 44}, {"CT41.IDX", 20, 0},
      {"CT41.IDX", 0, 12},    {"CH56.IDX", 0, 10},        {"CDBIDXL.DAT", 100, 0},       {"CAUC.IDX", 0, 32},
  };
  int n = 0;
  for (const Cut& c : cuts) {
    std::string db = work.path() + "/d" + std::to_string(n++);
    fs::copy(healthy, db);
    std::string path = db + "/" + c.file;
    std::string data = ReadAll(path);
    if (c.keep > 0) data.resize(c.keep);
    else data.replace(c.at, 8, std::string(8, '\xFF'));
    WriteAll(path, data);
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.keep) + " " + std::to_string(c.at));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"check", db}, {"list", db, "--by", "title", "--tracks"}, {"stats", db},
                                               {"find", db, "--title", "Amber Road"}, {"show", db, "2062"},
                                               {"export", db}}) {
      ToolResult r = RunTool(args);
      EXPECT_LT(r.status, 128) << args[0] << ": " << r.err;
      EXPECT_EQ(std::string::npos, r.err.find("Sanitizer")) << args[0] << ": " << r.err;
      if (r.status != 0 && args[0] != "check" && args[0] != "find") {
        EXPECT_EQ(1u, r.ErrLines().size()) << args[0] << ": " << r.err;
      }
    }
  }
}

}  // namespace
}  // namespace vexodb_test

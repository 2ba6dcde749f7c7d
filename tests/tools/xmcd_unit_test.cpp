// Disc ids from tables of contents (worked by hand below), and the xmcd reader and writer.
#include <gtest/gtest.h>

#include <random>

#include "disc_expect.h"
#include "disc_id.h"
#include "xmcd.h"

namespace vexodb_cli {
namespace {

TEST(DiscId, MatchesWorkedExamples) {
  struct Case {
    std::vector<int> starts;
    int leadOut;
    uint32_t id;
  } cases[] = {
      // Starts at 2 s, 200 s and 400 s: digit sums 2 + 2 + 4 = 8; 600 s - 2 s = 598 = 0x256.
      {{150, 15000, 30000}, 45000, 0x08025603},
      // One track of an hour: n = 2; 3602 s - 2 s = 3600 = 0xE10.
      {{150}, 150 + 75 * 3600, 0x020E1001},
      // Frames that are not whole seconds round down: 182 -> 2 s, 13782 -> 183 s (sum 12),
      // 28000 -> 373 s (sum 13), lead-out 40000 -> 533 s; n = 27 = 0x1B, t = 531 = 0x213.
      {{182, 13782, 28000}, 40000, 0x1B021303},
      // n past 255: 9999 s ... 69999 s have digit sums 36 to 42, together 273, mod 255 = 18;
      // t = 70100 s - 9999 s = 60101 = 0xEAC5.
      {{9999 * 75, 19999 * 75, 29999 * 75, 39999 * 75, 49999 * 75, 59999 * 75, 69999 * 75}, 70100 * 75, 0x12EAC507},
  };
  for (const Case& c : cases) {
    uint32_t id = 0;
    std::string error;
    ASSERT_TRUE(DiscIdFromToc(c.starts, c.leadOut, &id, &error)) << error;
    EXPECT_EQ(c.id, id) << std::hex << id;
    // An xmcd header gives the lead-out as the disc length in seconds.
    ASSERT_TRUE(DiscIdFromLength(c.starts, c.leadOut / 75, &id, &error)) << error;
    EXPECT_EQ(c.id, id) << std::hex << id;
  }
}

TEST(DiscId, RefusesTablesOfContentsNoDiscHas) {
  struct Case {
    std::vector<int> starts;
    int leadOut;
  } cases[] = {
      {{}, 1000},
      {{150, 150}, 1000},
      {{150, 100}, 1000},
      {{-1}, 1000},
      {{150, 9000}, 9000},
      {std::vector<int>(100, 0), 1000},
  };
  for (const Case& c : cases) {
    uint32_t id = 0;
    std::string error;
    EXPECT_FALSE(DiscIdFromToc(c.starts, c.leadOut, &id, &error));
    EXPECT_FALSE(error.empty());
  }
}

// A disc of three tracks whose DISCID agrees with its header (the first worked example).
const char* const kGoodFile =
    "# xmcd\n"
    "#\n"
    "# Track frame offsets:\n"
    "#\t150\n"
    "#       15000\n"
    "#\t30000\n"
    "#\n"
    "# Disc length: 600 seconds\n"
    "#\n"
    "# Revision: 3\n"
    "DISCID=08025603\n"
    "DTITLE=Birchwood / Am\n"
    "DTITLE=ber Road\n"
    "DYEAR=1999\n"
    "DGENRE=Rock\n"
    "TTITLE0=Amber Road\n"
    "TTITLE1=Slow Train / North\n"
    "TTITLE2=Copper\n"
    "TTITLE2= Skies\n"
    "EXTD=Line one\\nLine two\\t\\\\ end\n"
    "EXTD= continued\n"
    "EXTT0=Single edit\n"
    "EXTT1=\n"
    "EXTT2=\n"
    "PLAYORDER=\n";

TEST(Xmcd, MapsEveryFieldOntoTheDisc) {
  XmcdDisc x;
  XmcdProblem problem;
  ASSERT_TRUE(ParseXmcd(kGoodFile, 9, &x, &problem)) << problem.line << ": " << problem.reason;
  const DiscData& d = x.disc;
  EXPECT_EQ(0x08025603u, d.hashKey);
  EXPECT_EQ(u"Birchwood", d.artist);
  EXPECT_EQ(u"Amber Road", d.title);
  EXPECT_EQ(1999, d.value1);
  EXPECT_EQ(600, d.value2);
  EXPECT_EQ(u"Rock", d.text1);
  EXPECT_EQ(u"Line one\nLine two\t\\ end continued", d.text2);
  EXPECT_EQ(9, d.code);
  EXPECT_EQ(3, d.shortValue);
  EXPECT_EQ(0, d.flags);
  EXPECT_TRUE(x.idChecked);
  EXPECT_TRUE(x.warnings.empty());
  ASSERT_EQ(3u, d.tracks.size());
  const int starts[] = {150, 15000, 30000};
  const short lengths[] = {198, 200, 200};  // (15000-150)/75, (30000-15000)/75, (600*75-30000)/75
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(starts[i], d.tracks[i].value1);
    EXPECT_EQ(i + 1, d.tracks[i].value2);
    EXPECT_EQ(lengths[i], d.tracks[i].shortValue);
    EXPECT_EQ(9, d.tracks[i].code);
    EXPECT_EQ(u"Birchwood", d.tracks[i].artist);
  }
  // Not a compilation: a " / " inside one track title stays part of the title.
  EXPECT_EQ(u"Slow Train / North", d.tracks[1].title);
  EXPECT_EQ(u"Copper Skies", d.tracks[2].title);
  EXPECT_EQ(u"Single edit", d.tracks[0].text1);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  return text.replace(at, from.size(), to);
}

TEST(Xmcd, CompilationTracksCarryTheirOwnArtists) {
  std::string text = Replace(kGoodFile, "DTITLE=Birchwood / Am\nDTITLE=ber Road", "DTITLE=Various / Roadside Radio");
  text = Replace(text, "TTITLE0=Amber Road", "TTITLE0=Zo\xC3\xAB Marchand / Derni\xC3\xA8re Sortie");
  XmcdDisc x;
  XmcdProblem problem;
  ASSERT_TRUE(ParseXmcd(text, 6, &x, &problem)) << problem.reason;
  EXPECT_EQ(kFlagCompilation, x.disc.flags);
  EXPECT_EQ(u"Zo\u00EB Marchand", x.disc.tracks[0].artist);
  EXPECT_EQ(u"Derni\u00E8re Sortie", x.disc.tracks[0].title);
  EXPECT_EQ(u"Slow Train", x.disc.tracks[1].artist);
  EXPECT_EQ(u"Various", x.disc.tracks[2].artist);  // no separator: the disc's artist
  EXPECT_EQ(u"Copper Skies", x.disc.tracks[2].title);
}

TEST(Xmcd, ReadsLatin1WhenTheFileIsNotUtf8) {
  std::string text = Replace(kGoodFile, "DTITLE=Birchwood / Am\nDTITLE=ber Road", "DTITLE=\xC9mile / Caf\xE9 \x80");
  XmcdDisc x;
  XmcdProblem problem;
  ASSERT_TRUE(ParseXmcd(text, 1, &x, &problem)) << problem.reason;
  EXPECT_EQ(u"\u00C9mile", x.disc.artist);
  EXPECT_EQ(u"Caf\u00E9 \u20AC", x.disc.title);
}

TEST(Xmcd, WithoutSeparatorArtistAndTitleAreTheSame) {
  std::string text = Replace(kGoodFile, "DTITLE=Birchwood / Am\nDTITLE=ber Road", "DTITLE=Meadow Songs");
  XmcdDisc x;
  XmcdProblem problem;
  ASSERT_TRUE(ParseXmcd(text, 255, &x, &problem)) << problem.reason;
  EXPECT_EQ(u"Meadow Songs", x.disc.artist);
  EXPECT_EQ(u"Meadow Songs", x.disc.title);
}

TEST(Xmcd, DisagreeingDiscIdIsAWarningAndAFlag) {
  XmcdDisc x;
  XmcdProblem problem;
  ASSERT_TRUE(ParseXmcd(Replace(kGoodFile, "DISCID=08025603", "DISCID=12345678"), 9, &x, &problem));
  EXPECT_EQ(kFlagIdMismatch, x.disc.flags & kFlagIdMismatch);
  ASSERT_EQ(1u, x.warnings.size());
  EXPECT_EQ(11, x.warnings[0].line);
  EXPECT_EQ("DISCID 12345678 disagrees with the table of contents, which gives 08025603", x.warnings[0].reason);
  // A list of ids agrees when it holds the computed one; the first stays the hash key.
  ASSERT_TRUE(ParseXmcd(Replace(kGoodFile, "DISCID=08025603", "DISCID=12345678,08025603"), 9, &x, &problem));
  EXPECT_EQ(0, x.disc.flags & kFlagIdMismatch);
  EXPECT_EQ(0x12345678u, x.disc.hashKey);
}

TEST(Xmcd, UnusableFilesNameTheLineAndTheReason) {
  struct Case {
    std::string from, to;
    int line;
    const char* reason;
  } cases[] = {
      {"# xmcd\n", "xmcd\n", 1, "not an xmcd file (the first line is not '# xmcd')"},
      {"DYEAR=1999\n", "DYEAR 1999\n", 14, "expected KEY=value"},
      {"DISCID=08025603", "DISCID=8025603", 11, "DISCID '8025603' is not 8 hexadecimal digits"},
      {"DISCID=08025603\n", "", 0, "no DISCID"},
      {"DTITLE=Birchwood / Am\nDTITLE=ber Road\n", "", 0, "no DTITLE"},
      {"DYEAR=1999", "DYEAR=late nineties", 14, "DYEAR 'late nineties' is not a year"},
      {"TTITLE2=Copper\n", "TTITLEx=Copper\n", 18, "bad track number in key TTITLEx"},
      {"TTITLE2=Copper\n", "TTITLE99=Copper\n", 18, "key TTITLE99 is track 100, beyond the 99 tracks of a CD"},
      {"EXTT2=\n", "EXTT3=\n", 0, "4 tracks but 3 frame offsets"},
      {"# Disc length: 600 seconds", "# Disc length: many seconds", 8, "disc length is not a number"},
      // Lengths and offsets no CD can have (28633116 s once overflowed the frame count).
      {"# Disc length: 600 seconds", "# Disc length: 28633116 seconds", 8,
       "disc length 28633116 seconds is not what a CD holds (1 to 6000)"},
      {"# Disc length: 600 seconds", "# Disc length: 99999999999999999999 seconds", 8,
       "disc length 99999999999999999999 seconds is not what a CD holds (1 to 6000)"},
      {"# Disc length: 600 seconds", "# Disc length: 0 seconds", 8,
       "disc length 0 seconds is not what a CD holds (1 to 6000)"},
      {"#\t30000\n", "#\t450000\n", 6, "track frame offset 450000 is beyond what a CD holds (at most 449999, 99:59:74)"},
      {"#\t30000\n", "#\t4294967296\n", 6,
       "track frame offset 4294967296 is beyond what a CD holds (at most 449999, 99:59:74)"},
      {"DGENRE=Rock", std::string("DGENRE=Ro\0ck", 12), 15, "binary data (NUL byte)"},
  };
  for (const Case& c : cases) {
    XmcdDisc x;
    XmcdProblem problem;
    EXPECT_FALSE(ParseXmcd(Replace(kGoodFile, c.from, c.to), 9, &x, &problem)) << c.reason;
    EXPECT_EQ(c.line, problem.line) << c.reason;
    EXPECT_EQ(c.reason, problem.reason);
  }
}

TEST(Xmcd, WrittenFilesReadBackTheSame) {
  DiscData d;
  d.hashKey = 0x08025603;
  d.artist = u"Various";
  d.title = u"Back\\slash\tand \u6771\u4EAC";
  d.text1 = u"Rock";
  // Longer than one line, with escapes and wide characters where lines are cut.
  for (int i = 0; i < 40; ++i) d.text2 += u"\u00E9\u6771\\n\n";
  d.value1 = 1999;
  d.value2 = 600;
  d.code = 9;
  const int starts[] = {150, 15000, 30000};
  for (int i = 0; i < 3; ++i) {
    TrackData t;
    t.title = u"Track " + std::u16string(1, static_cast<char16_t>(u'1' + i));
    t.artist = i == 1 ? u"Guest" : u"Various";
    t.text1 = i == 0 ? std::u16string(300, u'x') : u"";
    t.value1 = starts[i];
    d.tracks.push_back(t);
  }
  std::string text = FormatXmcd(d);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    EXPECT_LE(end - start, 256u) << text.substr(start, 40);
    start = end + 1;
  }
  XmcdDisc x;
  XmcdProblem problem;
  ASSERT_TRUE(ParseXmcd(text, 9, &x, &problem)) << problem.line << ": " << problem.reason;
  EXPECT_TRUE(x.warnings.empty());
  EXPECT_EQ(d.hashKey, x.disc.hashKey);
  EXPECT_EQ(d.artist, x.disc.artist);
  EXPECT_EQ(d.title, x.disc.title);
  EXPECT_EQ(d.text1, x.disc.text1);
  EXPECT_EQ(d.text2, x.disc.text2);
  EXPECT_EQ(d.value1, x.disc.value1);
  EXPECT_EQ(d.value2, x.disc.value2);
  ASSERT_EQ(3u, x.disc.tracks.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.tracks[i].title, x.disc.tracks[i].title);
    EXPECT_EQ(d.tracks[i].artist, x.disc.tracks[i].artist);
    EXPECT_EQ(d.tracks[i].text1, x.disc.tracks[i].text1);
    EXPECT_EQ(d.tracks[i].value1, x.disc.tracks[i].value1);
  }
}

// The disc that reading back FormatXmcd(disc) gives.
DiscData ReadBack(const DiscData& disc) {
  XmcdDisc x;
  XmcdProblem problem;
  EXPECT_TRUE(ParseXmcd(FormatXmcd(disc), disc.code, &x, &problem)) << problem.line << ": " << problem.reason << "\n"
                                                                     << FormatXmcd(disc);
  return x.disc;
}

TEST(Xmcd, TextsThatOnceChangedOnTheWayComeBackExactly) {
  // A disc as an import leaves it: tracks by the disc's artist, lengths from the header.
  auto disc = [](const std::u16string& artist, const std::u16string& title) {
    DiscData d;
    d.hashKey = 0x08025603;
    d.artist = artist;
    d.title = title;
    d.value2 = 600;
    d.code = 9;
    d.shortValue = 3;
    const int starts[] = {150, 15000, 30000};
    const short lengths[] = {198, 200, 200};
    for (int i = 0; i < 3; ++i) {
      TrackData t;
      t.title = u"Track";
      t.artist = artist;
      t.value1 = starts[i];
      t.value2 = i + 1;
      t.shortValue = lengths[i];
      t.code = 9;
      d.tracks.push_back(t);
    }
    return d;
  };
  struct Case {
    const char* what;
    DiscData disc;
  } cases[] = {
      {"no title", disc(u"Solo", u"")},
      {"no artist", disc(u"", u"Untitled")},
      {"neither", disc(u"", u"")},
      {"one text for both", disc(u"Meadow Songs", u"Meadow Songs")},
      {"slashes", disc(u"AC/DC", u"/ Back / in Black /")},
      {"carriage returns", disc(u"Car\rriage", u"Re\rturn")},
  };
  cases[5].disc.text2 = u"one\rtwo\r\nthree\r";
  cases[5].disc.tracks[0].text1 = u"\r";
  cases[5].disc.tracks[1].title = u"mid\rdle";
  // A carriage return at the very end of a full line, and one just behind it.
  cases[5].disc.tracks[2].text1 = std::u16string(250, u'x') + u"\r\r" + std::u16string(300, u'y') + u"\r";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSameDisc(c.disc, ReadBack(c.disc));
  }
  // A compilation whose tracks are partly by the disc's artist, one without a title.
  DiscData various = disc(u"Birchwood", u"Friends");
  various.flags = kFlagCompilation;
  various.tracks[1].artist = u"Guest";
  various.tracks[2].title = u"";
  ExpectSameDisc(various, ReadBack(various));

  // Files whose header leaves things out, or whose DISCID agrees only through a later id.
  for (const auto& change : std::vector<std::pair<std::string, std::string>>{
           {"DISCID=08025603", "DISCID=12345678,08025603"},
           {"DISCID=08025603", "DISCID=12345678"},
           {"# Disc length: 600 seconds\n", ""},
           {"#\t150\n#       15000\n#\t30000\n", ""},
           {"#\t150\n#       15000\n#\t30000\n", "#\t0\n#\t0\n#\t0\n"}}) {
    SCOPED_TRACE(change.second);
    XmcdDisc x;
    XmcdProblem problem;
    ASSERT_TRUE(ParseXmcd(Replace(kGoodFile, change.first, change.second), 9, &x, &problem)) << problem.reason;
    ExpectSameDisc(x.disc, ReadBack(x.disc));
  }
}

// Awkward texts, drawn from pieces that the format treats specially.
std::u16string AwkwardText(std::mt19937& rng) {
  static const char16_t* const kPieces[] = {u" / ", u"/", u" ", u"\t", u"\r", u"\n", u"\\", u"\\n", u"=", u"#",
                                            u"Various", u"x", u"\u00E9", u"\u6771", u"\U0001F600", u"\u20AC",
                                            u"\u0081", u"\uFEFF", u"DTITLE=", u"TTITLE1="};
  std::u16string text;
  const int pieces = static_cast<int>(rng() % 8);
  for (int i = 0; i < pieces; ++i) text += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
  if (rng() % 10 == 0) text += std::u16string(200 + rng() % 400, static_cast<char16_t>(u"a\r\\\u00E9"[rng() % 4]));
  return text;
}

TEST(Xmcd, EveryDiscReadFromAFileIsWrittenAndReadBackTheSame) {
  // Random discs, some as no import could give them, are written; what a reader accepts of
  // that is a disc the tool holds, and it must survive another write and read unchanged.
  std::mt19937 rng(20261231);
  int accepted = 0;
  for (int round = 0; round < 400; ++round) {
    DiscData d;
    d.hashKey = rng();
    d.code = static_cast<int>(rng() % 11);
    d.artist = AwkwardText(rng);
    d.title = AwkwardText(rng);
    d.text1 = AwkwardText(rng);
    d.text2 = AwkwardText(rng);
    d.value1 = rng() % 3 == 0 ? 0 : static_cast<int>(1900 + rng() % 200);
    d.value2 = rng() % 4 == 0 ? 0 : static_cast<int>(1 + rng() % kMaxCdSeconds);
    d.flags = static_cast<int>(rng() % 16) & ~3;
    const int tracks = rng() % 10 == 0 ? 99 : static_cast<int>(1 + rng() % 12);
    const bool noOffsets = rng() % 5 == 0;
    int frame = static_cast<int>(rng() % 300);
    for (int i = 0; i < tracks; ++i) {
      TrackData t;
      t.title = AwkwardText(rng);
      t.artist = rng() % 3 == 0 ? AwkwardText(rng) : d.artist;
      t.text1 = AwkwardText(rng);
      t.value1 = noOffsets ? 0 : frame;
      frame += static_cast<int>(rng() % 4000);
      d.tracks.push_back(t);
    }
    if (rng() % 3 == 0 && !noOffsets) {  // a DISCID that agrees with the header
      std::string why;
      std::vector<int> starts;
      for (const TrackData& t : d.tracks) starts.push_back(t.value1);
      DiscIdFromLength(starts, d.value2, &d.hashKey, &why);
    }
    XmcdDisc first;
    XmcdProblem problem;
    if (!ParseXmcd(FormatXmcd(d), d.code, &first, &problem)) continue;
    ++accepted;
    SCOPED_TRACE(FormatXmcd(first.disc));
    ExpectSameDisc(first.disc, ReadBack(first.disc));
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_GT(accepted, 200);  // the generator must not drift into files nobody accepts
}

}  // namespace
}  // namespace vexodb_cli

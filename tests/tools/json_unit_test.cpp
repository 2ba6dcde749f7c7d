// The JSON reader and writer, and discs as JSON lines.
#include <gtest/gtest.h>

#include <climits>

#include "disc_json.h"
#include "json.h"

namespace vexodb_cli {
namespace {

// Checks the JSON reader and writer on their own first, then the conversion of a disc to and from
// one line of JSON. Parse serves the tests whose text must be valid: a failed parse is recorded as
// a non-fatal failure with its message and column, and the test carries on with whatever the value
// then holds. Tests of bad input call the reading functions directly, because they need the error
// itself. Most cases sit in tables, so each failure prints the input it came from, and SampleDisc
// supplies the disc for the round trip.
JsonValue Parse(const std::string& text) {
  JsonValue v;
  std::string error;
  size_t column = 0;
  EXPECT_TRUE(ParseJson(text, &v, &error, &column)) << text << ": " << error << " at " << column;
  return v;
}

TEST(Json, ReadsNestedValuesAndEscapes) {
  JsonValue v = Parse(" {\"a\": [1, -2, true, false, null], \"s\": \"x\\\"\\\\\\/\\n\\t\\u00e9\\u6771\", \"o\": {}} ");
  ASSERT_EQ(JsonValue::kObject, v.kind);
  const JsonValue* a = v.Find("a");
  ASSERT_NE(nullptr, a);
  ASSERT_EQ(5u, a->items.size());
  EXPECT_EQ(-2, a->items[1].integer);
  EXPECT_TRUE(a->items[2].boolean);
  EXPECT_EQ(JsonValue::kNull, a->items[4].kind);
  EXPECT_EQ(u"x\"\\/\n\t\u00E9\u6771", v.Find("s")->text);
  EXPECT_EQ(nullptr, v.Find("missing"));
}

// Text is held as UTF-16, so U+1D11E takes two units: less 0x10000 it leaves 0xD11E, whose upper
// ten bits give 0xD834 and lower ten 0xDD1E. The pair of escapes and the four raw UTF-8 bytes must
// end as the same two units.
TEST(Json, KeepsSurrogatesAsEscapedAndRawUtf8AsDecoded) {
  EXPECT_EQ((std::u16string{0xD800}), Parse("\"\\ud800\"").text);                   // unpaired, kept
  EXPECT_EQ((std::u16string{0xD834, 0xDD1E}), Parse("\"\\ud834\\udd1e\"").text);    // a pair of escapes
  EXPECT_EQ((std::u16string{0xD834, 0xDD1E}), Parse("\"\xF0\x9D\x84\x9E\"").text);  // raw UTF-8
}

// Every case is a valid number, so the kind stays kNumber even where no integer can be given.
// 9223372036854775808 is one more than LLONG_MAX, and 1e3 is whole in value but written with an
// exponent; neither counts as integral.
TEST(Json, NumbersAreIntegralOnlyWhenPlainAndInRange) {
  struct Case {
    const char* text;
    bool integral;
    long long value;
  } cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"9223372036854775807", true, LLONG_MAX},
      {"-9223372036854775808", true, LLONG_MIN},
      {"9223372036854775808", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {"-12", true, -12},
  };
  for (const Case& c : cases) {
    JsonValue v = Parse(c.text);
    EXPECT_EQ(JsonValue::kNumber, v.kind) << c.text;
    EXPECT_EQ(c.integral, v.integral) << c.text;
    // The integer is compared only where the case promises one.
    if (c.integral) {
      EXPECT_EQ(c.value, v.integer) << c.text;
    }
  }
}

// Columns count from 1. Text that ends too soon is reported one past its end ("{" gives 2), while
// a bad number or word is reported where it starts ("01" and "tru" give 1). The last case nests
// 100 arrays and fails at the 34th bracket, so 33 levels are accepted.
TEST(Json, RejectsMalformedTextWithTheColumn) {
  struct Case {
    std::string text;
    size_t column;
  } cases[] = {
      {"{", 2},
      {"[1,]", 4},
      {"{\"a\":}", 6},
      {"{\"a\" 1}", 6},
      {"\"\\x\"", 3},
      {"01", 1},
      {"\"a\x01\"", 3},
      {"\"ab\xFF\"", 4},
      {"\"unterminated", 14},
      {"{} x", 4},
      {"tru", 1},
      {"\"\\u12G4\"", 4},
      {std::string(100, '[') + std::string(100, ']'), 34},
  };
  for (const Case& c : cases) {
    JsonValue v;
    std::string error;
    size_t column = 0;
    EXPECT_FALSE(ParseJson(c.text, &v, &error, &column)) << c.text;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(c.column, column) << c.text << ": " << error;
  }
}

// The last text holds only unpaired surrogates: 0xD800 is followed by a letter, and 0xDC00 before
// 0xDBFF is a low half ahead of a high one. They must come back as they were, neither replaced nor
// joined.
TEST(Json, WrittenStringsReadBackUnchanged) {
  const std::u16string texts[] = {
      u"",
      u"plain",
      u"quote \" backslash \\ slash /",
      std::u16string{u'\x01', u'\x1F', u'\n', u'\r', u'\t', u'\b', u'\f'},
      u"\u00E9\u0416\u6771\U0001D11E",
      std::u16string{u'a', 0xD800, u'b', 0xDC00, 0xDBFF},
  };
  for (const std::u16string& t : texts) {
    std::string json;
    AppendJsonString(t, &json);
    EXPECT_EQ(t, Parse(json).text) << json;
  }
  // The exact output is pinned as well: a lone surrogate has no valid UTF-8 form, so it must leave
  // as an escape, as the control character does.
  std::string json;
  AppendJsonString(std::u16string{0xD800, u'\x01'}, &json);
  EXPECT_EQ("\"\\ud800\\u0001\"", json);
}

// Numbers sit at the ends of their types, and the strings carry quotes, a newline, non-Latin
// characters and an unpaired surrogate. The track's texts all differ, so two fields swapped on the
// way would show.
DiscData SampleDisc() {
  DiscData d;
  d.id = 2062;
  d.hashKey = 0xFFFFFFFFu;
  d.artist = u"Zo\u00EB \"Z\" Marchand";
  d.title = u"Ch\u00E2teau \u6771\u4EAC";
  d.text1 = u"Folk";
  d.text2 = std::u16string{u'l', u'\n', 0xDC00};
  d.value1 = INT_MIN;
  d.value2 = INT_MAX;
  d.flags = 0x7FFFFFFC;
  d.shortValue = SHRT_MIN;
  d.code = 0;
  TrackData t;
  t.title = u"Le Quai";
  t.artist = u"Zo\u00EB";
  t.text1 = u"e1";
  t.text2 = u"e2";
  t.text3 = u"e3";
  t.value1 = 150;
  t.value2 = 1;
  t.flags = 4;
  t.shortValue = SHRT_MAX;
  t.code = 255;
  d.tracks.push_back(t);
  return d;
}

TEST(DiscJson, EveryFieldSurvivesTheRoundTrip) {
  DiscData d = SampleDisc();
  std::string line = DiscToJson(d, true);
  // text2 holds a newline, which must be escaped or the disc would spread over two lines.
  EXPECT_EQ(std::string::npos, line.find('\n'));
  DiscData back;
  std::string error;
  ASSERT_TRUE(DiscFromJson(line, &back, &error)) << error;
  EXPECT_EQ(0, back.id);  // ids belong to the database
  EXPECT_EQ(d.hashKey, back.hashKey);
  EXPECT_EQ(d.artist, back.artist);
  EXPECT_EQ(d.title, back.title);
  EXPECT_EQ(d.text1, back.text1);
  EXPECT_EQ(d.text2, back.text2);
  EXPECT_EQ(d.value1, back.value1);
  EXPECT_EQ(d.value2, back.value2);
  EXPECT_EQ(d.flags, back.flags);
  EXPECT_EQ(d.shortValue, back.shortValue);
  EXPECT_EQ(d.code, back.code);
  ASSERT_EQ(1u, back.tracks.size());
  const TrackData& t = back.tracks[0];
  EXPECT_EQ(u"Le Quai", t.title);
  EXPECT_EQ(u"Zo\u00EB", t.artist);
  EXPECT_EQ(u"e1", t.text1);
  EXPECT_EQ(u"e2", t.text2);
  EXPECT_EQ(u"e3", t.text3);
  EXPECT_EQ(150, t.value1);
  EXPECT_EQ(1, t.value2);
  EXPECT_EQ(4, t.flags);
  EXPECT_EQ(SHRT_MAX, t.shortValue);
  EXPECT_EQ(255, t.code);
  // Written again, the disc must give the same bytes after the first comma; the part before it is
  // left out because the id was 2062 and is now 0.
  EXPECT_EQ(line.substr(line.find(',')), DiscToJson(back, true).substr(DiscToJson(back, true).find(',')));
}

// Messages are compared whole. Numeric cases lie just outside the range, such as 32768 for a short
// and 4294967296 for 32 unsigned bits, and tracks are numbered from 1 in the messages.
TEST(DiscJson, RejectsWhatTheLibraryCannotStore) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"[]", "a disc must be a JSON object"},
      {"{\"title\":\"x\"}", "no \"hashKey\""},
      {"{\"hashKey\":\"123456789\"}", "\"hashKey\" must be 1 to 8 hexadecimal digits"},
      {"{\"hashKey\":\"12g4\"}", "\"hashKey\" must be 1 to 8 hexadecimal digits"},
      {"{\"hashKey\":4294967296}", "\"hashKey\" must be an integer from 0 to 4294967295"},
      {"{\"hashKey\":1,\"shortValue\":32768}", "\"shortValue\" must be an integer from -32768 to 32767"},
      {"{\"hashKey\":1,\"value1\":1.5}", "\"value1\" must be an integer from -2147483648 to 2147483647"},
      {"{\"hashKey\":1,\"title\":7}", "\"title\" must be a string"},
      {"{\"hashKey\":1,\"titel\":\"x\"}", "unknown member \"titel\""},
      {"{\"hashKey\":1,\"tracks\":{}}", "\"tracks\" must be an array"},
      {"{\"hashKey\":1,\"tracks\":[{\"title\":\"a\"},3]}", "track 2 must be an object"},
      {"{\"hashKey\":1,\"tracks\":[{\"code\":\"x\"}]}", "track 1: \"code\" must be an integer from -2147483648 to 2147483647"},
      {"{\"hashKey\":1", "column 13: expected ',' or '}'"},
  };
  for (const Case& c : cases) {
    DiscData d;
    std::string error;
    EXPECT_FALSE(DiscFromJson(c.line, &d, &error)) << c.line;
    EXPECT_EQ(c.error, error) << c.line;
  }
  DiscData d;
  std::string error;
  EXPECT_FALSE(DiscFromJson("{\"hashKey\":\"0x0\"}", &d, &error));
  // Members that belong to the database are accepted, unlike the misspelt "titel" above, so a line
  // the tool wrote can be read again.
  ASSERT_TRUE(DiscFromJson("{\"hashKey\":\"abc\",\"id\":5,\"tracks\":[{\"id\":1,\"cdId\":2,\"value3\":3}]}", &d, &error)) << error;
  EXPECT_EQ(0xABCu, d.hashKey);
  EXPECT_EQ(255, d.code);  // the library's default for a disc that names no category
}

}  // namespace
}  // namespace vexodb_cli

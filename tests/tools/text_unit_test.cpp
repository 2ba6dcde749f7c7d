// UTF-8 <-> UTF-16 at the tool's edges, the single-byte fallbacks, display widths, and the
// key rules (bucket, prefix) the integrity check and the lookups share.
#include <gtest/gtest.h>

#include <cstring>

#include "keys.h"
#include "utf.h"

namespace vexodb_cli {
namespace {

TEST(Utf8ToUtf16, DecodesEveryLengthOfSequence) {
  struct Case {
    const char* utf8;
    std::u16string units;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},                  // é, two bytes
      {"\xD0\x96", u"\u0416"},                  // Ж
      {"\xE2\x82\xAC", u"\u20AC"},              // €, three bytes
      {"\xE6\x9D\xB1", u"\u6771"},              // 東
      {"\xEF\xBF\xBF", u"\uFFFF"},              // highest BMP unit
      {"\xF0\x9D\x84\x9E", u"\U0001D11E"},      // 𝄞, four bytes: a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},      // highest code point
  };
  for (const Case& c : cases) {
    std::u16string out;
    size_t bad = 99;
    ASSERT_TRUE(Utf8ToUtf16(c.utf8, &out, &bad)) << c.utf8;
    EXPECT_EQ(c.units, out) << c.utf8;
    EXPECT_EQ(c.utf8, Utf16ToUtf8(out));
  }
}

TEST(Utf8ToUtf16, RejectsMalformedInputAndNamesTheByte) {
  struct Case {
    std::string bytes;
    size_t offset;
  } cases[] = {
      {"\x80", 0},                  // continuation byte without a lead
      {"ab\xFF", 2},                // never valid
      {"a\xC3", 1},                 // cut off at the end
      {"\xE2\x82", 0},              // cut off three-byte sequence
      {"\xC3(", 0},                 // lead followed by a non-continuation
      {"\xC0\xAF", 0},              // overlong '/'
      {"\xE0\x80\xAF", 0},          // overlong, three bytes
      {"\xF0\x80\x80\xAF", 0},      // overlong, four bytes
      {"\xED\xA0\x80", 0},          // an encoded surrogate
      {"\xF4\x90\x80\x80", 0},      // beyond U+10FFFF
      {std::string("ok\xE6\x9D\xB1\xE6\x9D", 7), 5},
  };
  for (const Case& c : cases) {
    std::u16string out = u"unchanged";
    size_t bad = 99;
    EXPECT_FALSE(Utf8ToUtf16(c.bytes, &out, &bad)) << testing::PrintToString(c.bytes);
    EXPECT_EQ(c.offset, bad) << testing::PrintToString(c.bytes);
    EXPECT_EQ(u"unchanged", out);
    EXPECT_FALSE(IsValidUtf8(c.bytes));
  }
}

TEST(Utf16ToUtf8, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ("a" + fffd + "b", Utf16ToUtf8(std::u16string{u'a', 0xD800, u'b'}));
  EXPECT_EQ(fffd, Utf16ToUtf8(std::u16string{0xDC00}));
  EXPECT_EQ("x" + fffd, Utf16ToUtf8(std::u16string{u'x', 0xDBFF}));  // high surrogate at the end
  EXPECT_EQ(fffd + fffd, Utf16ToUtf8(std::u16string{0xDC00, 0xD800}));  // pair in the wrong order
  EXPECT_EQ("\xF0\x9F\x8E\xB5", Utf16ToUtf8(std::u16string{0xD83C, 0xDFB5}));
  EXPECT_TRUE(IsValidUtf8(Utf16ToUtf8(std::u16string{0xD800, 0xD800, 0xDC00, 0xDC00})));
}

TEST(Utf16ToUtf8, EveryCodePointSurvivesTheRoundTrip) {
  for (char32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x10000 ? 1 : 0x3FF)) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::u16string units;
    if (cp < 0x10000) {
      units.push_back(static_cast<char16_t>(cp));
    } else {
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
    std::u16string back;
    ASSERT_TRUE(Utf8ToUtf16(Utf16ToUtf8(units), &back, nullptr)) << static_cast<unsigned>(cp);
    ASSERT_EQ(units, back) << static_cast<unsigned>(cp);
  }
}

TEST(SingleByteText, Latin1WithWindows1252InTheControlRange) {
  EXPECT_EQ(u"Caf\u00E9", Latin1ToUtf16("Caf\xE9"));
  EXPECT_EQ(u"\u20AC\u201C\u201D", Latin1ToUtf16("\x80\x93\x94"));
  EXPECT_EQ(std::u16string(1, u'\u0081'), Latin1ToUtf16("\x81"));  // unassigned: itself
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(b, UnitToCp1252(Cp1252ToUnit(static_cast<unsigned char>(b)))) << b;
  }
  EXPECT_EQ('?', UnitToCp1252(0x0080));  // a C1 control the code page has no byte for
  EXPECT_EQ('?', UnitToCp1252(0x4E00));
  EXPECT_EQ(0x80, UnitToCp1252(0x20AC));
}

TEST(DisplayWidth, CountsWideAndZeroWidthCharacters) {
  EXPECT_EQ(3, DisplayWidth(u"abc"));
  EXPECT_EQ(4, DisplayWidth(u"\u6771\u4EAC"));      // 東京
  EXPECT_EQ(1, DisplayWidth(u"e\u0301"));           // e with a combining accent
  EXPECT_EQ(2, DisplayWidth(u"\U0001F3B5"));        // an emoji, as a surrogate pair
  EXPECT_EQ(u"\u6771\u4EAC\u2026", FitToWidth(u"\u6771\u4EAC\u30BF\u30EF\u30FC", 5));
  EXPECT_EQ(u"ab\u2026", FitToWidth(u"abcdef", 3));
  EXPECT_EQ(u"abc", FitToWidth(u"abc", 3));
}

TEST(Keys, BucketAndPrefixAsTheIndexesFileThem) {
  EXPECT_EQ(0, KeyBucket(u""));
  EXPECT_EQ(0x41, KeyBucket(u"Abc"));
  EXPECT_EQ(0x5A, KeyBucket(u"Zo\u00EB"));
  EXPECT_EQ(kWideBucket, KeyBucket(u"Ab\u6771"));  // a wide unit anywhere
  EXPECT_EQ(kWideBucket, KeyBucket(u"\u20AC5"));

  KeyPrefix abc = PrefixOfKey(u"ABC", false);
  const unsigned short expectAbc[6] = {0x41, 0x42, 0x43, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(expectAbc, abc.unit, sizeof expectAbc));
  KeyPrefix longKey = PrefixOfKey(u"Yellowtail", false);
  EXPECT_EQ('w', longKey.unit[5]);
  KeyPrefix narrowEuro = PrefixOfKey(u"\u00E9t\u00E9", false);
  EXPECT_EQ(0xE9, narrowEuro.unit[0]);
  KeyPrefix wide = PrefixOfKey(u"\u0416AB", true);
  EXPECT_EQ(0x0416, wide.unit[0]);

  EXPECT_EQ(0, ComparePrefix(PrefixOfKey(u"Yellowtail", false), PrefixOfKey(u"Yellowtail Two", false)));
  EXPECT_LT(ComparePrefix(PrefixOfKey(u"Help", false), PrefixOfKey(u"Help!", false)), 0);
  EXPECT_LT(ComparePrefix(PrefixOfKey(u"\u00E9", true), PrefixOfKey(u"\u0100", true)), 0);  // unsigned order
  EXPECT_GT(ComparePrefix(PrefixOfKey(u"\uFFFF", true), PrefixOfKey(u"\u0100", true)), 0);
}

}  // namespace
}  // namespace vexodb_cli

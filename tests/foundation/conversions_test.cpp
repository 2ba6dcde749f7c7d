#include "foundation/conversions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alloc_fault.h"

namespace vdb {
namespace {

// Windows-1252 characters of the bytes 0x80 to 0x9F; 0 marks the five unassigned bytes, which
// map to the control unit of the same value.
const unsigned short kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

unsigned short ExpectedUnit(int byte) {
  if (byte >= 0x80 && byte <= 0x9F && kCp1252High[byte - 0x80] != 0) return kCp1252High[byte - 0x80];
  return static_cast<unsigned short>(byte);
}

WideString WideOf(std::vector<unsigned short> units) {
  units.push_back(0);
  return WideString(units.data(), -1);
}

TEST(ConversionsTest, EveryByteRoundTrips) {
  std::string all;
  for (int byte = 1; byte < 256; ++byte) {
    char one[2] = {static_cast<char>(byte), 0};
    WideString wide = NarrowToWide(NarrowString(one));
    ASSERT_EQ(1, wide.GetLength()) << byte;
    EXPECT_EQ(ExpectedUnit(byte), wide.GetString()[0]) << std::hex << byte;
    NarrowString back = WideToNarrow(wide);
    ASSERT_EQ(1, back.GetLength()) << byte;
    EXPECT_EQ(byte, static_cast<unsigned char>(back.GetString()[0])) << std::hex << byte;
    all += one[0];
  }
  // Byte 0 is the terminator: the empty text converts to the empty text.
  WideString wideAll = NarrowToWide(NarrowString(all.c_str()));
  EXPECT_EQ(255, wideAll.GetLength());
  EXPECT_EQ(256, wideAll.GetSize());
  NarrowString back = WideToNarrow(wideAll);
  EXPECT_EQ(all, std::string(back.GetString(), static_cast<size_t>(back.GetLength())));
  EXPECT_EQ(256, back.GetSize());
}

TEST(ConversionsTest, UnitsToBytes) {
  struct Case {
    unsigned short unit;
    unsigned char byte;
  } cases[] = {
      {0x20AC, 0x80}, {0x0081, 0x81}, {0x008D, 0x8D}, {0x008F, 0x8F}, {0x0090, 0x90}, {0x009D, 0x9D},
      {0x0178, 0x9F}, {0x00E9, 0xE9}, {0x00FF, 0xFF}, {0x00A0, 0xA0}, {0x007F, 0x7F},
      // Units the code page cannot hold: the default character, no best fit.
      {0x0080, '?'}, {0x0082, '?'}, {0x009F, '?'}, {0x0100, '?'}, {0x0101, '?'}, {0x4E00, '?'},
      {0xD800, '?'}, {0xFFFF, '?'},
  };
  for (const Case& c : cases) {
    NarrowString narrow = WideToNarrow(WideOf({'a', c.unit, 'b'}));
    ASSERT_EQ(3, narrow.GetLength()) << std::hex << c.unit;
    EXPECT_EQ(c.byte, static_cast<unsigned char>(narrow.GetString()[1])) << std::hex << c.unit;
    // At every place of texts of every length up to 20 (converted in groups of eight or four
    // units where they can be, the last group overlapping the one before), in both forms.
    for (size_t length = 1; length <= 20; ++length) {
      for (size_t at = 0; at < length; ++at) {
        std::vector<unsigned short> units(length, 0xE9);
        units[at] = c.unit;
        std::string expected(length, '\xE9');
        expected[at] = static_cast<char>(c.byte);
        NarrowString whole = WideToNarrow(WideOf(units));
        EXPECT_EQ(expected, std::string(whole.GetString(), static_cast<size_t>(whole.GetLength())))
            << std::hex << c.unit << " " << length << " " << at;
        units.push_back(0);
        CScratchBuffer<char, 256> work;
        ASSERT_TRUE(WideToNarrow(units.data(), &work));
        EXPECT_EQ(expected, std::string(work.Get())) << std::hex << c.unit << " " << length << " " << at;
      }
    }
  }
  const unsigned short text[] = {0x20AC, 0x4E00, 0};
  NarrowString fromPointer = WideToNarrow(text);
  EXPECT_EQ("\x80?", std::string(fromPointer.GetString()));
}

TEST(ConversionsTest, EmptyTextsConvertToTheOneUnitEmptyForm) {
  NarrowString narrow = WideToNarrow(WideString());
  EXPECT_EQ(0, narrow.GetLength());
  EXPECT_EQ(1, narrow.GetSize());
  WideString wide = NarrowToWide(NarrowString());
  EXPECT_EQ(0, wide.GetLength());
  EXPECT_EQ(1, wide.GetSize());
  NarrowString fromNull = WideToNarrow(static_cast<const unsigned short*>(nullptr));
  EXPECT_EQ(1, fromNull.GetSize());
  EXPECT_EQ(0, WideLength(nullptr));
  EXPECT_EQ(2, WideLength(WideOf({0x100, 0xFFFF}).GetString()));
}

TEST(ConversionsTest, HasWideChars) {
  EXPECT_FALSE(HasWideChars(nullptr));
  struct Case {
    std::vector<unsigned short> units;
    bool wide;
  } cases[] = {
      {{}, false},
      {{'a', 'b'}, false},
      {{0x00E9}, false},
      {{0x00FF, 0x0080}, false},
      {{0x0100}, true},
      {{'a', 'b', 0xFFFF}, true},
      {{0x20AC}, true},  // a code-page character, but not below 256
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.wide, HasWideChars(WideOf(c.units).GetString())) << c.units.size();
  }
  const unsigned short stopsAtZero[] = {'a', 0, 0x100, 0};
  EXPECT_FALSE(HasWideChars(stopsAtZero));
}

// The work buffers fail with the narrow type; only the final wide string throws the wide type.
// Short texts are converted on the stack; long ones need a work buffer first. Either way the
// conversions fail with the narrow string's type, except the final wide assignment.
TEST(ConversionsTest, ExhaustedMemoryThrowsTheDocumentedType) {
  std::vector<unsigned short> longUnits(300, 'a');
  const WideString shortWide = WideOf({'a', 0x20AC});
  const WideString longWide = WideOf(longUnits);
  const NarrowString shortNarrow("ab");
  const NarrowString longNarrow(std::string(300, 'a').c_str());
  struct Case {
    const char* name;
    bool toNarrow;
    bool longText;
    long failing;
    bool narrowType;
  } cases[] = {
      {"WideToNarrow work buffer", true, true, 1, true},
      {"WideToNarrow result of a long text", true, true, 2, true},
      {"WideToNarrow result of a short text", true, false, 1, true},
      {"NarrowToWide work buffer", false, true, 1, true},
      {"NarrowToWide result of a long text", false, true, 2, false},
      {"NarrowToWide result of a short text", false, false, 1, false},
  };
  for (const Case& c : cases) {
    int thrownNarrow = -1;
    int thrownWide = -1;
    vdb_test::FailAllocation(c.failing);
    try {
      if (c.toNarrow) {
        NarrowString r = WideToNarrow(c.longText ? longWide : shortWide);
      } else {
        WideString r = NarrowToWide(c.longText ? longNarrow : shortNarrow);
      }
    } catch (NarrowString::MYSTR_EXCEPTION e) {
      thrownNarrow = e;
    } catch (WideString::MYSTR_EXCEPTION e) {
      thrownWide = e;
    }
    vdb_test::StopAllocationFaults();
    EXPECT_EQ(c.narrowType ? NarrowString::MYSTR_NO_MEMORY : -1, thrownNarrow) << c.name;
    EXPECT_EQ(c.narrowType ? -1 : WideString::MYSTR_NO_MEMORY, thrownWide) << c.name;
  }
}

}  // namespace
}  // namespace vdb

/*
 * Exercises CMyString with char and unsigned short units: its stored form in files, construction,
 * copying, comparison, slicing, joining and the exceptions it throws. Two measures run through the
 * checks: the length stops at the first zero unit, while the size counts the units of the buffer
 * with its terminator and is 0 when there is no buffer. The file tests pass bytes through a
 * CDiskFile in a temporary directory, and the others work in memory. Allocation and I/O faults are
 * state outside the strings, so they must be switched off before unrelated work follows.
 */
#include "MyString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/disk_file.h"
#include "platform/fault_injection.h"
#include "support/alloc_fault.h"
#include "support/test_util.h"

namespace vdb {
namespace {

using vdb_test::Bytes;
using vdb_test::Hex;
using vdb_test::ToHex;

typedef CMyString<char> Narrow;
typedef CMyString<unsigned short> Wide;

// Copies by GetLength instead of stopping at the terminator, so a length that disagrees with the
// text makes the comparison fail.
std::string Text(const Narrow& s) { return std::string(s.GetString(), static_cast<size_t>(s.GetLength())); }

std::vector<unsigned short> Units(const Wide& s) {
  return std::vector<unsigned short>(s.GetString(), s.GetString() + s.GetLength());
}

// Runs body with the next allocation failing; answers the exception value of type Ex that it
// threw, -1 when it threw nothing and -2 when it threw something else.
template <class Ex, class Body>
int ThrownWhenAllocationFails(Body body) {
  int thrown = -1;
  vdb_test::FailAllocation(1);
  try {
    body();
  } catch (Ex e) {
    thrown = e;
  } catch (...) {
    thrown = -2;
  }
  // Reached after a normal return and after either handler, so no exception from the body leaves
  // the fault armed for the next check.
  vdb_test::StopAllocationFaults();
  return thrown;
}

class MyStringFileTest : public ::testing::Test {
 protected:
  // Clears I/O faults even when a test ends early on a failed ASSERT or leaves a fault armed.
  void TearDown() override { fault::Reset(); }

  // Writes the string to a file, closes it and returns the bytes found there. Every call reuses
  // w.bin, so opening with OPEN_CREATE must drop the earlier content: after the 8 bytes of "abc",
  // a default string has to leave exactly 5.
  template <class S>
  Bytes Written(const S& s) {
    std::string path = dir_.File("w.bin");
    CDiskFile file;
    EXPECT_TRUE(file.Open(path.c_str(), OPEN_CREATE));
    EXPECT_TRUE(s.WriteToFile(&file));
    file.Close();
    return vdb_test::ReadFile(path);
  }

  // Opens a file holding bytes for reading.
  void OpenWith(CDiskFile* file, const Bytes& bytes) {
    std::string path = dir_.File("r.bin");
    vdb_test::WriteFile(path, bytes);
    // ASSERT_TRUE needs a function returning void, so the opened file goes back through the
    // pointer. On failure only this helper returns, and the calling test goes on.
    ASSERT_TRUE(file->Open(path.c_str(), OPEN_READ));
  }

  vdb_test::TempDir dir_;
};

TEST_F(MyStringFileTest, StoredFormsAreByteExact) {
  const unsigned short ab[] = {'a', 'b', 0};
  const unsigned short euro[] = {0x20AC, 0};
  // The stored form is a 4-byte count, low byte first, followed by the units with their
  // terminator. The count is in units, not bytes: wide "ab" stores 3 and takes 4 + 3 * 2 = 10
  // bytes. A string without a buffer is stored like an empty one, as a single zero unit.
  struct Case {
    const char* name;
    Bytes written;
    int storedSize;
    const char* expected;
  } cases[] = {
      {"narrow abc", Written(Narrow("abc")), Narrow("abc").GetStoredSize(), "04 00 00 00 61 62 63 00"},
      {"narrow default", Written(Narrow()), Narrow().GetStoredSize(), "01 00 00 00 00"},
      {"narrow empty", Written(Narrow("")), Narrow("").GetStoredSize(), "01 00 00 00 00"},
      {"wide ab", Written(Wide(ab)), Wide(ab).GetStoredSize(), "03 00 00 00 61 00 62 00 00 00"},
      {"wide default", Written(Wide()), Wide().GetStoredSize(), "01 00 00 00 00 00"},
      {"wide euro", Written(Wide(euro)), Wide(euro).GetStoredSize(), "02 00 00 00 AC 20 00 00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ToHex(c.written)) << c.name;
    EXPECT_EQ(static_cast<int>(c.written.size()), c.storedSize) << c.name;
  }
}

TEST_F(MyStringFileTest, WriteStopsAtTheFirstFailedWrite) {
  Narrow s("abc");
  EXPECT_FALSE(s.WriteToFile(static_cast<CDiskFile*>(nullptr)));
  // The first write carries the count and the second the text. The file therefore holds 0 bytes
  // when write 1 fails and 4 when write 2 fails, and the number of calls shows that nothing was
  // attempted afterwards.
  for (long failing = 1; failing <= 2; ++failing) {
    std::string path = dir_.File("fail.bin");
    CDiskFile file;
    ASSERT_TRUE(file.Open(path.c_str(), OPEN_CREATE));
    fault::Reset();
    fault::FailNth(fault::OP_WRITE, failing);
    EXPECT_FALSE(s.WriteToFile(&file)) << failing;
    EXPECT_EQ(failing, fault::Calls(fault::OP_WRITE)) << "no write after the failed one";
    file.Close();
    EXPECT_EQ(failing == 1 ? 0 : 4, vdb_test::FileSize(path));
  }
}

TEST_F(MyStringFileTest, ReadsNarrowStoredForms) {
  struct Case {
    const char* bytes;
    bool ok;
    const char* text;  // expected afterwards; failures keep the old value "old"
    // The size follows the text that was kept, not the stored count: count 6 with a zero in third
    // place gives 2 + 1 = 3, and count 3 without any zero gives 3 + 1 = 4 because a terminator is
    // added.
    int size;
  } cases[] = {
      {"04 00 00 00 61 62 63 00", true, "abc", 4},
      {"06 00 00 00 61 62 00 78 79 00", true, "ab", 3},  // ends at the first zero
      {"03 00 00 00 61 62 63", true, "abc", 4},           // never more than the count
      {"00 00 00 00", true, "", 1},
      {"01 00 00 00 00", true, "", 1},
      {"FF FF FF FF 61 00", false, "old", 4},  // negative count
      {"05 00 00 00 61 62", false, "old", 4},  // more than the file holds
      {"FF FF FF 7F 61 00", false, "old", 4},
      {"02 00", false, "old", 4},  // the count itself is cut short
      {"", false, "old", 4},
  };
  for (const Case& c : cases) {
    CDiskFile file;
    OpenWith(&file, Hex(c.bytes));
    Narrow s("old");
    EXPECT_EQ(c.ok, s.ReadFromFile(&file)) << c.bytes;
    EXPECT_EQ(c.text, Text(s)) << c.bytes;
    EXPECT_EQ(c.size, s.GetSize()) << c.bytes;
  }
}

TEST_F(MyStringFileTest, ReadsWideStoredForms) {
  // Only a whole zero unit ends wide text: the high byte of 0x0041 does not, and 0xFFFF is an
  // ordinary unit. In the last case 0x40000000 units make 0x80000000 bytes, which is negative as a
  // signed 32-bit number, so a plain "needed > remaining" test on the product would let it
  // through.
  struct Case {
    const char* bytes;
    bool ok;
    std::vector<unsigned short> units;  // failures keep the old value {'o'}
    int size;
  } cases[] = {
      {"03 00 00 00 41 00 00 00 42 00", true, {0x41}, 2},
      {"02 00 00 00 AC 20 FF FF", true, {0x20AC, 0xFFFF}, 3},
      {"00 00 00 00", true, {}, 1},
      {"03 00 00 00 41 00 42 00", false, {'o'}, 2},  // three units need six bytes, four remain
      {"FE FF FF FF 41 00", false, {'o'}, 2},
      {"00 00 00 40 41 00", false, {'o'}, 2},  // 2 * count overflows 32 bits
  };
  const unsigned short old[] = {'o', 0};
  for (const Case& c : cases) {
    CDiskFile file;
    OpenWith(&file, Hex(c.bytes));
    Wide s(old);
    EXPECT_EQ(c.ok, s.ReadFromFile(&file)) << c.bytes;
    EXPECT_EQ(c.units, Units(s)) << c.bytes;
    EXPECT_EQ(c.size, s.GetSize()) << c.bytes;
  }
}

TEST_F(MyStringFileTest, ReadsConsecutiveStringsFromOneFile) {
  CDiskFile file;
  // The second string has count 3 but its text ends after "z". All three units must still be
  // consumed, or the third read would take its count from a leftover zero and go wrong.
  OpenWith(&file, Hex("04 00 00 00 61 62 63 00  03 00 00 00 7A 00 00 01 00 00 00 00"));
  Narrow a, b, c;
  EXPECT_TRUE(a.ReadFromFile(&file));
  EXPECT_TRUE(b.ReadFromFile(&file));
  EXPECT_TRUE(c.ReadFromFile(&file));
  EXPECT_EQ("abc", Text(a));
  EXPECT_EQ("z", Text(b));
  EXPECT_EQ(2, b.GetSize());
  EXPECT_EQ("", Text(c));
  // The file is used up here, so not even a count can be read; a null file is refused in the same
  // way, with false.
  EXPECT_FALSE(c.ReadFromFile(&file));
  EXPECT_FALSE(c.ReadFromFile(static_cast<CDiskFile*>(nullptr)));
}

// A damaged count must be refused before anything is allocated for it.
TEST_F(MyStringFileTest, CountBeyondTheFileAllocatesNothing) {
  struct Case {
    const char* bytes;
    bool wide;
  } cases[] = {
      {"FF FF FF 7F 61 62 63 00", false},
      {"09 00 00 00 61 62 63 00", false},
      {"FF FF FF 7F 61 00 62 00", true},
      {"03 00 00 00 41 00 42 00", true},  // three bytes would fit, three units do not
  };
  for (const Case& c : cases) {
    CDiskFile file;
    OpenWith(&file, Hex(c.bytes));
    char warm;
    ASSERT_TRUE(file.Read(&warm, 1));  // the read-ahead buffer now exists
    ASSERT_TRUE(file.Seek(0));
    // Both strings get their buffers before counting starts, so only allocations made by
    // ReadFromFile are counted.
    Narrow narrow("old");
    const unsigned short old[] = {'o', 0};
    Wide wide(old);
    vdb_test::FailAllocation(1000000);  // counts without failing
    bool ok = c.wide ? wide.ReadFromFile(&file) : narrow.ReadFromFile(&file);
    // Taken before the checks below, which build strings of their own and could add to the number.
    long allocations = vdb_test::AllocationsSinceArmed();
    vdb_test::StopAllocationFaults();
    EXPECT_FALSE(ok) << c.bytes;
    EXPECT_EQ(0, allocations) << c.bytes;
    EXPECT_EQ("old", Text(narrow));
    EXPECT_EQ(1, wide.GetLength());
  }
}

TEST_F(MyStringFileTest, ReadFailuresKeepTheOldValue) {
  // Allocation 1 is the work buffer, 2 the new text; the read of the text itself can fail too.
  for (long n = 1; n <= 2; ++n) {
    CDiskFile file;
    OpenWith(&file, Hex("04 00 00 00 61 62 63 00"));
    char warm;
    // Makes the file allocate its read-ahead buffer before the fault is armed; otherwise that
    // buffer would be allocation 1 and n would no longer select the allocations of ReadFromFile.
    ASSERT_TRUE(file.Read(&warm, 1));
    ASSERT_TRUE(file.Seek(0));
    Narrow s("old");
    vdb_test::FailAllocation(n);
    bool ok = s.ReadFromFile(&file);
    vdb_test::StopAllocationFaults();
    EXPECT_FALSE(ok) << n;
    EXPECT_EQ("old", Text(s)) << n;
  }
  CDiskFile file;
  OpenWith(&file, Hex("04 00 00 00 61 62 63 00"));
  Narrow s("old");
  // Aims at the read of the text, after the count has been accepted. The fault stays armed at the
  // end of the test, and TearDown clears it.
  fault::FailNth(fault::OP_READ, 2);
  EXPECT_FALSE(s.ReadFromFile(&file));
  EXPECT_EQ("old", Text(s));
}

TEST(MyStringTest, ConstructionTakesTextUpToTheMaximum) {
  struct Case {
    const char* source;
    // A negative maximum means no limit, and one above the text length adds no padding: "abcdef"
    // with 10 has size 7. A maximum of 0 still gives a buffer holding just the terminator, hence
    // size 1 and not 0.
    int maxLength;
    const char* text;
    int size;
  } cases[] = {
      {"abcdef", 3, "abc", 4}, {"abcdef", -1, "abcdef", 7}, {"abcdef", 10, "abcdef", 7},
      {"abcdef", 0, "", 1},    {"", -1, "", 1},             {"", 5, "", 1},
  };
  for (const Case& c : cases) {
    Narrow s(c.source, c.maxLength);
    EXPECT_EQ(c.text, Text(s)) << c.source << " " << c.maxLength;
    EXPECT_EQ(static_cast<int>(std::string(c.text).size()), s.GetLength());
    EXPECT_EQ(c.size, s.GetSize()) << c.source << " " << c.maxLength;
  }
  const unsigned short wide[] = {'x', 0x100, 'z', 0};
  // The maximum counts units. Two are taken and a terminator is put at index 2, where the source
  // has 'z'.
  Wide w(wide, 2);
  EXPECT_EQ((std::vector<unsigned short>{'x', 0x100}), Units(w));
  EXPECT_EQ(3, w.GetSize());
  EXPECT_EQ(0, w.GetString()[2]);
}

TEST(MyStringTest, EmptyFormsBehaveAlike) {
  // A default string has no buffer (size 0), while "" has one with a terminator (size 1). Both
  // still give a readable zero through GetString and compare equal, so only the size tells them
  // apart.
  Narrow none;
  Narrow one("");
  EXPECT_EQ(0, none.GetSize());
  EXPECT_EQ(1, one.GetSize());
  ASSERT_NE(nullptr, none.GetString());
  EXPECT_EQ(0, none.GetString()[0]);
  EXPECT_EQ(0, none.GetLength());
  EXPECT_TRUE(none == one);
  EXPECT_FALSE(none < one || none > one || none != one);
  Wide wnone;
  ASSERT_NE(nullptr, wnone.GetString());
  EXPECT_EQ(0, wnone.GetString()[0]);

  // Copying and assigning keep the state without a buffer: the target drops its own buffer and
  // does not receive a one-unit empty text. Clear leads to the same state.
  Narrow copy(none);
  EXPECT_EQ(0, copy.GetSize());
  Narrow target("abc");
  target = none;
  EXPECT_EQ(0, target.GetSize());
  target = "xy";
  target.Clear();
  EXPECT_EQ(0, target.GetSize());
  EXPECT_EQ(0, target.GetLength());
}

// Copies reproduce the whole buffer, even the bytes behind an early zero.
TEST(MyStringTest, CopiesReproduceTheBufferByteForByte) {
  Narrow source("abc");
  source[1] = 0;  // buffer a 0 c 0, length 1
  Narrow copy(source);
  Narrow assigned("something longer");
  assigned = source;
  // A copy made by length would have size 2 and lose the 'c' at index 2, so copying has to go by
  // the size.
  for (Narrow* s : {&copy, &assigned}) {
    EXPECT_EQ(4, s->GetSize());
    EXPECT_EQ(1, s->GetLength());
    EXPECT_EQ('c', (*s)[2]);
    EXPECT_NE(source.GetString(), s->GetString()) << "copies never share a buffer";
  }
  const char* before = assigned.GetString();
  // Self-assignment must leave the buffer alone; releasing it first would destroy the source as
  // well. The unchanged pointer shows that nothing was reallocated.
  assigned = assigned;
  EXPECT_EQ(before, assigned.GetString());
  EXPECT_EQ(4, assigned.GetSize());

  Narrow fromText("zz");
  fromText = "hello";
  EXPECT_EQ("hello", Text(fromText));
  EXPECT_EQ(6, fromText.GetSize());
}

TEST(MyStringTest, NullSourcesThrowAndChangeNothing) {
  const char* nullText = nullptr;
  const unsigned short* nullUnits = nullptr;
  EXPECT_THROW(Narrow(nullText, -1), Narrow::MYSTR_EXCEPTION);
  EXPECT_THROW(Wide(nullUnits, -1), Wide::MYSTR_EXCEPTION);
  Narrow s("keep");
  // The null check has to come before the old buffer is released, since "keep" must survive. This
  // differs from an assignment that runs out of memory, which leaves the target without a buffer.
  try {
    s = nullText;
    FAIL() << "no exception";
  } catch (Narrow::MYSTR_EXCEPTION e) {
    EXPECT_EQ(Narrow::MYSTR_NULL_POINTER, e);
  }
  EXPECT_EQ("keep", Text(s));
  const unsigned short keep[] = {'k', 0};
  Wide w(keep);
  try {
    w = nullUnits;
    FAIL() << "no exception";
  } catch (Wide::MYSTR_EXCEPTION e) {
    EXPECT_EQ(Wide::MYSTR_NULL_POINTER, e);
  }
  EXPECT_EQ(1, w.GetLength());
}

TEST(MyStringTest, ComparisonIsUnsignedAndUnitWise) {
  struct Case {
    const char* a;
    const char* b;
    // Only the sign matters. Bytes compare as unsigned, so 0xE9 (233) ranks above 'z' (122),
    // although it would be -23 as a signed char. The first difference decides before the length
    // does, so "b" is above "abcdef"; a string that is a prefix of the other is the lower one.
    int order;
  } cases[] = {
      {"abc", "abd", -1}, {"abc", "abcd", -1}, {"abc", "abc", 0},  {"", "a", -1},
      {"\xE9", "z", 1},   {"\x80", "\x7F", 1}, {"Abc", "abc", -1}, {"b", "abcdef", 1},
  };
  for (const Case& c : cases) {
    Narrow a(c.a);
    Narrow b(c.b);
    EXPECT_EQ(c.order == 0, a == b) << c.a << " " << c.b;
    EXPECT_EQ(c.order != 0, a != b) << c.a << " " << c.b;
    EXPECT_EQ(c.order < 0, a < b) << c.a << " " << c.b;
    EXPECT_EQ(c.order > 0, a > b) << c.a << " " << c.b;
    EXPECT_EQ(c.order > 0, b < a) << c.a << " " << c.b;
  }
  // Neighbours are chosen to expose wrong comparisons. A signed 16-bit comparison would put 0x8000
  // below 0x7FFF, and a bytewise one with the low byte first would put 0x100 below 0xE9.
  const unsigned short ascending[][2] = {{0x7A, 0}, {0xE9, 0}, {0x100, 0}, {0x7FFF, 0}, {0x8000, 0}, {0xFFFF, 0}};
  for (size_t i = 0; i + 1 < sizeof(ascending) / sizeof(ascending[0]); ++i) {
    Wide lower(ascending[i]);
    Wide higher(ascending[i + 1]);
    EXPECT_TRUE(lower < higher) << i;
    EXPECT_TRUE(higher > lower) << i;
    EXPECT_FALSE(lower == higher) << i;
  }
  const unsigned short ab[] = {'a', 'b', 0};
  const unsigned short a[] = {'a', 0};
  EXPECT_TRUE(Wide(a) < Wide(ab));
  EXPECT_TRUE(Wide(ab) == Wide(ab));
  // ab + 2 points at the terminator, so this compares a string without a buffer to an empty one
  // that has a buffer.
  EXPECT_TRUE(Wide() == Wide(ab + 2));
}

TEST(MyStringTest, LeftAndRight) {
  struct Case {
    const char* source;
    bool left;
    int n;
    const char* text;
    // A request of zero or less returns a string without a buffer, size 0. A positive one is
    // capped at the length and always gets a buffer, so an empty source gives size 1 and "abc"
    // with 10 gives size 4.
    int size;
  } cases[] = {
      {"abc", true, 10, "abc", 4}, {"abc", true, 2, "ab", 3},    {"abc", true, 0, "", 0},
      {"abc", true, -1, "", 0},    {"", true, 3, "", 1},         {"C:\\db\\", false, 1, "\\", 2},
      {"C:\\db", false, 1, "b", 2}, {"abc", false, 2, "bc", 3}, {"abc", false, 5, "abc", 4},
      {"", false, 1, "", 1},       {"abc", false, 0, "", 0},     {"abc", false, -4, "", 0},
  };
  for (const Case& c : cases) {
    Narrow s(c.source);
    Narrow r = c.left ? s.Left(c.n) : s.Right(c.n);
    EXPECT_EQ(c.text, Text(r)) << c.source << (c.left ? " Left " : " Right ") << c.n;
    EXPECT_EQ(c.size, r.GetSize()) << c.source << (c.left ? " Left " : " Right ") << c.n;
  }
  Narrow early("abcd");
  early[2] = 0;  // length 2: Right works from the length, not the size
  EXPECT_EQ("b", Text(early.Right(1)));
}

// Any index outside 0..size-1 refers to one spare byte that all strings share and that reads 0.
TEST(MyStringTest, SubscriptOutsideTheBufferUsesTheSharedSpareByte) {
  Narrow s("abc");
  Narrow other("xyz");
  Narrow none;
  EXPECT_EQ(s.GetString() + 3, &s[3]);  // the terminator is inside the buffer
  char* spare = &s[-1];
  EXPECT_EQ(spare, &s[4]);
  EXPECT_EQ(spare, &other[100]);
  // This string has no buffer, so even index 0 lies outside it.
  EXPECT_EQ(spare, &none[0]);
  // The write lands in the shared byte and not in s. The next subscript out of range must deliver
  // 0 again, even through another string, so the byte has to be cleared on each such access; a
  // value stored there does not last.
  s[4] = 'q';
  EXPECT_EQ(0, other[-1]);
  EXPECT_EQ("abc", Text(s));
  EXPECT_EQ('b', s[1]);
}

TEST(MyStringTest, Concatenation) {
  const Narrow empty;
  const Narrow xyz("xyz");
  Narrow r = empty + xyz;
  EXPECT_EQ("xyz", Text(r));
  EXPECT_EQ(4, r.GetSize());
  r = xyz + Narrow("");
  EXPECT_EQ("xyz", Text(r));
  EXPECT_EQ(4, r.GetSize());
  Narrow early("ab?");
  early[1] = 0;  // only the lengths count
  r = early + xyz;
  EXPECT_EQ("axyz", Text(r));
  EXPECT_EQ(5, r.GetSize());
  // The result gets a buffer even when neither operand has one: 0 + 0 units and a terminator make
  // size 1.
  r = empty + empty;
  EXPECT_EQ(1, r.GetSize());

  Narrow path("dir");
  path += Narrow("\\");
  path += Narrow("file");
  EXPECT_EQ("dir\\file", Text(path));
  EXPECT_EQ(9, path.GetSize());
  // Source and target are the same object, so the old buffer must stay readable until both halves
  // are copied: 8 + 8 characters.
  path += path;
  EXPECT_EQ("dir\\filedir\\file", Text(path));

  const unsigned short a[] = {'a', 0};
  const unsigned short hi[] = {0x4E00, 0};
  Wide w = Wide(a) + Wide(hi);
  EXPECT_EQ((std::vector<unsigned short>{'a', 0x4E00}), Units(w));
  EXPECT_EQ(3, w.GetSize());
  w += Wide();
  EXPECT_EQ(3, w.GetSize());
}

TEST(MyStringTest, ExhaustedMemoryThrowsNoMemory) {
  typedef Narrow::MYSTR_EXCEPTION NEx;
  const Narrow abc("abc");
  // Held as an int because the helper returns one. It is also compared with codes from the wide
  // string below, so both instantiations must give this code the same number.
  const int noMemory = Narrow::MYSTR_NO_MEMORY;
  EXPECT_EQ(noMemory, ThrownWhenAllocationFails<NEx>([] { Narrow s("abc", -1); }));
  EXPECT_EQ(noMemory, ThrownWhenAllocationFails<NEx>([&] { Narrow s(abc); }));
  EXPECT_EQ(noMemory, ThrownWhenAllocationFails<NEx>([&] { Narrow s = abc + abc; }));
  EXPECT_EQ(noMemory, ThrownWhenAllocationFails<NEx>([&] { Narrow s = abc.Left(2); }));
  EXPECT_EQ(noMemory, ThrownWhenAllocationFails<NEx>([&] { Narrow s = abc.Right(2); }));

  // A failed assignment leaves no buffer; a failed append leaves the target as it was.
  Narrow target("old");
  EXPECT_EQ(noMemory, ThrownWhenAllocationFails<NEx>([&] { target = "new"; }));
  EXPECT_EQ(0, target.GetSize());
  // Refilled before each attempt: a target already at size 0 would satisfy the next check without
  // the assignment having released anything.
  target = "old";
  EXPECT_EQ(noMemory, ThrownWhenAllocationFails<NEx>([&] { target = abc; }));
  EXPECT_EQ(0, target.GetSize());
  target = "old";
  // Unlike assignment, appending must obtain the new buffer before it gives up the old one, which
  // is why the text and the size 4 survive.
  EXPECT_EQ(noMemory, ThrownWhenAllocationFails<NEx>([&] { target += abc; }));
  EXPECT_EQ("old", Text(target));
  EXPECT_EQ(4, target.GetSize());

  // The wide string throws its own type, which a handler for the narrow type does not catch.
  const unsigned short ab[] = {'a', 'b', 0};
  const Wide wide(ab);
  EXPECT_EQ(-2, ThrownWhenAllocationFails<NEx>([&] { Wide w(wide); }));
  EXPECT_EQ(noMemory, ThrownWhenAllocationFails<Wide::MYSTR_EXCEPTION>([&] { Wide w(wide); }));
  EXPECT_EQ(noMemory, ThrownWhenAllocationFails<Wide::MYSTR_EXCEPTION>([&] { Wide w = wide + wide; }));
  Wide wtarget(ab);
  EXPECT_EQ(noMemory, ThrownWhenAllocationFails<Wide::MYSTR_EXCEPTION>([&] { wtarget += wide; }));
  EXPECT_EQ(2, wtarget.GetLength());
}

}  // namespace
}  // namespace vdb

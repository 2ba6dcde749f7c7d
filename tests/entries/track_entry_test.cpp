/*
 * Exercises track entries in memory and on disk: defaults, setters, conversion from a host's
 * track, cloning, and records written to a scratch file and loaded again. The byte tables serve
 * both ways, as input for the loader and as the exact output expected from the writer. Reading and
 * writing share one file position, so a test that has written moves back to the start before it
 * loads, and the position afterwards shows where the record ended. A fake manager stands in as the
 * owner, and the shared sweeps repeat an operation with one fault further along until a run
 * completes without meeting it.
 */
#include "entries/track_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "entries/entry_test_support.h"
#include "entries/record_codec.h"
#include "platform/posix_file.h"

namespace vdb {
namespace {

using entry_test::FakeCdTable;
using entry_test::FakeDataBase;
using entry_test::ScratchFile;
using entry_test::AsU16;
using entry_test::Concat;
using vdb_test::Bytes;
using vdb_test::Hex;
using vdb_test::HostTrack;
using vdb_test::T;
using vdb_test::Wide;

// Records as the format lays them out: magic, length, version, 8 reserved bytes, flags,
// value1, value2, shortValue, code, value3, cdId, then title, artist, text1, text2, text3.
const char kEmptyNarrow[] =
    "54 49 45 4E 45 00 00 00 E8 03 00 00 00 00 00 00 00 00"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF 00 00 00 00 00 00 00 00 00 00 00"
    "01 00 00 00 00 01 00 00 00 00 01 00 00 00 00 01 00 00 00 00 01 00 00 00 00";
// Differs from the empty narrow record in its length, its flags and its terminators of two bytes.
// The count stays 1 because it counts units, not bytes: 44 header bytes + 5 texts x (4 + 2) = 74,
// which is 0x4A in the length field.
const char kEmptyWide[] =
    "54 49 45 4E 4A 00 00 00 E8 03 00 00 00 00 00 00 00 00"
    "01 00 00 00 00 00 00 00 00 00 00 00 00 00 FF 00 00 00 00 00 00 00 00 00 00 00"
    "01 00 00 00 00 00 01 00 00 00 00 00 01 00 00 00 00 00 01 00 00 00 00 00 01 00 00 00 00 00";
// Size: 44 header bytes, 4 + 3 for the title and its terminator, 4 x 5 for the empty texts, 71 in
// all (0x47).
const char kTitleAbNarrow[] =
    "54 49 45 4E 47 00 00 00 E8 03 00 00 00 00 00 00 00 00"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF 00 00 00 00 00 00 00 00 00 00 00"
    "03 00 00 00 61 62 00 01 00 00 00 00 01 00 00 00 00 01 00 00 00 00 01 00 00 00 00";
// The count is 3 as in the narrow record, but the units take 6 bytes: 44 + (4 + 6) + 4 x 6 = 78
// (0x4E).
const char kTitleAbWide[] =
    "54 49 45 4E 4E 00 00 00 E8 03 00 00 00 00 00 00 00 00"
    "01 00 00 00 00 00 00 00 00 00 00 00 00 00 FF 00 00 00 00 00 00 00 00 00 00 00"
    "03 00 00 00 61 00 62 00 00 00 01 00 00 00 00 00 01 00 00 00 00 00 01 00 00 00 00 00"
    "01 00 00 00 00 00";
// Every number distinct, so that a field at a wrong offset shows: flags 4, value1 0x01020304,
// value2 -1, shortValue 0x1234, code 0x55, value3 5, cdId 0x3E.
const char kNumbersNarrow[] =
    "54 49 45 4E 47 00 00 00 E8 03 00 00 00 00 00 00 00 00"
    "04 00 00 00 04 03 02 01 FF FF FF FF 34 12 55 00 00 00 05 00 00 00 3E 00 00 00"
    "03 00 00 00 61 62 00 01 00 00 00 00 01 00 00 00 00 01 00 00 00 00 01 00 00 00 00";

// Gives either flavour through the common base, so that one test body can loop over both. The
// caller owns the entry; the owner manager is merely passed along and has to outlive the calls
// that use it.
std::unique_ptr<CTrackEntry> NewTrack(bool wide, IDataBase* owner) {
  if (wide) return std::unique_ptr<CTrackEntry>(new CTrackEntryWide(owner));
  return std::unique_ptr<CTrackEntry>(new CTrackEntryNarrow(owner));
}

TEST(TrackEntryTest, NewEntriesOfBothFlavoursHoldTheDefaults) {
  FakeDataBase db;
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    std::unique_ptr<CTrackEntry> e = NewTrack(wide, &db);
    // An unset text reads as a pointer to a terminator, not as null, so callers may look at the
    // first unit without a check.
    for (const unsigned short* text : {e->GetTitle(), e->GetArtist(), e->GetText1(), e->GetText2(), e->GetText3()}) {
      ASSERT_NE(nullptr, text);
      EXPECT_EQ(0, text[0]);
    }
    EXPECT_EQ(0, e->GetValue1());
    EXPECT_EQ(0, e->GetValue2());
    EXPECT_EQ(0, e->GetShortValue());
    EXPECT_EQ(0, e->GetValue3());
    EXPECT_EQ(0, e->GetCdId());
    EXPECT_EQ(0, e->GetId());
    // The code is the one number whose default is not 0; the empty records above carry the same
    // value as FF.
    EXPECT_EQ(255, e->GetCode());
    // Bit 0 of the flags marks a wide entry and is set from construction on, before any text is
    // given.
    EXPECT_EQ(wide ? 1 : 0, e->GetFlags());
    EXPECT_EQ(wide ? 2 : 1, e->GetType());
  }
}

TEST(TrackEntryTest, SettersConvertNarrowTextsAndEmptyFieldsOnNull) {
  FakeDataBase db;
  CTrackEntryNarrow e(&db);
  // The narrow overload converts through the code page: byte E9 becomes the unit 0x00E9.
  ASSERT_EQ(0, e.SetTitle("abc\xE9"));
  EXPECT_EQ(u"abc\u00E9", AsU16(e.GetTitle()));
  // The cast picks the overload, since a bare null would fit both the narrow and the wide setter.
  ASSERT_EQ(0, e.SetTitle(static_cast<const char*>(nullptr)));
  EXPECT_EQ(u"", AsU16(e.GetTitle()));
  // A narrow entry still holds units beyond the code page in memory when they come through a
  // setter; the loss comes when the record is written.
  ASSERT_EQ(0, e.SetText3(Wide("x\u0100").data()));
  EXPECT_EQ(u"x\u0100", AsU16(e.GetText3()));
  ASSERT_EQ(0, e.SetText3(static_cast<const unsigned short*>(nullptr)));
  EXPECT_EQ(u"", AsU16(e.GetText3()));

  // A setter out of memory reports -4 and never throws.
  int code = entry_test::SweepAllocationFaults([] {}, [&] { return e.SetArtist("some artist"); }, {VDB_ERR_MEMORY});
  // The sweep returns the code of the first run that met no fault, so 0 here means the setter
  // works again after its failures.
  EXPECT_EQ(0, code);
  EXPECT_EQ(u"some artist", AsU16(e.GetArtist()));
}

// The flavour follows from the texts, not from the host's flags: a unit of 0x100 in the title or
// in text2 makes the entry wide, one in text3 does not. Bit 0 of the flags is then set to match
// while the other bits stay, so 6 becomes 7 for a wide entry and remains 6 for a narrow one, and a
// lone 1 becomes 0.
TEST(TrackEntryTest, HostTrackBecomesTheFlavourItsTextsNeed) {
  struct Case {
    const char* name;
    const char* title;
    const char* text2;
    const char* text3;
    int flags;
    int type;
    int expectFlags;
    const char16_t* expectTitle;
    const char16_t* expectText3;
  } cases[] = {
      {"unit 0x100 in title", "x\u0100", "", "", 6, 2, 7, u"x\u0100", u""},
      {"unit 0x100 in text2", "t", "\u0100", "", 0, 2, 1, u"t", u""},
      {"latin-1 only", "caf\u00E9", "", "", 6, 1, 6, u"caf\u00E9", u""},
      {"wide flag cleared", "a", "", "", 1, 1, 0, u"a", u""},
      {"text3 does not count", "a", "", "z\u0100", 0, 1, 0, u"a", u"z?"},
      {"C1 controls in a narrow track", "a\u0080\u0081\u009F", "", "\u0090\u00FF\u20AC", 0, 1, 0, u"a?\u0081?",
       u"\u0090\u00FF\u20AC"},
      {"null texts are empty", nullptr, nullptr, nullptr, 0, 1, 0, u"", u""},
  };
  FakeDataBase db;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostTrack host;
    if (c.title == nullptr) {
      host.nullTexts = true;
    } else {
      host.title = T(c.title);
      host.text2 = T(c.text2);
      host.text3 = T(c.text3);
    }
    host.flags = c.flags;
    CTrackEntry* e = nullptr;
    ASSERT_EQ(0, NewTrackEntryFrom(&db, &host, 100, &e));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c.type, e->GetType());
    EXPECT_EQ(c.expectFlags, e->GetFlags());
    // In a narrow entry, units the code page lacks have already become question marks here, before
    // any write: 0x80 and 0x9F are replaced while 0x81 passes. The euro sign in text3 survives
    // because the code page has a byte for it.
    EXPECT_EQ(c.expectTitle, AsU16(e->GetTitle()));
    EXPECT_EQ(c.expectText3, AsU16(e->GetText3()));
    EXPECT_EQ(u"", AsU16(e->GetArtist()));
    // A successful conversion hands the new entry to the caller, who must delete it.
    delete e;
  }
}

TEST(TrackEntryTest, HostTrackFieldsAreCopiedExceptValue3) {
  FakeDataBase db;
  FakeCdTable cdTable;
  // The table deletes this disc in its destructor and answers lookups with clones, which belong to
  // whoever asked.
  cdTable.disc = new CCdEntryNarrow();
  db.cdTable = &cdTable;
  HostTrack host;
  host.artist = T("ar");
  host.text1 = T("t1");
  host.text2 = T("t2");
  host.value1 = 11;
  // Negative numbers show that the sign survives the copy, in the short field below as well.
  host.value2 = -22;
  host.shortValue = -3;
  host.code = 44;
  host.value3 = 77;
  host.cdId = 500;
  // The host's own id must not come through: the new entry takes the id passed to the call, 1234.
  host.id = 9;
  CTrackEntry* e = nullptr;
  ASSERT_EQ(0, NewTrackEntryFrom(&db, &host, 1234, &e));
  EXPECT_EQ(u"ar", AsU16(e->GetArtist()));
  EXPECT_EQ(u"t1", AsU16(e->GetText1()));
  EXPECT_EQ(u"t2", AsU16(e->GetText2()));
  EXPECT_EQ(11, e->GetValue1());
  EXPECT_EQ(-22, e->GetValue2());
  EXPECT_EQ(-3, e->GetShortValue());
  EXPECT_EQ(44, e->GetCode());
  // The host held 77, so the 0 shows that value3 was left behind rather than never set.
  EXPECT_EQ(0, e->GetValue3());
  EXPECT_EQ(500, e->GetCdId());
  EXPECT_EQ(1234, e->GetId());
  // The owner came along: the entry reaches its disc.
  ICdEntry* disc = e->GetCdEntry();
  EXPECT_NE(nullptr, disc);
  EXPECT_EQ(500, cdTable.lastId);
  delete disc;
  delete e;

  // The pointer still holds the address of the entry deleted above, so the null check that follows
  // proves that a refused call clears its result.
  EXPECT_EQ(VDB_ERR_ARGUMENT, NewTrackEntryFrom(&db, nullptr, 0, &e));
  EXPECT_EQ(nullptr, e);
  EXPECT_EQ(VDB_ERR_ARGUMENT, NewTrackEntryFrom(&db, &host, 0, nullptr));

  int code = entry_test::SweepAllocationFaults(
      [] {},
      [&] {
        // Starts as null, so that a non-null pointer after a failed call can have come from that
        // call alone.
        CTrackEntry* made = nullptr;
        int result = NewTrackEntryFrom(&db, &host, 1, &made);
        // The code for this case is not in the allowed list, so the sweep reports it. Adding 0
        // gives a plain int, because the return statements of a lambda without a declared return
        // type must agree on one type.
        if (result != 0 && made != nullptr) return VDB_ERR_INTERNAL + 0;  // failure must leave no entry
        delete made;
        return result;
      },
      {VDB_ERR_MEMORY});
  EXPECT_EQ(0, code);
}

// Walks the lookup one obstacle at a time: no disc id, no disc table, a table that cannot load,
// then success, and last an entry without an owner. Each obstacle gives null, and the request
// counter shows how far the first two calls got.
TEST(TrackEntryTest, GetCdEntryAsksTheDiscTableOnlyWhenItCan) {
  FakeDataBase db;
  CTrackEntryNarrow track(&db);
  EXPECT_EQ(nullptr, track.GetCdEntry());  // cdId 0
  // With a disc id of 0 the manager is not even asked.
  EXPECT_EQ(0, db.tableRequests);

  track.SetCdId(42);
  EXPECT_EQ(nullptr, track.GetCdEntry());  // the manager has no disc table
  EXPECT_EQ(1, db.tableRequests);

  FakeCdTable cdTable;
  db.cdTable = &cdTable;
  // The fake table has no disc yet and answers with a read error; the entry passes on null, as
  // this getter has no way to return a code.
  EXPECT_EQ(nullptr, track.GetCdEntry());  // the disc table cannot load it
  cdTable.disc = new CCdEntryWide();
  ICdEntry* disc = track.GetCdEntry();
  ASSERT_NE(nullptr, disc);
  EXPECT_EQ(42, cdTable.lastId);
  delete disc;

  CTrackEntryNarrow orphan(nullptr);
  // The id must be non-zero here, or the null result would come from the missing id and say
  // nothing about the missing owner.
  orphan.SetCdId(42);
  EXPECT_EQ(nullptr, orphan.GetCdEntry());
}

TEST(TrackEntryTest, CloneKeepsFlavourAndFieldsButNotValue3) {
  FakeDataBase db;
  ScratchFile scratch(Hex(kNumbersNarrow));
  ASSERT_TRUE(scratch.opened());
  // Starts at a value that is not success, so that the 0 checked below must have been written by
  // the loader.
  int code = 1;
  std::unique_ptr<CTrackEntry> loaded(LoadTrackEntry(&db, scratch.file(), &code));
  ASSERT_EQ(0, code);
  // Makes sure the source holds 5; otherwise the 0 in the clone could be a value that was 0 all
  // along.
  ASSERT_EQ(5, loaded->GetValue3());
  std::unique_ptr<ITrackEntry> copy(loaded->Clone());
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(1, static_cast<CTrackEntry*>(copy.get())->GetType());
  EXPECT_EQ(0, copy->GetValue3());
  EXPECT_EQ(u"ab", AsU16(copy->GetTitle()));
  EXPECT_EQ(4, copy->GetFlags());
  EXPECT_EQ(0x01020304, copy->GetValue1());
  EXPECT_EQ(-1, copy->GetValue2());
  EXPECT_EQ(0x1234, copy->GetShortValue());
  EXPECT_EQ(0x55, copy->GetCode());
  EXPECT_EQ(0x3E, copy->GetCdId());

  CTrackEntryWide wide(&db);
  wide.SetTitle(Wide("t\u0100").data());
  wide.SetArtist("a");
  wide.SetText1("1");
  wide.SetText2("2");
  wide.SetText3("3");
  // A clone keeps the id of its source, unlike an entry made from a host's track, which is given a
  // new one.
  wide.SetId(300);
  wide.SetCdId(200);
  std::unique_ptr<ITrackEntry> wideCopy(wide.Clone());
  ASSERT_NE(nullptr, wideCopy);
  EXPECT_EQ(2, static_cast<CTrackEntry*>(wideCopy.get())->GetType());
  EXPECT_EQ(u"t\u0100", AsU16(wideCopy->GetTitle()));
  EXPECT_EQ(u"a", AsU16(wideCopy->GetArtist()));
  EXPECT_EQ(u"1", AsU16(wideCopy->GetText1()));
  EXPECT_EQ(u"2", AsU16(wideCopy->GetText2()));
  EXPECT_EQ(u"3", AsU16(wideCopy->GetText3()));
  EXPECT_EQ(300, wideCopy->GetId());
  EXPECT_EQ(200, wideCopy->GetCdId());
  EXPECT_EQ(1, wideCopy->GetFlags());

  code = entry_test::SweepAllocationFaults(
      [] {},
      [&] {
        // Clone reports failure by null alone, so the lambda turns null into the memory code that
        // the sweep accepts.
        ITrackEntry* made = wide.Clone();
        int result = made != nullptr ? 0 : VDB_ERR_MEMORY;
        delete made;
        return result;
      },
      {VDB_ERR_MEMORY});
  EXPECT_EQ(0, code);
}

TEST(TrackEntryTest, RecordsAreWrittenToTheByteAndReadBack) {
  struct Case {
    const char* name;
    bool wide;
    const char* title;
    const char* hex;
    size_t size;
  } cases[] = {
      {"empty narrow", false, "", kEmptyNarrow, 69},
      {"empty wide", true, "", kEmptyWide, 74},
      {"title ab narrow", false, "ab", kTitleAbNarrow, 71},
      {"title ab wide", true, "ab", kTitleAbWide, 78},
  };
  FakeDataBase db;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CTrackEntry> e = NewTrack(c.wide, &db);
    ASSERT_EQ(0, e->SetTitle(c.title));
    ScratchFile scratch;
    ASSERT_TRUE(scratch.opened());
    // Clears the call counters, so that the count below covers this write and not the opening and
    // filling of the scratch file.
    fault::Reset();
    ASSERT_EQ(0, e->WriteRecord(&db, scratch.file()));
    EXPECT_EQ(1, fault::Calls(fault::OP_WRITE));  // the whole record in one write
    Bytes expected = Hex(c.hex);
    // Checks the table itself first: a slip in the hex text shows here and not as a fault of the
    // writer.
    ASSERT_EQ(c.size, expected.size());
    EXPECT_EQ(vdb_test::ToHex(expected), vdb_test::ToHex(scratch.Contents()));

    // The flavour comes from the flags alone: the wide "ab" record loads wide.
    scratch.file()->Seek(0);
    int code = 1;
    std::unique_ptr<CTrackEntry> back(LoadTrackEntry(&db, scratch.file(), &code));
    ASSERT_EQ(0, code);
    EXPECT_EQ(c.wide ? 2 : 1, back->GetType());
    // Widens char by char, which is right because the titles in the cases are plain ASCII.
    EXPECT_EQ(std::u16string(c.title, c.title + std::char_traits<char>::length(c.title)), AsU16(back->GetTitle()));
    EXPECT_EQ(static_cast<int>(c.size), scratch.Position());
  }
}

// Texts around the lengths that fit inside the entry (two texts of 29 units and three empty ones
// take 63 units with their terminators, of 30 units 65), with units the code page maps (the euro
// sign is byte 0x80) and, in a wide record, units beyond it: each comes back whole.
TEST(TrackEntryTest, TextsOfEveryLengthComeBackWhole) {
  FakeDataBase db;
  for (bool wide : {false, true}) {
    for (size_t length : {0u, 1u, 29u, 30u, 126u, 127u, 128u, 129u, 300u}) {
      SCOPED_TRACE((wide ? "wide, length " : "narrow, length ") + std::to_string(length));
      std::u16string text;
      // Positions with i % 7 == 3 get the euro sign, in a wide text those with i % 5 == 1 get
      // 0x4E00, and the rest run through the alphabet. A wide text of five units is thus a,
      // 0x4E00, c, euro sign, e. Where both tests hold, as at 31, the euro sign wins.
      for (size_t i = 0; i < length; ++i) text += i % 7 == 3 ? u'\u20AC' : (wide && i % 5 == 1 ? u'\u4E00' : u'a' + i % 26);
      std::unique_ptr<CTrackEntry> e = NewTrack(wide, &db);
      std::vector<unsigned short> units(text.begin(), text.end());
      // The setter takes a bare pointer and finds the end by the terminator.
      units.push_back(0);
      ASSERT_EQ(0, e->SetTitle(units.data()));
      // The first and the last text are the long ones, so a wrong boundary anywhere between them
      // would show in text3.
      ASSERT_EQ(0, e->SetText3(units.data()));
      ScratchFile scratch;
      ASSERT_TRUE(scratch.opened());
      ASSERT_EQ(0, e->WriteRecord(&db, scratch.file()));
      scratch.file()->Seek(0);
      int code = 1;
      std::unique_ptr<CTrackEntry> back(LoadTrackEntry(&db, scratch.file(), &code));
      ASSERT_EQ(0, code);
      EXPECT_EQ(text, AsU16(back->GetTitle()));
      EXPECT_EQ(text, AsU16(back->GetText3()));
    }
  }
}

TEST(TrackEntryTest, NumbersSitAtTheirOffsetsBothWays) {
  FakeDataBase db;
  // Three bytes in front, so that the id shows the record's position.
  ScratchFile scratch(Concat(Hex("AA BB CC"), Hex(kNumbersNarrow)));
  ASSERT_TRUE(scratch.opened());
  scratch.file()->Seek(3);
  CTrackEntryNarrow e(&db);
  // A stale id shows that reading replaces it with the position where the record began.
  e.SetId(999);
  ASSERT_EQ(0, e.ReadRecord(&db, scratch.file()));
  EXPECT_EQ(3, e.GetId());
  EXPECT_EQ(3 + 71, scratch.Position());
  EXPECT_EQ(4, e.GetFlags());
  EXPECT_EQ(0x01020304, e.GetValue1());
  EXPECT_EQ(-1, e.GetValue2());
  EXPECT_EQ(0x1234, e.GetShortValue());
  EXPECT_EQ(0x55, e.GetCode());
  // Reading and writing a record keep value3; cloning and conversion from a host's track drop it.
  EXPECT_EQ(5, e.GetValue3());
  EXPECT_EQ(0x3E, e.GetCdId());

  ScratchFile out;
  ASSERT_EQ(0, e.WriteRecord(&db, out.file()));
  // The new file starts at 0 while the entry's id is 3, yet the bytes match: the id is a position
  // and is not stored in the record.
  EXPECT_EQ(vdb_test::ToHex(Hex(kNumbersNarrow)), vdb_test::ToHex(out.Contents()));
}

TEST(TrackEntryTest, NarrowRecordKeepsOnlyWhatTheCodePageHolds) {
  FakeDataBase db;
  CTrackEntryNarrow e(&db);
  e.SetTitle(Wide("a\u0100\u00E9").data());
  ScratchFile scratch;
  ASSERT_EQ(0, e.WriteRecord(&db, scratch.file()));
  Bytes bytes = scratch.Contents();
  // 44 header bytes, 4 + 4 for the title and 4 x 5 for the empty texts.
  ASSERT_EQ(72u, bytes.size());
  // The slice is the stored title: a count of 4, then a, a question mark (3F) for unit 0x100, E9
  // and the terminator.
  EXPECT_EQ("04 00 00 00 61 3F E9 00", vdb_test::ToHex(Bytes(bytes.begin() + 44, bytes.begin() + 52)));
  scratch.file()->Seek(0);
  int code = 1;
  std::unique_ptr<CTrackEntry> back(LoadTrackEntry(&db, scratch.file(), &code));
  ASSERT_EQ(0, code);
  EXPECT_EQ(u"a?\u00E9", AsU16(back->GetTitle()));
}

TEST(TrackEntryTest, LoaderWalksRecordsAndChecksTheirHeaders) {
  FakeDataBase db;
  ScratchFile scratch(Concat(Hex(kTitleAbNarrow), Hex(kEmptyWide)));
  ASSERT_TRUE(scratch.opened());
  int code = 1;
  std::unique_ptr<CTrackEntry> first(LoadTrackEntry(&db, scratch.file(), &code));
  ASSERT_EQ(0, code);
  // No seek comes before the second load: the first must leave the file right behind its record,
  // at 71, which then becomes the second entry's id.
  std::unique_ptr<CTrackEntry> second(LoadTrackEntry(&db, scratch.file(), &code));
  ASSERT_EQ(0, code);
  EXPECT_EQ(1, first->GetType());
  EXPECT_EQ(0, first->GetId());
  EXPECT_EQ(2, second->GetType());
  EXPECT_EQ(71, second->GetId());
  EXPECT_EQ(nullptr, LoadTrackEntry(&db, scratch.file(), &code));  // end of file
  EXPECT_EQ(VDB_ERR_READ, code);

  struct Case {
    const char* name;
    size_t offset;
    const char* bytes;
    int expect;
  } cases[] = {
      {"version 999", 8, "E7 03", VDB_ERR_READ},
      {"version 1001", 8, "E9 03", 0},
      {"version 65535", 8, "FF FF", 0},
      {"wrong magic", 0, "54 49 45 4D", VDB_ERR_READ},
  };
  // Versions from 1000 up are accepted and lower ones refused. The field must be read as unsigned:
  // FF FF taken as a signed number would be -1 and fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFile damaged(entry_test::Patched(kEmptyNarrow, c.offset, c.bytes));
    CTrackEntry* e = LoadTrackEntry(&db, damaged.file(), &code);
    EXPECT_EQ(c.expect, code);
    EXPECT_EQ(c.expect == 0, e != nullptr);
    delete e;
  }
}

TEST(TrackEntryTest, DamagedRecordsFailWithReadErrorAndNoHugeAllocation) {
  Bytes narrow = Hex(kEmptyNarrow);
  Bytes wide = Hex(kEmptyWide);
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty file", Bytes()},
      {"header cut short", Bytes(narrow.begin(), narrow.begin() + 43)},
      {"header only", Bytes(narrow.begin(), narrow.begin() + 44)},
      {"narrow text cut short", Bytes(narrow.begin(), narrow.end() - 1)},
      {"wide text cut short", Bytes(wide.begin(), wide.end() - 1)},
      // the artist's count, behind the empty title
      {"huge narrow text count", entry_test::Patched(kEmptyNarrow, 44 + 5, "FF FF FF 7F")},
      {"huge wide text count", entry_test::Patched(kEmptyWide, 44 + 6, "FF FF FF 7F")},
      {"negative text count", Concat(Bytes(narrow.begin(), narrow.begin() + 44), Hex("FF FF FF FF 00"))},
  };
  FakeDataBase db;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFile scratch(c.bytes);
    ASSERT_TRUE(scratch.opened());
    int code = 1;
    // A count of 0x7FFFFFFF must end in the read error, not in the memory error: the loader has to
    // refuse it because the file cannot hold that many units.
    EXPECT_EQ(nullptr, LoadTrackEntry(&db, scratch.file(), &code));
    EXPECT_EQ(VDB_ERR_READ, code);
    // The failed load may have moved the position, so the second attempt goes back to the start.
    // It reads into an entry that already exists, which is wide whatever the record's flags say.
    scratch.file()->Seek(0);
    CTrackEntryWide reader(&db);
    EXPECT_EQ(VDB_ERR_READ, reader.ReadRecord(&db, scratch.file()));
  }
}

// The texts decide where a record ends, not its length field: a record whose length disagrees
// loads the same, and the file stands right behind its last text, whether the file is read
// through a map or not.
TEST(TrackEntryTest, TextsDecideWhereARecordEnds) {
  const struct {
    const char* name;
    const char* length;
  } cases[] = {
      {"as written", "47 00 00 00"},
      {"longer, within the file", "4B 00 00 00"},
      {"longer than the file", "FF FF 00 00"},
      {"shorter", "30 00 00 00"},
      {"shorter than the header", "02 00 00 00"},
  };
  FakeDataBase db;
  for (bool mapped : {true, false}) {
    // A switch for the whole process, set before the scratch file is opened and put back at the
    // end so that later tests find it on.
    PosixFile::AllowMapping(mapped);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mapped ? ", mapped" : ", not mapped"));
      // Eight bytes follow the record of 71, which makes 79 in the file; the length 4B (75)
      // therefore runs past the record but stays inside the file.
      ScratchFile scratch(Concat(entry_test::Patched(kTitleAbNarrow, 4, c.length), Hex("01 02 03 04 05 06 07 08")));
      ASSERT_TRUE(scratch.opened());
      int code = 1;
      std::unique_ptr<CTrackEntry> back(LoadTrackEntry(&db, scratch.file(), &code));
      ASSERT_EQ(0, code);
      EXPECT_EQ(u"ab", AsU16(back->GetTitle()));
      EXPECT_EQ(71, scratch.Position());
      // The labels the indexes compare read the same two texts.
      ASSERT_TRUE(scratch.file()->Seek(0));
      CMyString<char> label;
      // Starts as true, so that false below must come from the call.
      bool wide = true;
      ASSERT_EQ(0, ReadNarrowRecordLabel(scratch.file(), "TIEN", 44, -1, 1, 0, &label, &wide));
      EXPECT_FALSE(wide);
      // The artist is empty, yet the two spaces between the texts remain: behind the title when it
      // comes first, in front of it when the artist does.
      EXPECT_STREQ("ab  ", label.GetString());
      ASSERT_TRUE(scratch.file()->Seek(0));
      ASSERT_EQ(0, ReadNarrowRecordLabel(scratch.file(), "TIEN", 44, -1, 0, 0, &label, &wide));
      EXPECT_STREQ("  ab", label.GetString());
      ASSERT_TRUE(scratch.file()->Seek(0));
      WideString title, artist;
      ASSERT_EQ(0, ReadRecordKeys(scratch.file(), "TIEN", 44, -1, &title, &artist));
      EXPECT_EQ(u"ab", AsU16(title.GetString()));
      EXPECT_EQ(0, artist.GetLength());
    }
  }
  PosixFile::AllowMapping(true);
}

// A stored text reads as the units before its first zero, at most as many as its count says,
// wherever its zero lies; the next text follows where the count ends. Each record's length
// field is right, so that the texts are read in one piece. Written again, the entry stores the
// text as it was read.
TEST(TrackEntryTest, TextsEndAtTheirFirstZeroWhateverTheirCount) {
  const struct {
    const char* name;
    bool wide;
    const char* title;      // the stored title; the artist xy and three empty texts follow
    const char* rewritten;  // the title as the entry writes it again
    std::u16string expected;
  } cases[] = {
      {"terminated", false, "03 00 00 00 61 62 00", "03 00 00 00 61 62 00", u"ab"},
      {"a zero inside", false, "04 00 00 00 61 00 62 00", "02 00 00 00 61 00", u"a"},
      {"only zeros", false, "03 00 00 00 00 00 00", "01 00 00 00 00", u""},
      {"no terminator", false, "02 00 00 00 61 62", "03 00 00 00 61 62 00", u"ab"},
      {"a zero inside, none last", false, "03 00 00 00 61 00 62", "02 00 00 00 61 00", u"a"},
      {"no units at all", false, "00 00 00 00", "01 00 00 00 00", u""},
      {"one unit, not zero", false, "01 00 00 00 41", "02 00 00 00 41 00", u"A"},
      {"code page bytes", false, "04 00 00 00 80 9F E9 00", "04 00 00 00 80 9F E9 00", u"\u20AC\u0178\u00E9"},
      {"eight units", false, "09 00 00 00 31 32 33 34 35 36 37 38 00", "09 00 00 00 31 32 33 34 35 36 37 38 00",
       u"12345678"},
      {"long, code page bytes last", false, "0B 00 00 00 41 42 43 44 45 46 47 48 49 80 00",
       "0B 00 00 00 41 42 43 44 45 46 47 48 49 80 00", u"ABCDEFGHI\u20AC"},
      {"long, a zero inside", false, "0B 00 00 00 61 62 63 64 65 66 00 68 69 6A 00", "07 00 00 00 61 62 63 64 65 66 00",
       u"abcdef"},
      {"longer, a zero inside", false, "14 00 00 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 00 51 52 00",
       "11 00 00 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 00", u"ABCDEFGHIJKLMNOP"},
      {"longer, code page bytes", false, "12 00 00 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 8A 00",
       "12 00 00 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 8A 00", u"ABCDEFGHIJKLMNOP\u0160"},
      {"wide, terminated", true, "03 00 00 00 61 00 16 04 00 00", "03 00 00 00 61 00 16 04 00 00", u"a\u0416"},
      {"wide, a zero inside", true, "03 00 00 00 61 00 00 00 00 00", "02 00 00 00 61 00 00 00", u"a"},
      {"wide, no terminator", true, "02 00 00 00 61 00 62 00", "03 00 00 00 61 00 62 00 00 00", u"ab"},
      {"wide, a zero byte in a unit", true, "02 00 00 00 00 01 00 00", "02 00 00 00 00 01 00 00", u"\u0100"},
      {"wide, no units at all", true, "00 00 00 00", "01 00 00 00 00 00", u""},
  };
  // Builds the stored record and also the one expected after rewriting, so the two differ just in
  // the title and the length. The header comes from an empty record cut behind its fixed part.
  auto recordWith = [](bool wide, const char* title) {
    Bytes record = Hex(wide ? kEmptyWide : kEmptyNarrow);
    record.resize(CTrackEntry::kHeaderSize);
    record = Concat(Concat(record, Hex(title)), Hex(wide ? "03 00 00 00 78 00 79 00 00 00" : "03 00 00 00 78 79 00"));
    for (int i = 0; i < 3; ++i) record = Concat(record, Hex(wide ? "01 00 00 00 00 00" : "01 00 00 00 00"));
    // One byte is enough because these records stay below 256 bytes and the upper length bytes are
    // already 0. With the title ab, a narrow record has 44 + 7 + 7 + 15 = 73 bytes, so the byte is
    // 0x49.
    record[4] = static_cast<unsigned char>(record.size());
    return record;
  };
  FakeDataBase db;
  for (bool mapped : {true, false}) {
    PosixFile::AllowMapping(mapped);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mapped ? ", mapped" : ", not mapped"));
      Bytes record = recordWith(c.wide, c.title);
      // Bytes behind the record keep its end from being the end of the file, so a read that ran on
      // would show in the position.
      ScratchFile scratch(Concat(record, Hex("54 49 45 4E")));
      ASSERT_TRUE(scratch.opened());
      int code = 1;
      std::unique_ptr<CTrackEntry> back(LoadTrackEntry(&db, scratch.file(), &code));
      ASSERT_EQ(0, code);
      EXPECT_EQ(c.wide ? 2 : 1, back->GetType());
      EXPECT_EQ(c.expected, AsU16(back->GetTitle()));
      // Shows that the count, not the zero, leads to the next text: with count 4 and the bytes 61
      // 00 62 00 the title is a, but the artist starts behind all four bytes.
      EXPECT_EQ(u"xy", AsU16(back->GetArtist()));
      EXPECT_EQ(u"", AsU16(back->GetText3()));
      EXPECT_EQ(static_cast<int>(record.size()), scratch.Position());
      // Emptying the file keeps the tail of a longer old record from staying behind the new one.
      // It also requires that the entry holds its own copies, since the bytes it was loaded from
      // are gone.
      scratch.Reset();
      ASSERT_EQ(0, back->WriteRecord(&db, scratch.file()));
      EXPECT_EQ(recordWith(c.wide, c.rewritten), scratch.Contents());
    }
  }
  PosixFile::AllowMapping(true);
}

// A text set from the entry's own texts is copied before the old block goes.
TEST(TrackEntryTest, TextsSetFromTheEntrysOwnTexts) {
  FakeDataBase db;
  std::unique_ptr<CTrackEntry> e = NewTrack(true, &db);
  ASSERT_EQ(0, e->SetTitle("Title"));
  ASSERT_EQ(0, e->SetText3("three"));
  ASSERT_EQ(0, e->SetArtist(e->GetTitle()));
  ASSERT_EQ(0, e->SetTitle(e->GetText3()));
  // Clears the source of the new title, so a title that merely pointed at text3 would be found out
  // below.
  ASSERT_EQ(0, e->SetText3(static_cast<const char*>(nullptr)));
  EXPECT_EQ(u"three", AsU16(e->GetTitle()));
  EXPECT_EQ(u"Title", AsU16(e->GetArtist()));
  EXPECT_EQ(u"", AsU16(e->GetText1()));
  EXPECT_EQ(u"", AsU16(e->GetText3()));
}

TEST(TrackEntryTest, NullArgumentsAreRefused) {
  FakeDataBase db;
  ScratchFile scratch(Hex(kEmptyNarrow));
  CTrackEntryNarrow e(&db);
  EXPECT_EQ(VDB_ERR_ARGUMENT, e.WriteRecord(nullptr, scratch.file()));
  EXPECT_EQ(VDB_ERR_ARGUMENT, e.WriteRecord(&db, nullptr));
  EXPECT_EQ(VDB_ERR_ARGUMENT, e.ReadRecord(nullptr, scratch.file()));
  EXPECT_EQ(VDB_ERR_ARGUMENT, e.ReadRecord(&db, nullptr));
  // Starts as success, so that the loader must set the error itself.
  int code = 0;
  EXPECT_EQ(nullptr, LoadTrackEntry(nullptr, scratch.file(), &code));
  EXPECT_EQ(VDB_ERR_ARGUMENT, code);
  EXPECT_EQ(nullptr, LoadTrackEntry(&db, nullptr, &code));
  EXPECT_EQ(VDB_ERR_ARGUMENT, code);
  // The refused calls must not have touched the file, the writes least of all.
  EXPECT_EQ(Hex(kEmptyNarrow), scratch.Contents());
}

TEST(TrackEntryTest, FaultsWhileWritingOrLoadingGiveDocumentedCodes) {
  FakeDataBase db;
  CTrackEntryNarrow e(&db);
  e.SetTitle("ab");
  ScratchFile scratch;
  ASSERT_TRUE(scratch.opened());
  // The same entry is written again and again, so a failed write must leave it fit for the next
  // one. The full disk is tried with room for 0 to 70 bytes, one less than the whole record.
  entry_test::ExpectWriteFaultsHandled(&scratch, [&] { return e.WriteRecord(&db, scratch.file()); }, Hex(kTitleAbNarrow));

  for (const char* hex : {kTitleAbNarrow, kTitleAbWide}) {
    ScratchFile record(Hex(hex));
    ASSERT_TRUE(record.opened());
    entry_test::ExpectLoadFaultsHandled(&record, [&] {
      int code = 1;
      CTrackEntry* loaded = LoadTrackEntry(&db, record.file(), &code);
      // A code that disagrees with the returned pointer becomes one that neither sweep allows, so
      // a leaked entry or a missing one is reported.
      if ((code == 0) != (loaded != nullptr)) code = VDB_ERR_INTERNAL + 0;
      delete loaded;
      return code;
    });
  }
}

}  // namespace
}  // namespace vdb

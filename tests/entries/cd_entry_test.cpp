#include "entries/cd_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "entries/entry_test_support.h"

namespace vdb {
namespace {

using entry_test::FakeDataBase;
using entry_test::FakeTrackTable;
using entry_test::CountedTrack;
using entry_test::ScratchFile;
using entry_test::AsU16;
using entry_test::Concat;
using vdb_test::Bytes;
using vdb_test::Hex;
using vdb_test::HostCd;
using vdb_test::T;
using vdb_test::Wide;

// Records as the format lays them out: magic, length, version, 8 reserved bytes, flags,
// hashKey, value1, value2, shortValue, code, track count, track ids, then title, artist,
// text1, text2.
const char kEmptyNarrow[] =
    "43 44 45 4E 3E 00 00 00 E8 03 00 00 00 00 00 00 00 00"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF 00 00 00 00 00"
    "01 00 00 00 00 01 00 00 00 00 01 00 00 00 00 01 00 00 00 00";
const char kEmptyWide[] =
    "43 44 45 4E 42 00 00 00 E8 03 00 00 00 00 00 00 00 00"
    "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF 00 00 00 00 00"
    "01 00 00 00 00 00 01 00 00 00 00 00 01 00 00 00 00 00 01 00 00 00 00 00";
// Title abc, artist xy, two tracks with ids 0x10 and 0x20, and every number distinct: flags 4,
// hashKey 0x11223344, value1 -2, value2 7, shortValue -3, code 9.
const char kAbcXy[] =
    "43 44 45 4E 4B 00 00 00 E8 03 00 00 00 00 00 00 00 00"
    "04 00 00 00 44 33 22 11 FE FF FF FF 07 00 00 00 FD FF 09 00 00 00 02 00"
    "10 00 00 00 20 00 00 00"
    "04 00 00 00 61 62 63 00 03 00 00 00 78 79 00 01 00 00 00 00 01 00 00 00 00";

std::unique_ptr<CCdEntry> NewDisc(bool wide) {
  if (wide) return std::unique_ptr<CCdEntry>(new CCdEntryWide());
  return std::unique_ptr<CCdEntry>(new CCdEntryNarrow());
}

CTrackEntry* NamedTrack(IDataBase* owner, const char* title) {
  CTrackEntry* track = new CTrackEntryNarrow(owner);
  track->SetTitle(title);
  return track;
}

// The abc/xy disc of kAbcXy, built through the setters.
std::unique_ptr<CCdEntry> AbcXyDisc(IDataBase* owner) {
  std::unique_ptr<CCdEntry> disc(new CCdEntryNarrow());
  disc->SetTitle("abc");
  disc->SetArtist("xy");
  disc->SetFlags(4);
  disc->SetHashKey(0x11223344u);
  disc->SetValue1(-2);
  disc->SetValue2(7);
  disc->SetShortValue(-3);
  disc->SetCode(9);
  for (const char* title : {"one", "two"}) {
    std::unique_ptr<CTrackEntry> track(NamedTrack(owner, title));
    disc->AddTrack(track.get());
  }
  disc->SetTrackId(0, 0x10);
  disc->SetTrackId(1, 0x20);
  return disc;
}

// A disc whose track list has a position without an entry, which no public path produces.
class DiscWithHole : public CCdEntryNarrow {
 public:
  void AddHole() { tracks_.Append(nullptr); }
};

TEST(CdEntryTest, NewEntriesOfBothFlavoursHoldTheDefaults) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    std::unique_ptr<CCdEntry> e = NewDisc(wide);
    for (const unsigned short* text : {e->GetTitle(), e->GetArtist(), e->GetText1(), e->GetText2()}) {
      ASSERT_NE(nullptr, text);
      EXPECT_EQ(0, text[0]);
    }
    EXPECT_EQ(0, e->GetValue1());
    EXPECT_EQ(0, e->GetValue2());
    EXPECT_EQ(0, e->GetShortValue());
    EXPECT_EQ(0u, e->GetHashKey());
    EXPECT_EQ(0, e->GetId());
    EXPECT_EQ(0, e->GetTrackCount());
    EXPECT_EQ(255, e->GetCode());
    EXPECT_EQ(wide ? 1 : 0, e->GetFlags());
    EXPECT_EQ(wide ? 2 : 1, e->GetType());
  }
}

TEST(CdEntryTest, SettersGivenNullEmptyTheField) {
  CCdEntryNarrow e;
  ASSERT_EQ(0, e.SetText1("abc\xE9"));
  EXPECT_EQ(u"abc\u00E9", AsU16(e.GetText1()));
  EXPECT_EQ(0, e.SetText1(static_cast<const char*>(nullptr)));
  EXPECT_EQ(u"", AsU16(e.GetText1()));
  ASSERT_EQ(0, e.SetText2(Wide("\u0100").data()));
  EXPECT_EQ(0, e.SetText2(static_cast<const unsigned short*>(nullptr)));
  EXPECT_EQ(u"", AsU16(e.GetText2()));
}

TEST(CdEntryTest, HostDiscBecomesTheFlavourItsTextsNeed) {
  struct Case {
    const char* name;
    const char* title;
    const char* artist;
    const char* text2;
    int flags;
    int type;
    int expectFlags;
    const char16_t* expectTitle;
  } cases[] = {
      {"unit 0x100 in title", "x\u0100", "", "", 6, 2, 7, u"x\u0100"},
      {"unit 0x100 in artist", "t", "\u0100", "", 0, 2, 1, u"t"},
      {"unit 0x100 in text2", "t", "", "\u0100", 0, 2, 1, u"t"},
      {"latin-1 only", "caf\u00E9", "", "", 6, 1, 6, u"caf\u00E9"},
      {"wide flag cleared", "a", "", "", 1, 1, 0, u"a"},
      {"null texts are empty", nullptr, nullptr, nullptr, 0, 1, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostCd host;
    if (c.title == nullptr) {
      host.nullTexts = true;
    } else {
      host.title = T(c.title);
      host.artist = T(c.artist);
      host.text2 = T(c.text2);
    }
    host.flags = c.flags;
    CCdEntry* e = nullptr;
    ASSERT_EQ(0, NewCdEntryFrom(&host, 100, &e));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c.type, e->GetType());
    EXPECT_EQ(c.expectFlags, e->GetFlags());
    EXPECT_EQ(c.expectTitle, AsU16(e->GetTitle()));
    EXPECT_EQ(u"", AsU16(e->GetText1()));
    delete e;
  }
}

TEST(CdEntryTest, HostDiscFieldsAreCopiedButNotItsTracks) {
  HostCd host;
  host.text1 = T("t1");
  host.text2 = T("t2");
  host.Track("one", "a").Track("two", "b");
  host.value1 = 11;
  host.value2 = -22;
  host.shortValue = -3;
  host.code = 44;
  host.hashKey = 0xDEADBEEFu;
  host.id = 9;
  CCdEntry* e = nullptr;
  ASSERT_EQ(0, NewCdEntryFrom(&host, 1234, &e));
  EXPECT_EQ(u"t1", AsU16(e->GetText1()));
  EXPECT_EQ(u"t2", AsU16(e->GetText2()));
  EXPECT_EQ(11, e->GetValue1());
  EXPECT_EQ(-22, e->GetValue2());
  EXPECT_EQ(-3, e->GetShortValue());
  EXPECT_EQ(44, e->GetCode());
  EXPECT_EQ(0xDEADBEEFu, e->GetHashKey());
  EXPECT_EQ(1234, e->GetId());
  EXPECT_EQ(0, e->GetTrackCount());
  delete e;

  EXPECT_EQ(VDB_ERR_ARGUMENT, NewCdEntryFrom(nullptr, 0, &e));
  EXPECT_EQ(nullptr, e);
  EXPECT_EQ(VDB_ERR_ARGUMENT, NewCdEntryFrom(&host, 0, nullptr));

  int code = entry_test::SweepAllocationFaults(
      [] {},
      [&] {
        CCdEntry* made = nullptr;
        int result = NewCdEntryFrom(&host, 1, &made);
        if (result != 0 && made != nullptr) return VDB_ERR_INTERNAL + 0;  // failure must leave no entry
        delete made;
        return result;
      },
      {VDB_ERR_MEMORY});
  EXPECT_EQ(0, code);
}

TEST(CdEntryTest, TrackPositionsAreCheckedAndCopiesHandedOut) {
  FakeDataBase db;
  CCdEntryWide disc;
  EXPECT_EQ(VDB_ERR_ARGUMENT, disc.AddTrack(nullptr));
  EXPECT_EQ(0, disc.GetTrackCount());
  std::unique_ptr<CTrackEntry> a(NamedTrack(&db, "a"));
  std::unique_ptr<CTrackEntry> b(NamedTrack(&db, "b"));
  ASSERT_EQ(0, disc.AddTrack(a.get()));
  ASSERT_EQ(0, disc.AddTrack(b.get()));
  ASSERT_EQ(2, disc.GetTrackCount());

  for (int index : {-1, 2}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(nullptr, disc.GetTrack(index));
    EXPECT_EQ(VDB_ERR_ARGUMENT, disc.SetTrackId(index, 5));
  }
  EXPECT_EQ(0, disc.SetTrackId(1, 77));
  EXPECT_EQ(0, b->GetId());  // the disc holds its own copy
  std::unique_ptr<ITrackEntry> copy(disc.GetTrack(1));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(u"b", AsU16(copy->GetTitle()));
  EXPECT_EQ(77, copy->GetId());
  copy->SetId(1);
  std::unique_ptr<ITrackEntry> again(disc.GetTrack(1));
  EXPECT_EQ(77, again->GetId());

  DiscWithHole holey;
  holey.AddHole();
  EXPECT_EQ(VDB_ERR_INTERNAL, holey.SetTrackId(0, 1));
  EXPECT_EQ(nullptr, holey.GetTrack(0));
  EXPECT_EQ(nullptr, holey.Clone());
  ScratchFile scratch;
  EXPECT_EQ(VDB_ERR_INTERNAL, holey.WriteRecord(&db, scratch.file()));
  EXPECT_TRUE(scratch.Contents().empty());
}

TEST(CdEntryTest, DiscOwnsItsTracksAndClonesAreIndependent) {
  CountedTrack host;
  ASSERT_EQ(1, CountedTrack::Live());
  ICdEntry* clone = nullptr;
  ITrackEntry* early = nullptr;
  {
    std::unique_ptr<CCdEntry> disc(new CCdEntryWide());
    disc->SetTitle("t\xE9");
    disc->SetHashKey(5);
    disc->SetId(600);
    for (int i = 0; i < 3; ++i) {
      host.id = i;
      ASSERT_EQ(0, disc->AddTrack(&host));
    }
    EXPECT_EQ(4, CountedTrack::Live());
    early = disc->GetTrack(2);
    clone = disc->Clone();
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(8, CountedTrack::Live());
  }
  EXPECT_EQ(5, CountedTrack::Live());  // the disc took its three tracks along
  EXPECT_EQ(2, early->GetId());
  delete early;

  EXPECT_EQ(2, static_cast<CCdEntry*>(clone)->GetType());
  EXPECT_EQ(u"t\u00E9", AsU16(clone->GetTitle()));
  EXPECT_EQ(1, clone->GetFlags());
  EXPECT_EQ(5u, clone->GetHashKey());
  EXPECT_EQ(600, clone->GetId());
  ASSERT_EQ(3, clone->GetTrackCount());
  std::unique_ptr<ITrackEntry> last(clone->GetTrack(2));
  EXPECT_EQ(2, last->GetId());
  last.reset();

  // Clone out of memory gives null and leaves nothing behind.
  int code = entry_test::SweepAllocationFaults(
      [] {},
      [&] {
        ICdEntry* made = clone->Clone();
        int result = made != nullptr ? 0 : VDB_ERR_MEMORY;
        delete made;
        return result;
      },
      {VDB_ERR_MEMORY});
  EXPECT_EQ(0, code);
  delete clone;
  EXPECT_EQ(1, CountedTrack::Live());
}

TEST(CdEntryTest, HostTrackThatThrowsNeverLetsTheExceptionOut) {
  CountedTrack host;
  CCdEntryNarrow disc;
  ASSERT_EQ(0, disc.AddTrack(&host));
  CountedTrack::ThrowOnClone() = true;
  int added = disc.AddTrack(&host);
  ITrackEntry* copy = disc.GetTrack(0);
  ICdEntry* clone = disc.Clone();
  CountedTrack::ThrowOnClone() = false;
  EXPECT_EQ(VDB_ERR_MEMORY, added);
  EXPECT_EQ(1, disc.GetTrackCount());
  EXPECT_EQ(nullptr, copy);
  EXPECT_EQ(nullptr, clone);
}

TEST(CdEntryTest, RecordsAreWrittenToTheByteAndReadBack) {
  FakeDataBase db;
  struct Case {
    const char* name;
    std::unique_ptr<CCdEntry> disc;
    const char* hex;
    size_t size;
  } cases[] = {
      {"empty narrow", NewDisc(false), kEmptyNarrow, 62},
      {"empty wide", NewDisc(true), kEmptyWide, 66},
      {"abc/xy with two tracks", AbcXyDisc(&db), kAbcXy, 75},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFile scratch;
    ASSERT_TRUE(scratch.opened());
    fault::Reset();
    ASSERT_EQ(0, c.disc->WriteRecord(&db, scratch.file()));
    EXPECT_EQ(1, fault::Calls(fault::OP_WRITE));  // the whole record in one write
    Bytes expected = Hex(c.hex);
    ASSERT_EQ(c.size, expected.size());
    EXPECT_EQ(vdb_test::ToHex(expected), vdb_test::ToHex(scratch.Contents()));

    scratch.file()->Seek(0);
    int code = 1;
    std::unique_ptr<CCdEntry> back(LoadCdEntry(&db, scratch.file(), &code, 0));
    ASSERT_EQ(0, code);
    EXPECT_EQ(c.disc->GetType(), back->GetType());
    EXPECT_EQ(AsU16(c.disc->GetTitle()), AsU16(back->GetTitle()));
    EXPECT_EQ(AsU16(c.disc->GetArtist()), AsU16(back->GetArtist()));
    EXPECT_EQ(c.disc->GetFlags(), back->GetFlags());
    EXPECT_EQ(c.disc->GetHashKey(), back->GetHashKey());
    EXPECT_EQ(c.disc->GetValue1(), back->GetValue1());
    EXPECT_EQ(c.disc->GetValue2(), back->GetValue2());
    EXPECT_EQ(c.disc->GetShortValue(), back->GetShortValue());
    EXPECT_EQ(c.disc->GetCode(), back->GetCode());
    EXPECT_EQ(0, back->GetTrackCount());  // read without its tracks
    EXPECT_EQ(static_cast<int>(c.size), scratch.Position());
  }
}

TEST(CdEntryTest, TrackCountIsBoundByTheRecordsCountField) {
  FakeDataBase db;
  CCdEntryNarrow disc;
  std::unique_ptr<CTrackEntry> track(new CTrackEntryNarrow(&db));
  for (int i = 0; i < CCdEntry::kMaxTracks; ++i) ASSERT_EQ(0, disc.AddTrack(track.get()));
  ScratchFile scratch;
  ASSERT_EQ(0, disc.WriteRecord(&db, scratch.file()));
  Bytes full = scratch.Contents();
  ASSERT_EQ(static_cast<size_t>(42 + 4 * 65535 + 20), full.size());
  EXPECT_EQ("FF FF", vdb_test::ToHex(Bytes(full.begin() + 40, full.begin() + 42)));

  ASSERT_EQ(0, disc.AddTrack(track.get()));
  scratch.Reset();
  EXPECT_EQ(VDB_ERR_ARGUMENT, disc.WriteRecord(&db, scratch.file()));
  EXPECT_TRUE(scratch.Contents().empty());
}

TEST(CdEntryTest, LoaderPicksFlavourFromFlagsAndWalksRecords) {
  FakeDataBase db;
  ScratchFile scratch(Concat(Hex(kAbcXy), Hex(kEmptyWide)));
  ASSERT_TRUE(scratch.opened());
  int code = 1;
  std::unique_ptr<CCdEntry> first(LoadCdEntry(&db, scratch.file(), &code, 0));
  ASSERT_EQ(0, code);
  EXPECT_EQ(1, first->GetType());
  EXPECT_EQ(0, first->GetId());
  EXPECT_EQ(0, first->GetTrackCount());  // the record lists two, but they were not asked for
  EXPECT_EQ(75, scratch.Position());
  std::unique_ptr<CCdEntry> second(LoadCdEntry(&db, scratch.file(), &code, 0));
  ASSERT_EQ(0, code);
  EXPECT_EQ(2, second->GetType());
  EXPECT_EQ(75, second->GetId());
  EXPECT_EQ(75 + 66, scratch.Position());
  EXPECT_EQ(nullptr, LoadCdEntry(&db, scratch.file(), &code, 0));  // end of file
  EXPECT_EQ(VDB_ERR_READ, code);

  struct Case {
    const char* name;
    size_t offset;
    const char* bytes;
    int expect;
  } cases[] = {
      {"version 999", 8, "E7 03", VDB_ERR_READ},
      {"version 1001", 8, "E9 03", 0},
      {"wrong magic", 0, "43 44 45 4D", VDB_ERR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFile damaged(entry_test::Patched(kEmptyNarrow, c.offset, c.bytes));
    CCdEntry* e = LoadCdEntry(&db, damaged.file(), &code, 0);
    EXPECT_EQ(c.expect, code);
    EXPECT_EQ(c.expect == 0, e != nullptr);
    delete e;
    damaged.file()->Seek(0);
    CCdEntryNarrow reader;
    EXPECT_EQ(c.expect, reader.ReadRecord(&db, damaged.file(), 0));
  }
}

TEST(CdEntryTest, LoadingTracksAsksTheTrackTableForEachListedId) {
  FakeDataBase db;
  FakeTrackTable tracks;
  tracks.Put(0x10, NamedTrack(&db, "one"));
  tracks.Put(0x20, NamedTrack(&db, "two"));
  // Three bytes in front, so that the disc id differs from 0.
  ScratchFile scratch(Concat(Hex("AA BB CC"), Hex(kAbcXy)));
  ASSERT_TRUE(scratch.opened());
  int code = 1;

  scratch.file()->Seek(3);
  EXPECT_EQ(nullptr, LoadCdEntry(&db, scratch.file(), &code, 1));
  EXPECT_EQ(VDB_ERR_INTERNAL, code);  // the manager has no track table

  db.trackTable = &tracks;
  scratch.file()->Seek(3);
  std::unique_ptr<CCdEntry> disc(LoadCdEntry(&db, scratch.file(), &code, 1));
  ASSERT_EQ(0, code);
  EXPECT_EQ(3, disc->GetId());
  ASSERT_EQ(2, disc->GetTrackCount());
  const char16_t* titles[] = {u"one", u"two"};
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<ITrackEntry> track(disc->GetTrack(i));
    EXPECT_EQ(titles[i], AsU16(track->GetTitle()));
    EXPECT_EQ(0x10 * (i + 1), track->GetId());
    EXPECT_EQ(3, track->GetCdId());
  }

  delete tracks.tracks[0x20];
  tracks.tracks.erase(0x20);
  scratch.file()->Seek(3);
  EXPECT_EQ(nullptr, LoadCdEntry(&db, scratch.file(), &code, 1));
  EXPECT_EQ(VDB_ERR_NOT_FOUND, code);  // the track table's own code
}

TEST(CdEntryTest, DamagedRecordsFailWithReadErrorAndNoHugeAllocation) {
  Bytes empty = Hex(kEmptyNarrow);
  Bytes abc = Hex(kAbcXy);
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty file", Bytes()},
      {"header cut short", Bytes(empty.begin(), empty.begin() + 41)},
      {"track ids cut short", Bytes(abc.begin(), abc.begin() + 46)},
      {"track count beyond the file", entry_test::Patched(kEmptyNarrow, 40, "FF FF")},
      {"huge text count", entry_test::Patched(kEmptyNarrow, 42, "FF FF FF 7F")},
      {"text cut short", Bytes(abc.begin(), abc.end() - 1)},
  };
  FakeDataBase db;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFile scratch(c.bytes);
    ASSERT_TRUE(scratch.opened());
    for (int loadTracks : {0, 1}) {
      scratch.file()->Seek(0);
      int code = 1;
      EXPECT_EQ(nullptr, LoadCdEntry(&db, scratch.file(), &code, loadTracks));
      EXPECT_EQ(VDB_ERR_READ, code);
    }
  }
}

TEST(CdEntryTest, NullArgumentsAreRefused) {
  FakeDataBase db;
  ScratchFile scratch(Hex(kEmptyNarrow));
  CCdEntryWide e;
  EXPECT_EQ(VDB_ERR_ARGUMENT, e.WriteRecord(nullptr, scratch.file()));
  EXPECT_EQ(VDB_ERR_ARGUMENT, e.WriteRecord(&db, nullptr));
  EXPECT_EQ(VDB_ERR_ARGUMENT, e.ReadRecord(nullptr, scratch.file(), 0));
  EXPECT_EQ(VDB_ERR_ARGUMENT, e.ReadRecord(&db, nullptr, 0));
  int code = 0;
  EXPECT_EQ(nullptr, LoadCdEntry(nullptr, scratch.file(), &code, 0));
  EXPECT_EQ(VDB_ERR_ARGUMENT, code);
  EXPECT_EQ(nullptr, LoadCdEntry(&db, nullptr, &code, 0));
  EXPECT_EQ(VDB_ERR_ARGUMENT, code);
  EXPECT_EQ(Hex(kEmptyNarrow), scratch.Contents());
}

TEST(CdEntryTest, FaultsWhileWritingOrLoadingGiveDocumentedCodes) {
  FakeDataBase db;
  std::unique_ptr<CCdEntry> disc = AbcXyDisc(&db);
  ScratchFile scratch;
  ASSERT_TRUE(scratch.opened());
  entry_test::ExpectWriteFaultsHandled(&scratch, [&] { return disc->WriteRecord(&db, scratch.file()); }, Hex(kAbcXy));

  FakeTrackTable tracks;
  tracks.Put(0x10, NamedTrack(&db, "one"));
  tracks.Put(0x20, NamedTrack(&db, "two"));
  db.trackTable = &tracks;
  Bytes wideDisc;
  {
    CCdEntryWide wide;
    wide.SetTitle(Wide("\u0100bc").data());
    wide.SetText2("t2");
    ScratchFile out;
    ASSERT_EQ(0, wide.WriteRecord(&db, out.file()));
    wideDisc = out.Contents();
  }
  for (const Bytes& bytes : {Hex(kAbcXy), wideDisc}) {
    ScratchFile record(bytes);
    ASSERT_TRUE(record.opened());
    entry_test::ExpectLoadFaultsHandled(&record, [&] {
      int code = 1;
      CCdEntry* loaded = LoadCdEntry(&db, record.file(), &code, 1);
      if ((code == 0) != (loaded != nullptr)) code = VDB_ERR_INTERNAL + 0;
      delete loaded;
      return code;
    });
  }
}

}  // namespace
}  // namespace vdb

// Reading a database as a host does: listing by ordinal in each sort order, the ranges of
// first characters, finding by key, by hash key and by id, and the labels.
#include <algorithm>

#include "host_library.h"

namespace vdb_host {
namespace {

// The sample catalogue, added with AddSorted to a fresh database that is then reopened.
class HostLookup : public HostDatabaseTest {
 protected:
  void SetUp() override {
    HostDatabaseTest::SetUp();
    // A failed ASSERT in the base SetUp leaves just that function, so this check stops the fixture
    // from using a database object that may not be ready.
    if (HasFatalFailure()) return;
    ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
    for (const HostCd& cd : SampleCatalogue()) ids_[U8(cd.title)] = Add(cd);
    // Closing and reopening makes the tests read what was written to the files, not what the
    // adding session still held in memory.
    ASSERT_EQ(VDB_OK, db_->Close());
    ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  }

  // Filled by SetUp and keyed by UTF-8 title, so sample titles must be distinct. Looking up a
  // title that was not added inserts the id 0 instead of failing.
  std::map<std::string, int> ids_;  // disc ids by title
};

TEST_F(HostLookup, ListsDiscsAndTracksInEachSortOrder) {
  EXPECT_EQ(SampleDiscsByArtist(), DiscTitles(0));
  EXPECT_EQ(SampleDiscsByTitle(), DiscTitles(1));
  EXPECT_EQ(SampleTracksByArtist(), TrackTitles(0));
  EXPECT_EQ(SampleTracksByTitle(), TrackTitles(1));

  // Hash order: CH01 (0x100), then CH56 with 0x12345600 before the two 0x12345678, then CHAB.
  std::vector<std::string> byHash = DiscTitles(2);
  // The bucket is bits 8 to 15 of the key, and buckets come before key values. That is why
  // 0x0000ABCD, the second smallest key, is listed last: its bucket is 0xAB, against 0x56 for
  // 0x12345678.
  ASSERT_EQ(5u, byHash.size());
  EXPECT_EQ("Éclair", byHash[0]);
  EXPECT_EQ("一二三四五六七", byHash[1]);
  // These two discs share one hash key, so the test compares them as a set and leaves their order
  // to each other open.
  EXPECT_EQ((std::set<std::string>{"Amber Road", "Harbor Lights"}), (std::set<std::string>{byHash[2], byHash[3]}));
  EXPECT_EQ("Время", byHash[4]);
  // DiscTitles leaves the table in the sort mode it was given. Tests that go on to read by ordinal
  // set the mode they need themselves.
  EXPECT_EQ(2, discs_->GetSortMode());
}

TEST_F(HostLookup, EntriesComeWithTheirTracksOnlyWhenAskedFor) {
  ASSERT_EQ(VDB_OK, discs_->SetSortMode(1));
  int result = -1;
  // The last argument asks for the tracks. With 0 the entry reports no tracks even if its disc has
  // some, so a track count of 0 here says nothing about the stored disc.
  ICdEntry* bare = discs_->GetEntryAt(0, &result, 0);
  ASSERT_NE(nullptr, bare) << result;
  EXPECT_EQ("Amber Road", U8(bare->GetTitle()));
  EXPECT_EQ(0, bare->GetTrackCount());
  EXPECT_EQ(nullptr, bare->GetTrack(0));
  delete bare;

  // Reset so that the VDB_OK checked below has to come from this call and not from the one before.
  result = -1;
  ICdEntry* cd = discs_->GetEntryAt(3, &result, 1);
  ASSERT_NE(nullptr, cd) << result;
  EXPECT_EQ(VDB_OK, result);
  EXPECT_EQ("Время", U8(cd->GetTitle()));
  EXPECT_EQ("Кино", U8(cd->GetArtist()));
  EXPECT_EQ(ids_["Время"], cd->GetId());
  EXPECT_EQ(0x0000ABCDu, cd->GetHashKey());
  EXPECT_EQ(ENTRY_FLAG_WIDE, cd->GetFlags());
  ASSERT_EQ(2, cd->GetTrackCount());
  EXPECT_EQ(nullptr, cd->GetTrack(-1));
  EXPECT_EQ(nullptr, cd->GetTrack(2));
  const char* titles[] = {"Звезда", "Город"};
  int previousId = 0;
  for (int i = 0; i < 2; ++i) {
    // GetTrack, GetEntry and GetCdEntry each hand over an object that the caller deletes,
    // separately from the entry it was asked from.
    ITrackEntry* track = cd->GetTrack(i);
    ASSERT_NE(nullptr, track);
    EXPECT_EQ(titles[i], U8(track->GetTitle()));
    EXPECT_EQ(cd->GetId(), track->GetCdId());
    // Track ids rise in the order the tracks were added to the disc. Starting previousId at 0 also
    // checks that the first id is positive.
    EXPECT_GT(track->GetId(), previousId);
    previousId = track->GetId();
    // The same track read from the track table by its id.
    ITrackEntry* stored = tracks_->GetEntry(track->GetId(), &result);
    ASSERT_NE(nullptr, stored) << result;
    EXPECT_EQ(titles[i], U8(stored->GetTitle()));
    // And back to its disc.
    ICdEntry* disc = stored->GetCdEntry();
    ASSERT_NE(nullptr, disc);
    EXPECT_EQ("Время", U8(disc->GetTitle()));
    // A disc reached through its track comes with its tracks, although nothing asked for them as
    // GetEntryAt requires.
    EXPECT_EQ(2, disc->GetTrackCount());
    delete disc;
    delete stored;
    delete track;
  }
  // Clones are independent of the entry they came from.
  ICdEntry* clone = cd->Clone();
  // The original goes before the clone is read, so a clone that still pointed into it, for its
  // texts or its tracks, would not survive the checks below.
  delete cd;
  ASSERT_NE(nullptr, clone);
  EXPECT_EQ("Время", U8(clone->GetTitle()));
  ASSERT_EQ(2, clone->GetTrackCount());
  ITrackEntry* track = clone->GetTrack(1);
  ASSERT_NE(nullptr, track);
  EXPECT_EQ("Город", U8(track->GetTitle()));
  delete track;
  delete clone;
}

TEST_F(HostLookup, StoredEntriesReadBackWithTheHostsValues) {
  ASSERT_EQ(VDB_OK, db_->Close());
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  HostCd source("Kind of Blue", "Miles", 0xFEDCBA98u);
  // 608 units, long enough to show a text cut to some short fixed length; the different ending
  // shows that the tail arrives too.
  source.text1 = T((std::string(600, 'x') + "Columbia").c_str());
  source.text2 = T("1959");
  source.value1 = -5;
  source.value2 = 1959;
  source.shortValue = -3;
  source.code = 0;
  // The top bit of a byte: widened through a signed char, 0x80 would come back as -128.
  source.flags = 0x80;
  source.Track("So What", "Miles");
  // Taken after Track has made element 0. Adding another track while this reference is in use
  // could leave it dangling.
  HostTrack& track = source.tracks[0];
  track.text1 = T("take 3");
  track.text2 = T("9:22");
  track.text3 = T("Côté");
  track.value1 = 562;
  track.value2 = -1;
  track.value3 = 77;
  track.shortValue = 12;
  track.code = 3;
  track.flags = 0x20;
  int id = Add(source);

  ASSERT_EQ(VDB_OK, db_->Close());
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  int result = -1;
  ICdEntry* cd = discs_->GetEntry(id, &result);
  ASSERT_NE(nullptr, cd) << result;
  EXPECT_EQ(VDB_OK, result);
  EXPECT_EQ("Kind of Blue", U8(cd->GetTitle()));
  EXPECT_EQ("Miles", U8(cd->GetArtist()));
  EXPECT_EQ(std::string(600, 'x') + "Columbia", U8(cd->GetText1()));
  EXPECT_EQ("1959", U8(cd->GetText2()));
  EXPECT_EQ(-5, cd->GetValue1());
  EXPECT_EQ(1959, cd->GetValue2());
  EXPECT_EQ(-3, cd->GetShortValue());
  EXPECT_EQ(0, cd->GetCode());
  EXPECT_EQ(0x80, cd->GetFlags());
  EXPECT_EQ(0xFEDCBA98u, cd->GetHashKey());
  EXPECT_EQ(id, cd->GetId());
  ASSERT_EQ(1, cd->GetTrackCount());
  ITrackEntry* stored = cd->GetTrack(0);
  ASSERT_NE(nullptr, stored);
  EXPECT_EQ("So What", U8(stored->GetTitle()));
  EXPECT_EQ("Miles", U8(stored->GetArtist()));
  EXPECT_EQ("take 3", U8(stored->GetText1()));
  EXPECT_EQ("9:22", U8(stored->GetText2()));
  EXPECT_EQ("Côté", U8(stored->GetText3()));
  EXPECT_EQ(562, stored->GetValue1());
  EXPECT_EQ(-1, stored->GetValue2());
  EXPECT_EQ(0, stored->GetValue3());  // not taken from the host
  EXPECT_EQ(12, stored->GetShortValue());
  EXPECT_EQ(3, stored->GetCode());
  EXPECT_EQ(0x20, stored->GetFlags());
  EXPECT_EQ(id, stored->GetCdId());
  delete stored;
  delete cd;

  // Hash keys are unsigned: 0xFEDCBA98 sorts behind 0x0000BA01 in CHBA.IDX.
  int small = Add(HostCd("Small Key", "Miles", 0x0000BA01u));
  ASSERT_EQ(VDB_OK, db_->Close());
  // Both keys have 0xBA in bits 8 to 15 and so share one file. Each pair is the key and then the
  // disc id, four bytes each with the lowest byte first: 0x0000BA01 is stored as 01 BA 00 00. The
  // file is compared after Close, which writes entries still held in memory.
  EXPECT_TRUE(SameBytes(HashIndexBytes(2, Cat({Hex("01 BA 00 00"), LeBytes(static_cast<uint32_t>(small)),
                                               Hex("98 BA DC FE"), LeBytes(static_cast<uint32_t>(id))})),
                        ReadFile(File("CHBA.IDX"))));
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  ASSERT_EQ(VDB_OK, discs_->SetSortMode(2));
  int count = 0;
  // Four sample discs lie in CH01 and CH56 and one in CHAB, ordinals 0 to 4. CHBA follows with the
  // small key at 5 and this one at 6.
  int ordinal = discs_->FindHashKey(0xFEDCBA98u, &count);
  EXPECT_EQ(1, count);
  result = -1;
  cd = discs_->GetEntryAt(ordinal, &result, 0);
  ASSERT_NE(nullptr, cd) << result;
  EXPECT_EQ("Kind of Blue", U8(cd->GetTitle()));
  delete cd;
  // The neighbouring ordinal confirms the unsigned order within the bucket. Compared as signed
  // numbers, 0xFEDCBA98 would be negative and come first.
  EXPECT_EQ(ordinal - 1, discs_->FindHashKey(0x0000BA01u, &count));
}

TEST_F(HostLookup, OrdinalsOutsideTheTableAreRefused) {
  struct Case {
    int mode;
    int ordinal;
    int code;
  };
  // With five discs, 5 is the first ordinal past the end. The text orders answer it with
  // VDB_ERR_ARGUMENT and hash order with VDB_ERR_INTERNAL, while -1 is VDB_ERR_INTERNAL in all
  // three. Modes 3 and -1 fail even for ordinal 0.
  const Case discCases[] = {{0, -1, VDB_ERR_INTERNAL}, {1, -1, VDB_ERR_INTERNAL},        {0, 5, VDB_ERR_ARGUMENT},
                            {1, 5, VDB_ERR_ARGUMENT},  {2, 5, VDB_ERR_INTERNAL},         {2, -1, VDB_ERR_INTERNAL},
                            {3, 0, VDB_ERR_INTERNAL},  {-1, 0, VDB_ERR_INTERNAL}};
  for (const Case& c : discCases) {
    SCOPED_TRACE("disc mode " + std::to_string(c.mode) + " ordinal " + std::to_string(c.ordinal));
    // The disc table accepts modes it has no order for and reports them back; the error appears
    // when an entry is read or deleted. The track table differs and refuses mode 2 at once,
    // keeping its old mode.
    ASSERT_EQ(VDB_OK, discs_->SetSortMode(c.mode));
    EXPECT_EQ(c.mode, discs_->GetSortMode());
    int result = 0;
    EXPECT_EQ(nullptr, discs_->GetEntryAt(c.ordinal, &result, 1));
    EXPECT_EQ(c.code, result);
    // A refused delete must change nothing. The counts of 5 and 8 and the consistency check at the
    // end of the test would show a lost record.
    EXPECT_EQ(c.code, discs_->DeleteAt(c.ordinal));
  }
  const Case trackCases[] = {{0, -1, VDB_ERR_INTERNAL}, {1, 8, VDB_ERR_ARGUMENT}, {0, 8, VDB_ERR_ARGUMENT}};
  for (const Case& c : trackCases) {
    SCOPED_TRACE("track mode " + std::to_string(c.mode) + " ordinal " + std::to_string(c.ordinal));
    ASSERT_EQ(VDB_OK, tracks_->SetSortMode(c.mode));
    int result = 0;
    EXPECT_EQ(nullptr, tracks_->GetEntryAt(c.ordinal, &result));
    EXPECT_EQ(c.code, result);
    EXPECT_EQ(c.code, tracks_->DeleteAt(c.ordinal));
  }
  // The track table knows only artist and title order.
  ASSERT_EQ(VDB_OK, tracks_->SetSortMode(1));
  EXPECT_EQ(VDB_ERR_ARGUMENT, tracks_->SetSortMode(2));
  EXPECT_EQ(1, tracks_->GetSortMode());

  // Ids that are no record start.
  int result = 0;
  EXPECT_EQ(nullptr, discs_->GetEntry(ids_["Amber Road"] + 1, &result));
  EXPECT_EQ(VDB_ERR_READ, result);
  EXPECT_EQ(nullptr, discs_->GetEntry(1 << 20, &result));
  EXPECT_EQ(VDB_ERR_READ, result);
  // An id is the position of the record in its data file. The first track starts at 2064, so 2065
  // points one byte into it.
  EXPECT_EQ(nullptr, tracks_->GetEntry(2065, &result));
  EXPECT_EQ(VDB_ERR_READ, result);

  EXPECT_EQ(5, discs_->GetCount());
  EXPECT_EQ(8, tracks_->GetCount());
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
}

TEST_F(HostLookup, InitialRangesCoverTheKeysOfOneFirstCharacter) {
  struct Case {
    int mode;
    unsigned short unit;
    int first;
    int count;
  };
  // Units above 0xFF share one range at the end: 0x0412 and 0x4E00 both give ordinals 3 and 4. A
  // unit with no entries gives count 0 and the ordinal where its entries would begin, as 'B' gives
  // 1, between Amber Road and Harbor Lights. Orders without text keys give -1.
  const Case discCases[] = {
      {1, 'A', 0, 1},    {1, 'B', 1, 0}, {1, 'H', 1, 1}, {1, 0xC9, 2, 1}, {1, 0x0412, 3, 2}, {1, 0x4E00, 3, 2},
      {1, 0, 0, 0},      {0, 'B', 0, 1}, {0, 'K', 1, 1}, {0, 'Z', 2, 1},  {0, 0xFF, 3, 0},   {0, 0x041A, 3, 2},
      {2, 'A', -1, 0},   {7, 'A', -1, 0},
  };
  for (const Case& c : discCases) {
    SCOPED_TRACE("disc mode " + std::to_string(c.mode) + " unit " + std::to_string(c.unit));
    ASSERT_EQ(VDB_OK, discs_->SetSortMode(c.mode));
    // 99 is no expected count, so the zero cases pass just when the call really writes 0.
    int count = 99;
    EXPECT_EQ(c.first, discs_->GetInitialRange(c.unit, &count));
    EXPECT_EQ(c.count, count);
  }
  const Case trackCases[] = {
      {0, 'B', 0, 3}, {0, 'C', 3, 0}, {0, 'T', 3, 1}, {0, 'Z', 4, 1}, {0, 0x0416, 5, 3},
      {1, 'D', 0, 2}, {1, 'L', 2, 1}, {1, 0xC7, 4, 1}, {1, 0xC8, 5, 0}, {1, 0x6625, 5, 3},
  };
  for (const Case& c : trackCases) {
    SCOPED_TRACE("track mode " + std::to_string(c.mode) + " unit " + std::to_string(c.unit));
    ASSERT_EQ(VDB_OK, tracks_->SetSortMode(c.mode));
    int count = 99;
    EXPECT_EQ(c.first, tracks_->GetInitialRange(c.unit, &count));
    EXPECT_EQ(c.count, count);
  }
}

TEST_F(HostLookup, FindKeyFindsWholeKeysExactlyInTheCurrentOrder) {
  struct Case {
    int mode;
    const char* key;
    int ordinal;
  };
  // The misses matter most. The six-character key equals the first six units of a stored
  // seven-unit title, so matching the index prefix is not enough. Case and accents count, a longer
  // key does not match a shorter one, and a title is not found under artist order or the reverse.
  const Case discCases[] = {
      {1, "Amber Road", 0},    {1, "Harbor Lights", 1}, {1, "Éclair", 2},      {1, "Время", 3},
      {1, "一二三四五六七", 4}, {1, "一二三四五六", -1},  {1, "Amber", -1},      {1, "amber road", -1},
      {1, "Amber Roads", -1},  {1, "Eclair", -1},       {1, "Birchwood", -1},  {1, "", -1},
      {0, "Birchwood", 0},     {0, "Zoë", 2},           {0, "Ōno", 3},         {0, "Кино", 4},
      {0, "Amber Road", -1},   {2, "Amber Road", -1},
  };
  for (const Case& c : discCases) {
    SCOPED_TRACE(std::string("disc mode ") + std::to_string(c.mode) + " key " + c.key);
    ASSERT_EQ(VDB_OK, discs_->SetSortMode(c.mode));
    EXPECT_EQ(c.ordinal, discs_->FindKey(T(c.key).c_str()));
  }
  EXPECT_EQ(-1, discs_->FindKey(nullptr));

  const Case trackCases[] = {
      {0, "Birchwood", 0}, {0, "The Birches", 3}, {0, "Кино", 6},  {0, "birchwood", -1},
      {1, "Dusk", 1},      {1, "Ça ira", 4},      {1, "春", 7},     {1, "Dus", -1},
  };
  for (const Case& c : trackCases) {
    SCOPED_TRACE(std::string("track mode ") + std::to_string(c.mode) + " key " + c.key);
    ASSERT_EQ(VDB_OK, tracks_->SetSortMode(c.mode));
    EXPECT_EQ(c.ordinal, tracks_->FindKey(T(c.key).c_str()));
  }
  EXPECT_EQ(-1, tracks_->FindKey(nullptr));

  // The ordinal found is the one GetEntryAt reads.
  ASSERT_EQ(VDB_OK, discs_->SetSortMode(0));
  int result = 0;
  // The ordinal has a meaning just for the sort mode it was found in, so the mode must not change
  // between FindKey and GetEntryAt.
  ICdEntry* cd = discs_->GetEntryAt(discs_->FindKey(T("Кино").c_str()), &result, 0);
  ASSERT_NE(nullptr, cd) << result;
  EXPECT_EQ("Время", U8(cd->GetTitle()));
  delete cd;
}

TEST_F(HostLookup, FindHashKeyGivesTheFirstHashOrdinalAndTheNumberOfDiscs) {
  struct Case {
    unsigned int key;
    int ordinal;
    int count;
  };
  // Ordinals run on across buckets: one disc in CH01, then three in CH56, so 0xABCD is at 4.
  // 0x12345679 falls in the filled bucket 0x56 and still misses, while the bucket of 0xDEADBEEF,
  // 0xBE, is empty.
  const Case cases[] = {{0x00000100u, 0, 1}, {0x12345600u, 1, 1}, {0x12345678u, 2, 2},
                        {0x0000ABCDu, 4, 1}, {0x12345679u, -1, 0}, {0xDEADBEEFu, -1, 0}};
  // The answer does not depend on the current sort mode.
  for (int mode : {1, 0, 2}) {
    ASSERT_EQ(VDB_OK, discs_->SetSortMode(mode));
    for (const Case& c : cases) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " key " + std::to_string(c.key));
      int count = 0;
      int ordinal = discs_->FindHashKey(c.key, &count);
      EXPECT_EQ(c.ordinal, ordinal);
      // The count is checked for keys that are found; for a miss the test relies on the ordinal -1
      // alone.
      if (c.ordinal >= 0) {
        EXPECT_EQ(c.count, count);
      }
    }
  }
  // Under hash order the ordinals read the discs with that key.
  int count = 0;
  // The loop above ends with mode 2, and the reads below depend on it. Putting another mode last
  // there would make GetEntryAt read these ordinals in a text order.
  int first = discs_->FindHashKey(0x12345678u, &count);
  ASSERT_EQ(2, count);
  std::set<int> found;
  for (int i = first; i < first + count; ++i) {
    int result = 0;
    ICdEntry* cd = discs_->GetEntryAt(i, &result, 0);
    ASSERT_NE(nullptr, cd) << result;
    EXPECT_EQ(0x12345678u, cd->GetHashKey());
    found.insert(cd->GetId());
    delete cd;
  }
  EXPECT_EQ((std::set<int>{ids_["Amber Road"], ids_["Harbor Lights"]}), found);
}

TEST_F(HostLookup, LabelsJoinKeyAndOtherTextWithTwoSpaces) {
  struct Case {
    bool disc;
    const char* title;  // disc title, or the track's title for tracks
    int mode;
    int keyOnly;
    int answer;
    const char* label;
  };
  // The mode chooses which text is the key and comes first, and keyOnly drops the other one. Mode
  // 2 has no text key, so the answer is 0 and the label column is not used.
  const Case cases[] = {
      {true, "Amber Road", 1, 0, 1, "Amber Road  Birchwood"}, {true, "Amber Road", 1, 1, 1, "Amber Road"},
      {true, "Amber Road", 0, 0, 1, "Birchwood  Amber Road"}, {true, "Amber Road", 0, 1, 1, "Birchwood"},
      {true, "Время", 1, 0, 1, "Время  Кино"},                {true, "Amber Road", 2, 0, 0, ""},
      {false, "Lantern", 1, 0, 1, "Lantern  The Birches"},    {false, "Lantern", 1, 1, 1, "Lantern"},
      {false, "Lantern", 0, 0, 1, "The Birches  Lantern"},    {false, "Lantern", 2, 0, 0, ""},
  };
  int lanternId = 0;
  {
    // Needed for FindKey to search titles. GetLabel takes its own mode argument, so this setting
    // does not affect the cases below. The id is looked up here because ids_ holds discs and no
    // tracks.
    ASSERT_EQ(VDB_OK, tracks_->SetSortMode(1));
    int result = 0;
    ITrackEntry* lantern = tracks_->GetEntryAt(tracks_->FindKey(T("Lantern").c_str()), &result);
    ASSERT_NE(nullptr, lantern) << result;
    lanternId = lantern->GetId();
    delete lantern;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " mode " + std::to_string(c.mode) + " keyOnly " + std::to_string(c.keyOnly));
    int id = c.disc ? ids_[c.title] : lanternId;
    // Both branches need the casts: the two table pointers have different types, and the
    // conditional operator needs a common one.
    IEntryTable* table = c.disc ? static_cast<IEntryTable*>(discs_) : static_cast<IEntryTable*>(tracks_);
    CMyString<unsigned short> label(T("untouched").c_str());
    EXPECT_EQ(c.answer, table->GetLabel(id, c.mode, c.keyOnly, &label));
    EXPECT_EQ(c.answer ? c.label : "untouched", U8(label.GetString()));
  }
  // The narrow label is the code-page form of the same text.
  CMyString<char> narrow;
  ASSERT_EQ(1, discs_->GetLabelNarrow(ids_["Éclair"], 0, 0, &narrow));
  // The literal is split after \xC9 because a hex escape takes in every hex digit that follows,
  // and the c of "clair" is one.
  EXPECT_EQ(std::string("Zo\xEB  \xC9" "clair"), std::string(narrow.GetString()));
  // An id where no record starts gives no label and leaves the string alone.
  CMyString<unsigned short> label(T("untouched").c_str());
  EXPECT_EQ(0, discs_->GetLabel(ids_["Amber Road"] + 3, 1, 0, &label));
  EXPECT_EQ("untouched", U8(label.GetString()));
}

// Many discs added in a scrambled order, with shared prefixes, repeated keys and short keys:
// every order a host can list is the one the index rules give, before and after deletes and
// across a reopen.
typedef HostDatabaseTest HostOrdering;

TEST_F(HostOrdering, ManyDiscsListInIndexOrderThroughDeletesAndReopen) {
  // Chosen to collide: the Yellowtail stems have the same first six units, Amb and Amber are
  // shorter than that, b and B differ in case, one stem is empty, and others start beyond 0xFF.
  const char* stems[] = {"Yellowtail ", "Yellowtail", "Amber", "Amberly", "Amb", "Ab", "Éclair ", "Ça ira ",
                         "Звезда ",     "春夏秋冬",   "Zoë",   "",        "b",   "B"};
  struct Disc {
    int id;
    Text title, artist;
    unsigned int hashKey;
  };
  std::vector<HostCd> sources;
  // A fixed seed, so that a failure can be repeated. The generator relies on unsigned wraparound
  // and returns 15 bits, 0 to 32767.
  unsigned int seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int i = 0; i < 60; ++i) {
    // About a third of the titles are the bare stem and the rest end in a digit from 0 to 3, so 60
    // discs are bound to share prefixes and likely to repeat whole titles.
    std::string title = std::string(stems[next() % 14]) + (next() % 3 == 0 ? "" : std::to_string(next() % 4));
    std::string artist = stems[next() % 14];
    // Multiplying by an odd number modulo 2^32 maps different i to different keys. The hash order
    // expected below therefore needs no rule for equal keys.
    HostCd cd(title.c_str(), artist.c_str(), static_cast<unsigned int>(i) * 0x9E3779B1u);
    if (i % 7 == 0) cd.Track(title.c_str(), artist.c_str());
    sources.push_back(cd);
  }
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  std::vector<Disc> model;
  for (const HostCd& cd : sources) model.push_back({Add(cd), cd.title, cd.artist, cd.hashKey});

  // Ordinal order under a text key: bucket, then six-unit prefix, then id.
  auto textOrder = [](std::vector<Disc> discs, bool byTitle) {
    std::stable_sort(discs.begin(), discs.end(), [byTitle](const Disc& a, const Disc& b) {
      const Text& ka = byTitle ? a.title : a.artist;
      const Text& kb = byTitle ? b.title : b.artist;
      // The bucket decides before the prefix, and comparing ids last leaves no ties. "Yellowtail
      // 3" with a lower id comes before "Yellowtail 1", because both prefixes are "Yellow".
      if (KeyBucket(ka) != KeyBucket(kb)) return KeyBucket(ka) < KeyBucket(kb);
      int c = ComparePrefix(KeyPrefix(ka), KeyPrefix(kb));
      return c != 0 ? c < 0 : a.id < b.id;
    });
    std::vector<int> ids;
    for (const Disc& d : discs) ids.push_back(d.id);
    return ids;
  };
  auto hashOrder = [](std::vector<Disc> discs) {
    std::sort(discs.begin(), discs.end(), [](const Disc& a, const Disc& b) {
      unsigned ba = (a.hashKey >> 8) & 0xFF, bb = (b.hashKey >> 8) & 0xFF;
      // For example 0x12340100 comes before 0x00000200: bucket 1 precedes bucket 2, whatever the
      // upper bits say.
      return ba != bb ? ba < bb : a.hashKey < b.hashKey;
    });
    std::vector<int> ids;
    for (const Disc& d : discs) ids.push_back(d.id);
    return ids;
  };
  auto listed = [this](int mode) {
    std::vector<int> ids;
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and this lambda
    // returns a vector. A missing entry is listed as id 0, which keeps the later ordinals in
    // place.
    EXPECT_EQ(VDB_OK, discs_->SetSortMode(mode));
    for (int i = 0; i < discs_->GetCount(); ++i) {
      int result = 0;
      ICdEntry* cd = discs_->GetEntryAt(i, &result, 0);
      EXPECT_NE(nullptr, cd) << "ordinal " << i << ": " << result;
      ids.push_back(cd != nullptr ? cd->GetId() : 0);
      delete cd;
    }
    return ids;
  };
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(textOrder(model, false), listed(0));
    std::vector<int> byTitle = textOrder(model, true);
    EXPECT_EQ(byTitle, listed(1));
    EXPECT_EQ(hashOrder(model), listed(2));
    // FindKey answers the first ordinal holding the whole key.
    ASSERT_EQ(VDB_OK, discs_->SetSortMode(1));
    for (const Disc& d : model) {
      // Searched by position because equal titles need not be neighbours: within one prefix the
      // order is by id, so a different title can stand between them. Ids are unique, so each
      // ordinal matches one disc of the model.
      int first = -1;
      for (size_t i = 0; i < byTitle.size() && first < 0; ++i)
        for (const Disc& e : model)
          if (e.id == byTitle[i] && e.title == d.title) first = static_cast<int>(i);
      EXPECT_EQ(first, discs_->FindKey(d.title.c_str())) << U8(d.title);
    }
  };
  check("after adding");

  // Delete ten discs by their title ordinals.
  for (int n = 0; n < 10; ++n) {
    // Worked out anew in each round, since a delete moves every later ordinal down by one.
    std::vector<int> byTitle = textOrder(model, true);
    int ordinal = static_cast<int>(next() % byTitle.size());
    ASSERT_EQ(VDB_OK, discs_->SetSortMode(1));
    ASSERT_EQ(VDB_OK, discs_->DeleteAt(ordinal));
    // The model must lose the same disc. Going on after erase does no harm, because ids are unique
    // and no second match can be skipped.
    for (size_t i = 0; i < model.size(); ++i)
      if (model[i].id == byTitle[static_cast<size_t>(ordinal)]) model.erase(model.begin() + static_cast<long>(i));
  }
  check("after deleting");
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  // The model is not rebuilt, so this also checks that the 50 remaining discs keep their ids
  // across Close and Open.
  check("after reopening");
}

}  // namespace
}  // namespace vdb_host

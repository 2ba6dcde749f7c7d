#include "support/table_fixture.h"

#include "entries/cd_entry.h"
#include "foundation/conversions.h"

namespace vdb_test {
namespace {

TEST_F(DataBaseTest, DiscsListInTitleArtistAndHashOrder) {
  AddCd(HostCd("Help", "Beatles", 0x200));
  AddCd(HostCd("Abbey Road", "Beatles", 0x100));
  AddCd(HostCd("Revolver", "Apples", 0x80000000));
  EXPECT_EQ((std::vector<Text>{T("Abbey Road"), T("Help"), T("Revolver")}), CdKeys(1));
  EXPECT_EQ(2, cds->FindKey(T("Revolver").c_str()));
  EXPECT_EQ(-1, cds->FindKey(T("revolver").c_str()));
  EXPECT_EQ(-1, cds->FindKey(T("Revolve").c_str()));
  EXPECT_EQ(-1, cds->FindKey(nullptr));
  cds->SetSortMode(0);
  EXPECT_EQ(0, cds->FindKey(T("Apples").c_str()));
  EXPECT_EQ(1, cds->FindKey(T("Beatles").c_str()));
  ASSERT_EQ(0, cds->SetSortMode(2));
  std::vector<unsigned int> keys;
  for (int i = 0; i < 3; ++i) {
    int code = 0;
    std::unique_ptr<ICdEntry> e(cds->GetEntryAt(i, &code, 0));
    ASSERT_TRUE(e != nullptr) << code;
    keys.push_back(e->GetHashKey());
  }
  EXPECT_EQ((std::vector<unsigned int>{0x80000000u, 0x100u, 0x200u}), keys);  // buckets 0, 1, 2
}

TEST_F(DataBaseTest, HashKeyRunsAndOrdinalErrors) {
  AddCd(HostCd("One", "A", 0x12345678));
  AddCd(HostCd("Two", "B", 0x12345678));
  AddCd(HostCd("Three", "C", 0x00000100));
  int count = -1;
  int first = cds->FindHashKey(0x12345678, &count);
  EXPECT_EQ(1, first);  // behind the one key of bucket 1
  EXPECT_EQ(2, count);
  EXPECT_EQ(-1, cds->FindHashKey(0x12345679, &count));
  EXPECT_EQ(0, count);
  cds->SetSortMode(2);
  std::vector<Text> run;
  for (int i = first; i < first + 2; ++i) {
    int code = 0;
    std::unique_ptr<ICdEntry> e(cds->GetEntryAt(i, &code, 0));
    ASSERT_TRUE(e != nullptr);
    run.push_back(T(e->GetTitle()));
  }
  std::sort(run.begin(), run.end());
  EXPECT_EQ((std::vector<Text>{T("One"), T("Two")}), run);
  int code = 0;
  EXPECT_EQ(nullptr, cds->GetEntryAt(3, &code, 0));
  EXPECT_EQ(VDB_ERR_INTERNAL, code);
  cds->SetSortMode(1);
  EXPECT_EQ(nullptr, cds->GetEntryAt(-1, &code, 0));
  EXPECT_EQ(VDB_ERR_INTERNAL, code);
  EXPECT_EQ(nullptr, cds->GetEntryAt(3, &code, 0));
  EXPECT_EQ(VDB_ERR_ARGUMENT, code);
  ASSERT_EQ(0, cds->SetSortMode(3));
  EXPECT_EQ(3, cds->GetSortMode());
  EXPECT_EQ(nullptr, cds->GetEntryAt(0, &code, 0));
  EXPECT_EQ(VDB_ERR_INTERNAL, code);
  EXPECT_EQ(-1, cds->GetInitialRange('O', &count));
  EXPECT_EQ(0, count);
}

TEST_F(DataBaseTest, LabelsAndDeletedRecordsById) {
  int id = AddCd(HostCd("Lantern", "The Birches"));
  CMyString<unsigned short> label;
  EXPECT_EQ(1, cds->GetLabel(id, 1, 0, &label));
  EXPECT_EQ(T("Lantern  The Birches"), T(label.GetString()));
  EXPECT_EQ(1, cds->GetLabel(id, 0, 1, &label));
  EXPECT_EQ(T("The Birches"), T(label.GetString()));
  EXPECT_EQ(0, cds->GetLabel(id, 2, 0, &label));
  CMyString<char> narrow;
  EXPECT_EQ(1, cds->GetLabelNarrow(id, 0, 0, &narrow));
  EXPECT_STREQ("The Birches  Lantern", narrow.GetString());
  EXPECT_EQ(0, cds->GetLabel(id + 1, 1, 0, &label));
  ASSERT_EQ(0, cds->DeleteAt(0));
  int code = 0;
  std::unique_ptr<ICdEntry> e(cds->GetEntry(id, &code));
  ASSERT_TRUE(e != nullptr);
  EXPECT_EQ(ENTRY_FLAG_DELETED, e->GetFlags() & ENTRY_FLAG_DELETED);
}

// A narrow label is the wide label through the code page: narrow records give their stored
// bytes, wide ones are converted ('?' for what the code page lacks), in both tables.
TEST_F(DataBaseTest, NarrowLabelsAreTheWideLabelsThroughTheCodePage) {
  HostCd wide("Caf\u20ac", "\u4e00 band");
  wide.text2 = T("\u4e00");
  const int ids[] = {AddCd(HostCd("Caf\u00e9 \u0081", "Ky\u00f6")), AddCd(wide)};
  const int trackId = AddTrack(HostTrack("Zo\u00eb", "\u00d6l"));
  struct Case {
    IEntryTable* table;
    int id;
  };
  const Case cases[] = {{cds, ids[0]}, {cds, ids[1]}, {tracks, trackId}};
  for (const Case& c : cases) {
    for (int mode = 0; mode < 2; ++mode) {
      for (int keyOnly = 0; keyOnly < 2; ++keyOnly) {
        CMyString<unsigned short> units;
        CMyString<char> narrow;
        ASSERT_EQ(1, c.table->GetLabel(c.id, mode, keyOnly, &units));
        ASSERT_EQ(1, c.table->GetLabelNarrow(c.id, mode, keyOnly, &narrow));
        EXPECT_STREQ(vdb::WideToNarrow(units).GetString(), narrow.GetString()) << c.id << " " << mode << keyOnly;
      }
    }
  }
  CMyString<char> narrow;
  ASSERT_EQ(1, cds->GetLabelNarrow(ids[0], 1, 0, &narrow));
  EXPECT_STREQ("Caf\xE9 \x81  Ky\xF6", narrow.GetString());
  ASSERT_EQ(1, cds->GetLabelNarrow(ids[1], 0, 0, &narrow));
  EXPECT_STREQ("? band  Caf\x80", narrow.GetString());
  EXPECT_EQ(0, cds->GetLabelNarrow(ids[1], 2, 0, &narrow));
  EXPECT_EQ(0, cds->GetLabelNarrow(ids[1] + 1, 1, 0, &narrow));
  EXPECT_EQ(0, cds->GetLabelNarrow(ids[1], 1, 0, nullptr));
}

// Once FindKey has searched a bucket, discs added to it carry the hash of their key: it must be
// the hash of the label FindKey later reads, for narrow and wide records and for units the
// code page lacks. Each is found at the ordinal a fresh search (after reopening) gives.
TEST_F(DataBaseTest, FindKeyFindsDiscsAddedAfterASearch) {
  ASSERT_EQ(0, cds->SetSortMode(1));
  AddCd(HostCd("Cab", "x"));
  ASSERT_EQ(0, cds->FindKey(T("Cab").c_str()));
  HostCd wide("Caf\u00e9s", "\u4e00 band");
  AddCd(HostCd("Caf\u00e9 \u0081", "Ky\u00f6"));
  AddCd(wide);
  AddCd(HostCd("Caf\u0080", "y"));
  AddCd(HostCd("Cab", "z"), false);
  const char16_t* keys[] = {u"Cab", u"Caf\u00e9 \u0081", u"Caf\u00e9s", u"Caf\u0080"};
  std::vector<int> found;
  for (const char16_t* key : keys) found.push_back(cds->FindKey(reinterpret_cast<const unsigned short*>(key)));
  EXPECT_EQ(-1, cds->FindKey(T("Caf").c_str()));
  Reopen();
  ASSERT_EQ(0, cds->SetSortMode(1));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_LE(0, found[i]) << i;
    EXPECT_EQ(cds->FindKey(reinterpret_cast<const unsigned short*>(keys[i])), found[i]) << i;
  }
}

// A walk by ordinal teaches the indexes the key hashes of the records it reads, and FindKey
// then passes over entries by them: in both text orders, for discs and tracks, narrow and wide
// keys, keys shared by several records and keys that are not there, it answers what a fresh
// search (after reopening, nothing learnt) answers.
TEST_F(DataBaseTest, FindKeyAfterAWalkByOrdinalAnswersAsAFreshSearch) {
  const char* texts[] = {"Caf\u00e9 \u0081", "Cafe", "Cafeteria", "Cafe", "\u4e00 band", "\u4e00 bands", "Cafeter", "Zed"};
  const int n = static_cast<int>(sizeof texts / sizeof texts[0]);
  for (int i = 0; i < n; ++i) {
    AddCd(HostCd(texts[i], texts[(i + 3) % n]), i % 3 != 0);
    AddTrack(HostTrack(texts[(i + 5) % n], texts[i]), i % 2 == 0);
  }
  std::vector<Text> keys;
  for (const char* text : texts) keys.push_back(T(text));
  for (const char* missing : {"Caf", "Cafet", "Cafeterias", "\u4e00", "Zed "}) keys.push_back(T(missing));
  auto answers = [&](bool walk) {
    std::vector<int> found;
    for (int mode : {1, 0}) {
      EXPECT_EQ(0, cds->SetSortMode(mode));
      EXPECT_EQ(0, tracks->SetSortMode(mode));
      for (int i = 0; walk && i < n; ++i) {
        int code = 0;
        std::unique_ptr<ICdEntry> disc(cds->GetEntryAt(i, &code, 0));
        EXPECT_TRUE(disc != nullptr) << code;
        std::unique_ptr<ITrackEntry> track(tracks->GetEntryAt(i, &code));
        EXPECT_TRUE(track != nullptr) << code;
      }
      for (const Text& key : keys) {
        found.push_back(cds->FindKey(key.c_str()));
        found.push_back(tracks->FindKey(key.c_str()));
      }
    }
    return found;
  };
  Reopen();
  std::vector<int> learnt = answers(true);
  Reopen();
  EXPECT_EQ(answers(false), learnt);
  EXPECT_EQ(learnt, answers(true));
}

TEST_F(DataBaseTest, ClosedTablesAnswerWithTheirCodes) {
  int id = AddCd(HostCd("Help", "Beatles"));
  ASSERT_EQ(0, db->Close());
  int code = 0, count = 7;
  EXPECT_EQ(nullptr, cds->GetEntryAt(0, &code, 0));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, code);
  EXPECT_EQ(nullptr, cds->GetEntry(id, &code));
  EXPECT_EQ(VDB_ERR_READ, code);
  EXPECT_EQ(-1, cds->FindKey(T("Help").c_str()));
  EXPECT_EQ(-1, cds->FindHashKey(0, &count));
  EXPECT_EQ(-1, cds->GetInitialRange('H', &count));
  EXPECT_EQ(0, count);
  CMyString<unsigned short> label;
  EXPECT_EQ(0, cds->GetLabel(id, 1, 0, &label));
  EXPECT_EQ(0, cds->GetCount());
  EXPECT_EQ(0, cds->Close());
  HostCd cd("x", "y");
  EXPECT_EQ(VDB_ERR_NOT_OPEN, cds->AddSorted(&cd, &id));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, cds->DeleteAt(0));
  RecordingProgress progress;
  EXPECT_EQ(VDB_ERR_NOT_OPEN, cds->SaveIndexes(&progress));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, tracks->SortIndexes(&progress));
  EXPECT_EQ(nullptr, tracks->GetEntryAt(0, &code));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, code);
  EXPECT_EQ(nullptr, tracks->GetEntry(2064, &code));
  EXPECT_EQ(VDB_ERR_READ, code);
  EXPECT_EQ(VDB_ERR_ARGUMENT, cds->Reserved(nullptr));
  EXPECT_EQ(VDB_ERR_NOT_SUPPORTED, tracks->Reserved(&code));
}

TEST_F(DataBaseTest, TrackLookupsByInitialKeyAndOrdinal) {
  AddTrack(HostTrack("t1", "Birch"));
  AddTrack(HostTrack("t2", "Alder"));
  AddTrack(HostTrack("t3", "Briar"));
  int count = -1;
  struct Case {
    unsigned short unit;
    int first, count;
  } cases[] = {{'B', 1, 2}, {'C', 3, 0}, {'A', 0, 1}, {0x0416, 3, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.first, tracks->GetInitialRange(c.unit, &count)) << c.unit;
    EXPECT_EQ(c.count, count) << c.unit;
  }
  EXPECT_EQ(2, tracks->FindKey(T("Briar").c_str()));
  EXPECT_EQ(-1, tracks->FindKey(T("briar").c_str()));
  EXPECT_EQ(-1, tracks->FindKey(T("Oak").c_str()));
  int code = 0;
  std::unique_ptr<ITrackEntry> first(tracks->GetEntryAt(0, &code));
  ASSERT_TRUE(first != nullptr);
  EXPECT_EQ(T("Alder"), T(first->GetArtist()));
  EXPECT_EQ(nullptr, tracks->GetEntryAt(3, &code));
  EXPECT_EQ(VDB_ERR_ARGUMENT, code);
  EXPECT_EQ(nullptr, tracks->GetEntryAt(-1, &code));
  EXPECT_EQ(VDB_ERR_INTERNAL, code);
  EXPECT_EQ(VDB_ERR_ARGUMENT, tracks->SetSortMode(2));
  EXPECT_EQ(0, tracks->GetSortMode());
  ASSERT_EQ(0, tracks->SetSortMode(1));
  EXPECT_EQ(1, tracks->FindKey(T("t2").c_str()));
  EXPECT_EQ(-1, tracks->GetInitialRange('t', nullptr));
}

TEST_F(DataBaseTest, TrackFindsItsDiscAndDiscsLoadTheirTracks) {
  HostCd cd("Help", "Beatles");
  cd.Track("Yesterday", "Beatles").Track("Dizzy", "Larry");
  int id = AddCd(cd);
  int code = 0;
  std::unique_ptr<ICdEntry> e(cds->GetEntryAt(0, &code, 1));
  ASSERT_TRUE(e != nullptr);
  ASSERT_EQ(2, e->GetTrackCount());
  std::unique_ptr<ITrackEntry> t(e->GetTrack(1));
  EXPECT_EQ(T("Dizzy"), T(t->GetTitle()));
  EXPECT_EQ(id, t->GetCdId());
  std::unique_ptr<ICdEntry> back(t->GetCdEntry());
  ASSERT_TRUE(back != nullptr);
  EXPECT_EQ(T("Help"), T(back->GetTitle()));
  std::unique_ptr<ICdEntry> bare(cds->GetEntryAt(0, &code, 0));
  EXPECT_EQ(0, bare->GetTrackCount());
}

// The tracks a disc is read with belong to it, beside any it is given later: its copies and
// clones outlive it, and reading its record again adds the tracks once more.
TEST_F(DataBaseTest, TracksReadWithADiscLiveAndEndWithIt) {
  HostCd cd("Help", "Beatles");
  cd.Track("Yesterday", "Beatles").Track("Dizzy", "Larry").Track("\u0416uk", "Wide");
  int id = AddCd(cd);
  int code = 0;
  std::unique_ptr<ICdEntry> e(cds->GetEntry(id, &code));
  ASSERT_TRUE(e != nullptr) << code;
  auto* entry = static_cast<vdb::CCdEntry*>(e.get());
  ASSERT_EQ(0, entry->AddTrack(&cd.tracks[0]));
  ASSERT_EQ(0, entry->SetTrackId(3, 0x1234));
  std::unique_ptr<ITrackEntry> copy(e->GetTrack(2));
  std::unique_ptr<ICdEntry> clone(e->Clone());
  ASSERT_TRUE(copy != nullptr && clone != nullptr);
  ASSERT_TRUE(cds->GetDataFile()->Seek(id));
  ASSERT_EQ(0, entry->ReadRecord(db.get(), cds->GetDataFile(), 1));
  ASSERT_EQ(7, e->GetTrackCount());
  std::vector<Text> titles;
  for (int i = 0; i < e->GetTrackCount(); ++i) {
    std::unique_ptr<ITrackEntry> t(e->GetTrack(i));
    titles.push_back(T(t->GetTitle()));
  }
  EXPECT_EQ((std::vector<Text>{T("Yesterday"), T("Dizzy"), T("\u0416uk"), T("Yesterday"), T("Yesterday"), T("Dizzy"),
                               T("\u0416uk")}),
            titles);
  e.reset();
  EXPECT_EQ(T("\u0416uk"), T(copy->GetTitle()));
  EXPECT_EQ(id, copy->GetCdId());
  ASSERT_EQ(4, clone->GetTrackCount());
  std::unique_ptr<ITrackEntry> added(clone->GetTrack(3));
  EXPECT_EQ(0x1234, added->GetId());
  std::unique_ptr<ITrackEntry> second(clone->GetTrack(1));
  EXPECT_EQ(T("Dizzy"), T(second->GetTitle()));
}

}  // namespace
}  // namespace vdb_test

/*
 * Adds, deletes and sorts through the table interfaces, then reads the files byte by byte to check
 * what reached the disk. A record's id is its offset in the data file, so the first disc is 2062
 * and the first track 2064, right behind the headers. Index files are named by table, kind and the
 * bucket's hex byte, which lets a test say exactly where a key must land. Most checks close the
 * database before reading its files, or reopen it so that a table starts from what is on disk.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "foundation/coding.h"
#include "index/hash_index.h"
#include "support/table_fixture.h"

namespace vdb_test {
namespace {

using vdb::DecodeFixed32;

// Record ids held by an index file, in file order.
std::vector<unsigned> TextIndexIds(const std::string& path, int entrySize) {
  // Entries follow a 32-byte header and end in the four-byte record id. The caller gives the entry
  // size, 10 for the lettered buckets and 16 for CTUC.IDX; a trailing piece shorter than an entry
  // is ignored.
  Bytes b = ReadFile(path);
  std::vector<unsigned> ids;
  for (size_t at = 32; at + static_cast<size_t>(entrySize) <= b.size(); at += static_cast<size_t>(entrySize)) {
    ids.push_back(DecodeFixed32(reinterpret_cast<const char*>(&b[at + static_cast<size_t>(entrySize) - 4])));
  }
  return ids;
}

// A hash index has a 30-byte header and 8-byte entries with the id in the second half.
std::vector<unsigned> HashIndexIds(const std::string& path) {
  Bytes b = ReadFile(path);
  std::vector<unsigned> ids;
  for (size_t at = 30; at + 8 <= b.size(); at += 8) ids.push_back(DecodeFixed32(reinterpret_cast<const char*>(&b[at + 4])));
  return ids;
}

TEST_F(DataBaseTest, DiscAddGoesToTheBucketsOfItsKeys) {
  HostCd cd("Amber Road", "Birchwood", 0x12345678);
  // Bit 0 is not the host's to choose: it comes back clear here, where every text is narrow, and
  // set for the disc below with its wide text2. Bit 1 comes back as passed.
  cd.flags = 3;
  int id = AddCd(cd);
  EXPECT_EQ(2062, id);
  int code = 0;
  std::unique_ptr<ICdEntry> e(cds->GetEntry(id, &code));
  EXPECT_EQ(2, e->GetFlags());  // narrow record
  HostCd wide("Plain", "Text", 0x00000100);
  wide.text2 = T("一");
  wide.flags = 3;
  int wideId = AddCd(wide);
  e.reset(cds->GetEntry(wideId, &code));
  EXPECT_EQ(3, e->GetFlags());
  ASSERT_EQ(0, db->Close());
  // Amber gives 0x41 and Birchwood 0x42. The hash bucket is the key's second lowest byte, 0x56 of
  // 0x12345678.
  EXPECT_EQ((std::vector<unsigned>{2062}), TextIndexIds(File("CT41.IDX"), 10));
  EXPECT_EQ((std::vector<unsigned>{2062}), TextIndexIds(File("CA42.IDX"), 10));
  EXPECT_EQ((std::vector<unsigned>{2062}), HashIndexIds(File("CH56.IDX")));
  EXPECT_EQ((std::vector<unsigned>{static_cast<unsigned>(wideId)}), TextIndexIds(File("CT50.IDX"), 10));
  EXPECT_EQ((std::vector<unsigned>{static_cast<unsigned>(wideId)}), TextIndexIds(File("CA54.IDX"), 10));
  // A wide text2 makes the record wide but not its keys: Plain stays in bucket 50 and the wide
  // title index remains empty.
  EXPECT_TRUE(TextIndexIds(File("CTUC.IDX"), 16).empty());
}

// A hash index file holds the same bytes whether each change wrote the file's changed tail and
// header or the whole file: adds sorted and appended into one bucket, then deletes.
TEST(HashFileWritesTest, TailWritesLeaveTheBytesOfWholeWrites) {
  std::vector<Bytes> files[2];
  for (int run = 0; run < 2; ++run) {
    // The two limits make one run write tails and the other whole files; the operations are the
    // same.
    vdb::CHashIndex::SetWholeWriteLimit(run == 0 ? 0 : 1 << 30);
    TempDir dir;
    vdb::CDataBase db;
    ASSERT_EQ(0, db.Create(dir.path().c_str()));
    int code = 0;
    ICdTable* cds = db.GetCdTable(&code);
    // In scattered key order, then appended behind the largest key (the list stays sorted).
    for (unsigned i = 0; i < 65; ++i) {
      // The upper half orders the keys and 0x42 keeps them in one bucket. As 37 and 60 share no
      // factor, the first 60 upper halves are a permutation (0, 37, 14, ...), so i = 1 gives
      // 0x00254201. From 60 on, i itself is larger than all before it, as an append behind the end
      // needs.
      HostCd cd("Title", "Artist", ((i < 60 ? i * 37u % 60u : i) << 16) | 0x4200u | (i & 0xFFu));
      int id = 0;
      ASSERT_EQ(0, i < 60 ? cds->AddSorted(&cd, &id) : cds->AddAppended(&cd, &id));
    }
    files[run].push_back(ReadFile(dir.File("CH42.IDX")));  // every change is in the file at once
    ASSERT_EQ(0, cds->SetSortMode(2));
    // The count shrinks with each delete, so the ordinals scatter: 13 of 65 at first, and 65 % 61
    // = 4 at the fifth. With the first and last entry below, 11 of the 65 go.
    for (int k = 1; k <= 9; ++k) ASSERT_EQ(0, cds->DeleteAt(k * 13 % cds->GetCount()));
    ASSERT_EQ(0, cds->DeleteAt(0));
    ASSERT_EQ(0, cds->DeleteAt(cds->GetCount() - 1));
    files[run].push_back(ReadFile(dir.File("CH42.IDX")));
    ASSERT_EQ(0, db.Close());
  }
  // The limit is static and would carry over into later tests.
  vdb::CHashIndex::SetWholeWriteLimit(4096);
  EXPECT_EQ(30u + 8u * 65u, files[0][0].size());
  // 30 + 8 * 54 = 462 bytes: the file shrinks with its entries and keeps no stale tail. The sizes
  // are checked apart from the comparison, which two equally wrong runs would pass.
  EXPECT_EQ(30u + 8u * (65u - 11u), files[0][1].size());
  EXPECT_EQ(files[1], files[0]);
}

TEST_F(DataBaseTest, DiscWithTracksWritesTheTracksFirstThenListsTheirIds) {
  HostCd cd("Help", "Beatles");
  cd.Track("One", "A").Track("Two", "B").Track("Three", "C");
  int id = AddCd(cd);
  ASSERT_EQ(0, db->Close());
  Bytes tracks = ReadFile(File("VETRKDB.DAT"));
  std::vector<unsigned> trackIds;
  for (size_t at = 2064; at < tracks.size();) {
    const char* rec = reinterpret_cast<const char*>(&tracks[at]);
    EXPECT_EQ(0, std::memcmp(rec, "TIEN", 4));
    // The link is checked from both sides: a track record names its disc at offset 40, and the
    // disc record lists its track ids from offset 42.
    EXPECT_EQ(static_cast<unsigned>(id), DecodeFixed32(rec + 40));
    trackIds.push_back(static_cast<unsigned>(at));
    // The length field at offset 4 leads to the next record, as records follow each other without
    // gaps.
    at += DecodeFixed32(rec + 4);
  }
  ASSERT_EQ(3u, trackIds.size());
  Bytes discs = ReadFile(File("VECDB.DAT"));
  const char* rec = reinterpret_cast<const char*>(&discs[static_cast<size_t>(id)]);
  // The low byte of the track count, enough for 3.
  EXPECT_EQ(3, rec[40]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(trackIds[static_cast<size_t>(i)], DecodeFixed32(rec + 42 + 4 * i));
}

TEST_F(DataBaseTest, DiscDeleteChangesOnlyTheFlagsAndRemovesEveryEntry) {
  HostCd a("Help", "Beatles", 0x4242);
  a.Track("Yesterday", "Beatles");
  // The same hash key as Help, so the delete must pick its hash entry by record id and not by key
  // alone.
  HostCd b("Rubber Soul", "Beatles", 0x4242);
  int idA = AddCd(a);
  int idB = AddCd(b);
  ASSERT_EQ(0, db->Close());
  Bytes before = ReadFile(File("VECDB.DAT"));
  ASSERT_EQ(0, db->Open(dir.path().c_str()));
  cds->SetSortMode(1);
  ASSERT_EQ(0, cds->DeleteAt(0));  // Help
  EXPECT_EQ(1, cds->GetCount());
  // Deleting a disc also takes its tracks out of the track table.
  EXPECT_EQ(0, tracks->GetCount());
  EXPECT_EQ(-1, cds->FindKey(T("Help").c_str()));
  int count = 0;
  EXPECT_EQ(0, cds->FindHashKey(0x4242, &count));
  EXPECT_EQ(1, count);
  ASSERT_EQ(0, db->Close());
  Bytes after = ReadFile(File("VECDB.DAT"));
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    // Offset 18 holds the record's flags; the delete sets bit 1 there and leaves the record in
    // place.
    if (i == static_cast<size_t>(idA + 18)) {
      EXPECT_EQ(before[i] | 2, after[i]);
    } else if (i < 10 || i > 13) {
      // Bytes 10 to 13 of the file header are exempt because changing the table rewrites them.
      EXPECT_EQ(before[i], after[i]) << i;
    }
  }
  EXPECT_EQ((std::vector<unsigned>{static_cast<unsigned>(idB)}), HashIndexIds(File("CH42.IDX")));
}

TEST_F(DataBaseTest, DiscWithTooManyTracksIsRefusedBeforeAnythingIsWritten) {
  HostCd cd("Huge", "Box");
  // One more than the two-byte count between offsets 40 and 42 can hold. The disc only claims
  // these tracks and has none, so the refusal must come from the number itself.
  cd.reportedTracks = 65536;
  int id = 0;
  EXPECT_EQ(VDB_ERR_ARGUMENT, cds->AddSorted(&cd, &id));
  EXPECT_EQ(0, cds->GetCount());
  ASSERT_EQ(0, db->Close());
  // Both data files are still bare headers.
  EXPECT_EQ(2062, FileSize(File("VECDB.DAT")));
  EXPECT_EQ(2064, FileSize(File("VETRKDB.DAT")));
}

TEST_F(DataBaseTest, NullHostTextsCountAsEmpty) {
  HostCd cd("ignored", "ignored");
  cd.nullTexts = true;
  HostTrack t("x", "y");
  t.nullTexts = true;
  cd.tracks.push_back(t);
  int id = AddCd(cd);
  int code = 0;
  std::unique_ptr<ICdEntry> e(cds->GetEntry(id, &code));
  ASSERT_TRUE(e != nullptr);
  EXPECT_EQ(Text(), T(e->GetTitle()));
  // A disc without a key is filed under the empty text and can be found by it.
  EXPECT_EQ(0, cds->FindKey(T("").c_str()));
  std::unique_ptr<ITrackEntry> track(e->GetTrack(0));
  EXPECT_EQ(Text(), T(track->GetText3()));
}

TEST_F(DataBaseTest, SaveAndSortReportProgressAndCancel) {
  RecordingProgress empty;
  EXPECT_EQ(0, cds->SortIndexes(&empty));
  EXPECT_EQ(0, tracks->SortIndexes(&empty));
  // With no entries there is nothing to report, not even a start or an end.
  EXPECT_TRUE(empty.calls.empty());
  AddCd(HostCd("Help", "Beatles", 7).Track("Yesterday", "Beatles"), false);
  // Untyped pointers let one loop serve both table types; the comparison with cds picks the right
  // call.
  for (auto* table : {static_cast<void*>(cds), static_cast<void*>(tracks)}) {
    RecordingProgress save;
    int result = table == cds ? cds->SaveIndexes(&save) : tracks->SaveIndexes(&save);
    EXPECT_EQ(0, result);
    // One report for each of the 257 buckets of every kind and one at the end: 3 * 257 + 1 for
    // discs, 2 * 257 + 1 for tracks.
    ASSERT_EQ(table == cds ? 771u : 515u, save.calls.size());
    EXPECT_EQ(0, save.calls.front());
    EXPECT_EQ(1000000, save.calls.back());
  }
  RecordingProgress sort;
  EXPECT_EQ(0, cds->SortIndexes(&sort));
  EXPECT_EQ(0, sort.calls.front());
  EXPECT_EQ(1000000, sort.calls.back());
  // The first report, the second, and the last one of a track table's 515: a cancel counts even
  // there.
  for (int cancelAt : {1, 2, 515}) {
    RecordingProgress cancel(cancelAt);
    EXPECT_EQ(VDB_ERR_CANCELLED, cds->SaveIndexes(&cancel));
    RecordingProgress cancelSort(cancelAt);
    EXPECT_EQ(VDB_ERR_CANCELLED, tracks->SortIndexes(&cancelSort));
    EXPECT_EQ(static_cast<size_t>(cancelAt), cancelSort.calls.size());
  }
  EXPECT_EQ(VDB_ERR_ARGUMENT, cds->SaveIndexes(nullptr));
  EXPECT_EQ(VDB_ERR_ARGUMENT, tracks->SortIndexes(nullptr));
  // The cancelled runs must not have lost or doubled the entry.
  EXPECT_EQ((std::vector<Text>{T("Help")}), CdKeys(1));
  Reopen();
  EXPECT_EQ((std::vector<Text>{T("Yesterday")}), TrackKeys(1));
}

// Most buckets of a small table are empty, and a sort goes by those whose file is exactly an
// empty index. One that holds anything else is still read and written as any other: bytes
// behind its header are cut off, and a damaged header fails the sort.
TEST_F(DataBaseTest, SortIndexesReadsEveryEmptyBucketThatIsNotExactlyEmpty) {
  AddCd(HostCd("Help", "Beatles", 7).Track("Yesterday", "Beatles"), false);
  // None of these buckets is used by the disc and track above, whose keys fall under 48, 42, 59
  // and hash byte 00.
  for (const char* name : {"CT51.IDX", "CA51.IDX", "CHEE.IDX", "ST51.IDX", "SA51.IDX"}) {
    SCOPED_TRACE(name);
    const std::string path = File(name);
    const Bytes empty = ReadFile(path);
    ASSERT_GE(empty.size(), 30u);
    Bytes longer = empty;
    longer.push_back(0);
    Bytes damaged = empty;
    // Flips one bit in the first byte of the header.
    damaged[0] ^= 0x20;
    struct Case {
      const Bytes& bytes;
      int code;
    };
    for (const Case& c : {Case{empty, 0}, Case{longer, 0}, Case{damaged, VDB_ERR_OPEN}}) {
      Reopen();  // from a table that has not used the bucket yet
      WriteFile(path, c.bytes);
      RecordingProgress progress;
      EXPECT_EQ(c.code, name[0] == 'C' ? cds->SortIndexes(&progress) : tracks->SortIndexes(&progress));
      if (c.code == 0) {
        // For the longer file this shows that the sort cut the extra byte off.
        EXPECT_EQ(empty, ReadFile(path));
      }
      WriteFile(path, empty);
    }
  }
}

// Without a count list Open counts every index file. A text index keeps what it counted, so a
// later sort does not read its file again; a hash index closes again and the sort reads its file
// anew. So it is with an empty bucket's file too, though no object was built for it.
TEST_F(DataBaseTest, SortAfterCountingReadsAgainOnlyTheFilesCountingDidNotKeep) {
  AddCd(HostCd("Help", "Beatles", 7).Track("Yesterday", "Beatles"), false);
  struct Case {
    const char* name;
    int code;
  };
  for (const Case& c : {Case{"CT51.IDX", 0}, Case{"CHEE.IDX", VDB_ERR_OPEN}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, db->Close());
    // Forces Open to count the index files one by one.
    ASSERT_EQ(0, std::remove(File("CDBIDXL.DAT").c_str()));
    ASSERT_EQ(0, db->Open(dir.path().c_str()));
    const std::string path = File(c.name);
    const Bytes empty = ReadFile(path);
    Bytes damaged = empty;
    damaged[0] ^= 0x20;
    WriteFile(path, damaged);  // behind the open table's back
    RecordingProgress progress;
    EXPECT_EQ(c.code, cds->SortIndexes(&progress));
    // Neither outcome may write over the file: the text index is not touched again and the hash
    // index is refused.
    EXPECT_EQ(damaged, ReadFile(path));
    // The next round opens without a count list as well and would trip over the damage.
    WriteFile(path, empty);
  }
}

// SortIndexes fetches whole keys for many indexes ahead of sorting them; stopped early and then
// run to the end, what it sorted follows the whole labels.
TEST_F(DataBaseTest, SortIndexesStoppedEarlyThenRunWholeFollowsTheLabels) {
  for (int i = 0; i < 120; ++i) {
    // A 10-byte entry has room for six bytes of key besides its id, and "Abcdef" fills them. The
    // five titles under A end in 0, 5, 3, 1 and 6 in order of adding, so only their whole labels
    // can sort them.
    std::string title = std::string(1, static_cast<char>('A' + i % 26)) + "bcdef " + std::to_string(i % 7);
    std::string artist = std::string(1, static_cast<char>('Z' - i % 13)) + "yxwvu";
    HostCd cd(title.c_str(), artist.c_str(), static_cast<unsigned>(i) << 8);
    cd.Track((title + " part").c_str(), artist.c_str()).Track(artist.c_str(), title.c_str());
    AddCd(cd, false);
  }
  // Two stops at different depths, so the full run below starts from indexes of which some are
  // already sorted.
  for (int cancelAt : {3, 40}) {
    RecordingProgress discs(cancelAt);
    EXPECT_EQ(VDB_ERR_CANCELLED, cds->SortIndexes(&discs));
    RecordingProgress trackProgress(cancelAt);
    EXPECT_EQ(VDB_ERR_CANCELLED, tracks->SortIndexes(&trackProgress));
  }
  RecordingProgress discs, trackProgress;
  EXPECT_EQ(0, cds->SortIndexes(&discs));
  EXPECT_EQ(0, tracks->SortIndexes(&trackProgress));
  for (const std::vector<Text>& keys : {CdKeys(1), CdKeys(0), TrackKeys(1), TrackKeys(0)}) {
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }
}

TEST_F(DataBaseTest, TrackAddUsesTheCodePageAndTheBucketsOfItsKeys) {
  HostTrack zoe("Ça ira", "Zoë");
  zoe.flags = 3;
  EXPECT_EQ(2064, AddTrack(zoe));
  HostTrack wide("Plain", "Text");
  wide.text2 = T("一");
  int wideId = AddTrack(wide);
  HostTrack only3("Plain", "Text");
  // A wide text3 alone does not make the record wide: its flags stay 0 and the character is stored
  // as a question mark.
  only3.text3 = T("a一");
  int only3Id = AddTrack(only3);
  int code = 0;
  std::unique_ptr<ITrackEntry> e(tracks->GetEntry(2064, &code));
  EXPECT_EQ(2, e->GetFlags());
  e.reset(tracks->GetEntry(wideId, &code));
  EXPECT_EQ(1, e->GetFlags());
  e.reset(tracks->GetEntry(only3Id, &code));
  EXPECT_EQ(0, e->GetFlags());
  EXPECT_EQ(T("a?"), T(e->GetText3()));
  ASSERT_EQ(0, db->Close());
  EXPECT_EQ((std::vector<unsigned>{2064}), TextIndexIds(File("SA5A.IDX"), 10));
  // The first letter, Ç, is the single byte C7 in the code page and so names the bucket.
  EXPECT_EQ((std::vector<unsigned>{2064}), TextIndexIds(File("STC7.IDX"), 10));
  // Equal keys stand in the order of their ids.
  EXPECT_EQ((std::vector<unsigned>{static_cast<unsigned>(wideId), static_cast<unsigned>(only3Id)}), TextIndexIds(File("ST50.IDX"), 10));
}

TEST_F(DataBaseTest, TrackIdsGrowByRecordLengthAndDeletesRemoveOnlyTheirOwnEntries) {
  int a = AddTrack(HostTrack("Yellowtail Two", "Fish"));
  int b = AddTrack(HostTrack("Yellowtail", "Fish"));
  // 44 fixed bytes, then five more than its length for each text: 14 + 5, 4 + 5, and three empty
  // ones at 5 each, 87 in all.
  EXPECT_EQ(a + 44 + 19 + 9 + 15, b);
  ASSERT_EQ(0, db->Close());
  Bytes before = ReadFile(File("VETRKDB.DAT"));
  ASSERT_EQ(0, db->Open(dir.path().c_str()));
  // Both titles begin with the same six letters and share a bucket, so the entry to remove has to
  // be told apart by its id.
  EXPECT_EQ(0, tracks->Delete(b));
  EXPECT_EQ(VDB_ERR_NOT_FOUND, tracks->Delete(b));
  EXPECT_EQ(1, tracks->GetCount());
  EXPECT_EQ((std::vector<Text>{T("Yellowtail Two")}), TrackKeys(1));
  EXPECT_EQ(-1, tracks->FindKey(T("Yellowtail").c_str()));
  int c = AddTrack(HostTrack("Yellowtail", "Fish"));
  // The deleted record's space is not used again; the new record goes to the end of the file.
  EXPECT_EQ(static_cast<int>(before.size()), c);
  ASSERT_EQ(0, tracks->SetSortMode(0));
  // Both artists are Fish, and the older record comes first; the flags compared below show that it
  // was a that went.
  EXPECT_EQ(0, tracks->DeleteAt(0));
  EXPECT_EQ(1, tracks->GetCount());
  ASSERT_EQ(0, db->Close());
  Bytes after = ReadFile(File("VETRKDB.DAT"));
  for (size_t i = 0; i < before.size(); ++i) {
    if (i == static_cast<size_t>(a + 18) || i == static_cast<size_t>(b + 18)) {
      EXPECT_EQ(before[i] | 2, after[i]);
    } else if (i < 12 || i > 15) {
      // The track file's header has its changing field at bytes 12 to 15, two further on than the
      // disc file's.
      EXPECT_EQ(before[i], after[i]) << i;
    }
  }
}

TEST_F(DataBaseTest, AppendedEntriesAreOrderedByPrefixAndWholeLabelAfterSorting) {
  // Three titles agree in their first six letters, so prefixes alone would leave them in the order
  // they were appended.
  const char* titles[] = {"Yellowtail Two", "Cat", "Yellowtail", "Ant", "Bee", "Yellowtail Blue"};
  for (const char* t : titles) AddTrack(HostTrack(t, "Zed"), false);
  RecordingProgress progress;
  ASSERT_EQ(0, tracks->SortIndexes(&progress));
  EXPECT_EQ((std::vector<Text>{T("Ant"), T("Bee"), T("Cat"), T("Yellowtail"), T("Yellowtail Blue"), T("Yellowtail Two")}),
            TrackKeys(1));
  Reopen();
  // After reopening, the search works on the order saved in the files. It must tell the whole
  // label from its neighbours with the same prefix: 5 for the longer title, 3 for the bare one.
  EXPECT_EQ(5, tracks->FindKey(T("Yellowtail Two").c_str()));
  EXPECT_EQ(3, tracks->FindKey(T("Yellowtail").c_str()));
}

}  // namespace
}  // namespace vdb_test

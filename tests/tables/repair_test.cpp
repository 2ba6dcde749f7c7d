/*
 * Damages the files of a filled database, lets Repair work on the directory, and checks which
 * records come back and which bytes change. Disc and track tables are repaired separately, so
 * opening the whole database after a rebuild needs both repairs first. A refused Open shows that a
 * table still counts as inconsistent, as it must after a repair that was cancelled or stopped at
 * damage. The closing tests compare whole directories with those that ordinary adds produced, and
 * vary a sort setting that outlives the call and so has to be put back.
 */
#include <cstdio>
#include <filesystem>

#include "support/table_fixture.h"
#include "tables/repair_text_file.h"

namespace vdb_test {
namespace {

namespace fs = std::filesystem;

// A copy of every file as a process killed now would leave them.
void CopyFiles(const std::string& from, const std::string& to) {
  for (const auto& entry : fs::directory_iterator(from)) {
    fs::copy_file(entry.path(), fs::path(to) / entry.path().filename(), fs::copy_options::overwrite_existing);
  }
}

// File contents without their names. The names are sorted because a directory iterator promises no
// order; without that, two snapshots of equal directories could differ.
std::vector<Bytes> Snapshot(const std::string& dir, const char* except) {
  std::vector<Bytes> out;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (n != except) out.push_back(ReadFile(dir + "/" + n));
  }
  return out;
}

class RepairTest : public DataBaseTest {
 protected:
  // Leaves three live discs and two live tracks: four discs with 2, 1, 0 and 1 tracks go in, then
  // Help goes out and takes its two tracks along. Help and Abbey Road share hash 0x1000, so a
  // deleted record that came back would show up there as a second match.
  void Fill() {
    AddCd(HostCd("Help", "Beatles", 0x1000).Track("Yesterday", "Beatles").Track("Dizzy", "Beatles"));
    AddCd(HostCd("Abbey Road", "Beatles", 0x1000).Track("Something", "Harrison"));
    AddCd(HostCd("Revolver", "Beatles", 0x2000), false);
    AddCd(HostCd("Кино", "Группа", 0x3000).Track("Звезда", "Цой"));
    ASSERT_EQ(0, cds->DeleteAt(0));  // artist order: the first Beatles disc
  }

  // Both tables repaired, then opened; returns their counts.
  void RepairBoth(int expectCds, int expectTracks) {
    RecordingProgress progress;
    EXPECT_EQ(0, cds->Repair(dir.path().c_str(), &progress));
    EXPECT_EQ(0, tracks->Repair(dir.path().c_str(), &progress));
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(0, db->Open(dir.path().c_str()));
    EXPECT_EQ(expectCds, cds->GetCount());
    EXPECT_EQ(expectTracks, tracks->GetCount());
  }
};

TEST_F(RepairTest, HealthyDatabaseIsLeftAsItIsExceptForTheCountList) {
  Fill();
  ASSERT_EQ(0, db->Close());
  // The count list is left out because Repair may write it anew; every other file has to keep its
  // bytes.
  std::vector<Bytes> before = Snapshot(dir.path(), "CDBIDXL.DAT");
  RecordingProgress progress;
  EXPECT_EQ(0, cds->Repair(dir.path().c_str(), &progress));
  // No report at all means that no rebuild ran over the records.
  EXPECT_TRUE(progress.calls.empty());
  EXPECT_EQ(before, Snapshot(dir.path(), "CDBIDXL.DAT"));
  EXPECT_TRUE(FileExists(File("CDBIDXL.DAT")));
}

TEST_F(RepairTest, RebuildsDeletedIndexFilesFromTheLiveRecords) {
  Fill();
  // The keys are read before the files go, as the answer the rebuilt indexes have to give.
  std::vector<Text> titles = CdKeys(1), artists = CdKeys(0), trackTitles = TrackKeys(1);
  ASSERT_EQ(0, db->Close());
  Bytes cdList = ReadFile(File("CDBIDXL.DAT"));
  RemoveIndexFiles();
  EXPECT_NE(0, db->Open(dir.path().c_str()));
  RepairBoth(3, 2);
  EXPECT_EQ(titles, CdKeys(1));
  EXPECT_EQ(artists, CdKeys(0));
  EXPECT_EQ(trackTitles, TrackKeys(1));
  int count = 0;
  // The deleted Help is still in the data file under this hash. A count of 1 shows that the
  // rebuild passed over it.
  EXPECT_EQ(0, cds->FindHashKey(0x1000, &count));
  EXPECT_EQ(1, count);
  ASSERT_EQ(0, db->Close());
  // Close after a rebuild writes the same count list as Close after the original adds.
  EXPECT_EQ(cdList, ReadFile(File("CDBIDXL.DAT")));
}

TEST_F(RepairTest, ProgressCountsBytesAndCancelStopsWithoutLosingRecords) {
  HostCd big(std::string(2000, 'a').c_str(), "");
  AddCd(big);  // 42 + 2005 + 3 * 5 = 2062 bytes behind the 2062-byte header
  ASSERT_EQ(0, db->Close());
  ASSERT_EQ(4124, FileSize(File("VECDB.DAT")));
  RemoveIndexFiles();
  RecordingProgress cancel(1);
  EXPECT_EQ(VDB_ERR_CANCELLED, cds->Repair(dir.path().c_str(), &cancel));
  // The report is the scan position in millionths of the file size: the only record starts at 2062
  // of 4124 bytes, hence 500000. It comes before the record is taken in, so a cancel here indexes
  // nothing.
  EXPECT_EQ(std::vector<int>{500000}, cancel.calls);
  // The cancelled rebuild must not pass for a consistent table: the header keeps the marker.
  Bytes header = ReadFile(File("VECDB.DAT"));
  // Bytes 10 to 13 of the disc file's header hold the marker that makes Open refuse the table.
  EXPECT_EQ(Hex("FF FF FF FF"), Bytes(header.begin() + 10, header.begin() + 14));
  EXPECT_EQ(VDB_ERR_INCONSISTENT, cds->Open(dir.path().c_str()));
  RecordingProgress progress;
  EXPECT_EQ(0, cds->Repair(dir.path().c_str(), &progress));
  EXPECT_EQ(std::vector<int>{500000}, progress.calls);  // none after the last record
  ASSERT_EQ(0, cds->Open(dir.path().c_str()));
  EXPECT_EQ(1, cds->GetCount());
  EXPECT_EQ(0, cds->Close());
  EXPECT_EQ(VDB_ERR_ARGUMENT, cds->Repair(dir.path().c_str(), nullptr));
  EXPECT_EQ(VDB_ERR_ARGUMENT, cds->Repair(nullptr, &progress));
}

TEST_F(RepairTest, TrackTableProgressStartsAtTheHeader) {
  HostTrack big(std::string(2000, 'a').c_str(), "");
  AddTrack(big);  // 44 + 2005 + 4 * 5 = 2069 bytes
  ASSERT_EQ(0, db->Close());
  Bytes data = ReadFile(File("VETRKDB.DAT"));
  ASSERT_EQ(2064u + 2069u, data.size());
  RemoveIndexFiles();
  RecordingProgress cancel(1);
  EXPECT_EQ(VDB_ERR_CANCELLED, tracks->Repair(dir.path().c_str(), &cancel));
  // The same sum with the track file's header: 2064 / 4133 * 1000000 is about 499395.1, and the
  // cast drops the fraction.
  EXPECT_EQ(std::vector<int>{static_cast<int>(2064.0 / 4133 * 1000000.0)}, cancel.calls);
  RecordingProgress progress;
  EXPECT_EQ(0, tracks->Repair(dir.path().c_str(), &progress));
  ASSERT_EQ(0, tracks->Open(dir.path().c_str()));
  EXPECT_EQ(1, tracks->GetCount());
  EXPECT_EQ(0, tracks->Close());
}

TEST_F(RepairTest, GarbageInTheMiddleStopsTheScanAndKeepsTheRecordsBeforeIt) {
  int first = AddCd(HostCd("Help", "Beatles"));
  int second = AddCd(HostCd("Revolver", "Beatles"));
  AddCd(HostCd("Rubber Soul", "Beatles"));
  ASSERT_EQ(0, db->Close());
  Bytes data = ReadFile(File("VECDB.DAT"));
  // The four bytes a record begins with, kept so that the damage can be undone below.
  Bytes saved(data.begin() + second, data.begin() + second + 4);
  data[static_cast<size_t>(second)] = 'X';
  WriteFile(File("VECDB.DAT"), data);
  // Without index files Repair has to scan the records and so meets the damage.
  RemoveIndexFiles();
  RecordingProgress progress;
  EXPECT_EQ(VDB_ERR_READ, cds->Repair(dir.path().c_str(), &progress));
  // One report for the first record and one for the damaged one, since the position is reported
  // before the record is checked.
  EXPECT_EQ(2u, progress.calls.size());
  // The record before the damage is indexed; the table stays refused until a scan completes.
  EXPECT_GT(FileSize(File("CT48.IDX")), 32);
  // The 32 bytes compared above are a text index's header, so a longer file holds an entry. Even
  // so, the partly filled indexes must not make the table usable.
  EXPECT_EQ(VDB_ERR_INCONSISTENT, cds->Open(dir.path().c_str()));
  std::copy(saved.begin(), saved.end(), data.begin() + second);
  WriteFile(File("VECDB.DAT"), data);
  // Repeating the repair starts the indexes afresh: Help was already indexed by the stopped run,
  // yet the count below is 3 and not 4.
  EXPECT_EQ(0, cds->Repair(dir.path().c_str(), &progress));
  ASSERT_EQ(0, cds->Open(dir.path().c_str()));
  EXPECT_EQ(3, cds->GetCount());
  EXPECT_EQ(0, cds->Close());
  (void)first;
}

// A length that reaches past the end in the middle of the file is damage, not an add cut
// short: the records behind it must not be cut off.
TEST_F(RepairTest, ALengthPastTheEndInTheMiddleKeepsTheRecordsBehindIt) {
  AddCd(HostCd("Help", "Beatles"));
  int second = AddCd(HostCd("Revolver", "Beatles"));
  AddCd(HostCd("Rubber Soul", "Beatles"));
  ASSERT_EQ(0, db->Close());
  const Bytes intact = ReadFile(File("VECDB.DAT"));
  Bytes data = intact;
  const size_t length = static_cast<size_t>(second) + 4;  // the record's length field
  // Only the two low bytes change, which makes the length 65535, far more than the few hundred
  // bytes this file has.
  data[length] = data[length + 1] = 0xFF;
  WriteFile(File("VECDB.DAT"), data);
  RemoveIndexFiles();
  RecordingProgress progress;
  EXPECT_EQ(VDB_ERR_READ, cds->Repair(dir.path().c_str(), &progress));
  // An unchanged size proves that nothing was cut off, unlike with a short last record.
  EXPECT_EQ(static_cast<long>(intact.size()), FileSize(File("VECDB.DAT")));
  EXPECT_EQ(VDB_ERR_INCONSISTENT, cds->Open(dir.path().c_str()));
  WriteFile(File("VECDB.DAT"), intact);
  EXPECT_EQ(0, cds->Repair(dir.path().c_str(), &progress));
  ASSERT_EQ(0, cds->Open(dir.path().c_str()));
  EXPECT_EQ(3, cds->GetCount());
  EXPECT_EQ(0, cds->Close());
}

TEST_F(RepairTest, ChangedAndNeverClosedTableIsRefusedAndFullyRestored) {
  Fill();
  ASSERT_EQ(0, db->Close());
  ASSERT_EQ(0, db->Open(dir.path().c_str()));
  // From the first change until Close the header on disk carries the marker, so a copy taken in
  // between looks like the files of a killed process.
  AddCd(HostCd("Rubber Soul", "Beatles", 0x1000).Track("Girl", "Beatles"));
  AddCd(HostCd("Let It Be", "Beatles", 0x4000), false);
  std::vector<Text> titles = CdKeys(1);
  TempDir killed;
  CopyFiles(dir.path(), killed.path());
  // A second database object works on the copy while the fixture's own stays open on the original.
  vdb::CDataBase other;
  EXPECT_EQ(VDB_ERR_INCONSISTENT, other.Open(killed.path().c_str()));
  int code = 0;
  RecordingProgress progress;
  EXPECT_EQ(0, other.GetCdTable(&code)->Repair(killed.path().c_str(), &progress));
  EXPECT_EQ(0, other.GetTrackTable(&code)->Repair(killed.path().c_str(), &progress));
  ASSERT_EQ(0, other.Open(killed.path().c_str()));
  ICdTable* table = other.GetCdTable(&code);
  // Three discs left by Fill plus two added here; the tracks are two plus one.
  EXPECT_EQ(5, table->GetCount());
  EXPECT_EQ(3, other.GetTrackTable(&code)->GetCount());
  table->SetSortMode(1);
  for (size_t i = 0; i < titles.size(); ++i) {
    std::unique_ptr<ICdEntry> e(table->GetEntryAt(static_cast<int>(i), &code, 1));
    ASSERT_TRUE(e != nullptr);
    EXPECT_EQ(titles[i], T(e->GetTitle()));
  }
  EXPECT_EQ(0, other.Close());
}

TEST_F(RepairTest, RecordCutShortAtTheEndIsCutOffAndAppendsFollowTheLastWholeRecord) {
  AddCd(HostCd("Help", "Beatles"));
  int last = AddCd(HostCd("Revolver", "Beatles"));
  TempDir killed;
  CopyFiles(dir.path(), killed.path());
  ASSERT_EQ(0, db->Close());
  for (int keep : {last + 20, last + 3}) {  // inside the texts; inside the record header
    // This removes the directory itself as well, so it has to be created again before the copy.
    fs::remove_all(killed.path());
    fs::create_directory(killed.path());
    CopyFiles(dir.path(), killed.path());
    Bytes data = ReadFile(killed.File("VECDB.DAT"));
    // The copy comes from a closed table, whose header has no marker.
    data[10] = data[11] = data[12] = data[13] = 0xFF;  // as left by the change
    data.resize(static_cast<size_t>(keep));
    WriteFile(killed.File("VECDB.DAT"), data);
    vdb::CDataBase other;
    int code = 0;
    EXPECT_EQ(VDB_ERR_INCONSISTENT, other.Open(killed.path().c_str()));
    RecordingProgress progress;
    EXPECT_EQ(0, other.GetCdTable(&code)->Repair(killed.path().c_str(), &progress));
    // The file now ends where the cut record began. A record's id is its offset in the file, so
    // the next add gets that same id.
    EXPECT_EQ(last, FileSize(killed.File("VECDB.DAT")));
    ASSERT_EQ(0, other.Open(killed.path().c_str()));
    ICdTable* table = other.GetCdTable(&code);
    // The copied index files still listed the cut record; the repair has to drop it from them too.
    EXPECT_EQ(1, table->GetCount());
    HostCd added("Rubber Soul", "Beatles");
    int id = 0;
    ASSERT_EQ(0, table->AddSorted(&added, &id));
    EXPECT_EQ(last, id);
    ASSERT_EQ(0, other.Close());
    fs::remove(killed.File("CDBIDXL.DAT"));
    for (const auto& entry : fs::directory_iterator(killed.path())) {
      std::string n = entry.path().filename().string();
      // Only the disc table loses its index files, so the second repair must find both records by
      // scanning, which works only if the new one follows the first without a gap.
      if (n.size() == 8 && n[0] == 'C' && n.substr(4) == ".IDX") fs::remove(entry.path());
    }
    EXPECT_EQ(0, other.GetCdTable(&code)->Repair(killed.path().c_str(), &progress));
    ASSERT_EQ(0, other.Open(killed.path().c_str()));
    EXPECT_EQ(2, other.GetCdTable(&code)->GetCount());
    EXPECT_EQ(0, other.Close());
  }
}

// Many entries in few files: more than a spool buffer holds in one title and artist bucket,
// prefixes that tie with record ids out of their order, hash keys shared by several discs,
// wide keys and empty ones.
class RebuiltFilesTest : public RepairTest {
 protected:
  void FillMany() {
    for (int i = 0; i < 150; ++i) {
      // 151 is prime and does not divide 7919, so the 150 values are all different and out of
      // order: 0, 67, 134, 50 and so on. Disc 1 becomes "The p", because 67 % 26 is 15.
      const int mix = (i * 7919) % 151;
      std::string title = i % 10 == 3 ? "Кино " + std::to_string(mix) : "The " + std::string(1, static_cast<char>('a' + mix % 26));
      // Five hash keys for 150 discs, all with 0x42 as second lowest byte, put about thirty discs
      // on each key and all of them in one bucket.
      HostCd cd(title.c_str(), i % 9 == 0 ? "" : ("Band " + std::to_string(mix % 4)).c_str(), 0x4200u + static_cast<unsigned>(mix % 5));
      for (int t = 0; t < 8; ++t) {
        const int n = (mix * 31 + t * 17) % 97;
        cd.Track(("Tune" + std::to_string(n)).c_str(), t == 5 ? "Цой" : ("Player " + std::to_string(n % 3)).c_str());
      }
      AddCd(cd);
    }
    ASSERT_EQ(0, db->Close());
  }

  // Repairs both tables of a copy of the database without its index files; answers every file
  // of the directory afterwards.
  std::vector<Bytes> RepairedCopy(const std::string& source, int cancelAt, int* cdResult) {
    TempDir copy;
    CopyFiles(source, copy.path());
    for (const auto& entry : fs::directory_iterator(copy.path())) {
      std::string n = entry.path().filename().string();
      // Leaves just the two data files, so everything else in the snapshot is Repair's own work.
      if (n.substr(n.size() - 4) == ".IDX" || n == "CDBIDXL.DAT" || n == "TDBIDXL.DAT") fs::remove(entry.path());
    }
    vdb::CDataBase other;
    int code = 0;
    // One object for each table, so that both are stopped at their own report number cancelAt; 0
    // never cancels.
    RecordingProgress cdProgress(cancelAt), trackProgress(cancelAt);
    *cdResult = other.GetCdTable(&code)->Repair(copy.path().c_str(), &cdProgress);
    EXPECT_EQ(cancelAt == 0 ? 0 : VDB_ERR_CANCELLED, other.GetTrackTable(&code)->Repair(copy.path().c_str(), &trackProgress));
    // Taken without an Open or Close in between, which would write files of their own.
    return Snapshot(copy.path(), "");
  }
};

TEST_F(RebuiltFilesTest, AreThoseOfAddingEveryRecordInOrderWhateverTheSortChunk) {
  FillMany();
  const std::vector<Bytes> added = Snapshot(dir.path(), "");
  for (uint32_t chunk : {0u, 64u, 5u, 1u}) {
    SCOPED_TRACE("sort chunk " + std::to_string(chunk));
    // Chunk 0 comes first and runs with the setting untouched; the others shrink it until each
    // chunk holds a single entry.
    if (chunk > 0) vdb::SetRepairSortChunk(chunk, chunk < 3 ? 1 : 3);
    int cdResult = -1;
    std::vector<Bytes> repaired = RepairedCopy(dir.path(), 0, &cdResult);
    vdb::SetRepairSortChunk(1u << 18, 2048);
    EXPECT_EQ(0, cdResult);
    // EXPECT_EQ would print file contents on a mismatch.
    EXPECT_TRUE(added == repaired);
  }
}

// A cancelled rebuild keeps the entries of the records before the stop, in the same files
// whether they were sorted at once or in chunks.
TEST_F(RebuiltFilesTest, ACancelledRebuildWritesTheSameFilesWhateverTheSortChunk) {
  FillMany();
  int whole = 0, chunked = 0;
  const std::vector<Bytes> atOnce = RepairedCopy(dir.path(), 100, &whole);
  vdb::SetRepairSortChunk(4, 2);
  const std::vector<Bytes> inChunks = RepairedCopy(dir.path(), 100, &chunked);
  vdb::SetRepairSortChunk(1u << 18, 2048);
  EXPECT_EQ(VDB_ERR_CANCELLED, whole);
  EXPECT_EQ(VDB_ERR_CANCELLED, chunked);
  EXPECT_TRUE(atOnce == inChunks);
  // Guards against two empty snapshots passing as equal.
  EXPECT_FALSE(atOnce.empty());
}

}  // namespace
}  // namespace vdb_test

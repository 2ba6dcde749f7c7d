// Index maintenance as a host runs it: rebuilding lost index files with Repair, and saving and
// re-sorting every index under a progress object, including one that cancels.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "host_library.h"

namespace vdb_host {
namespace {

typedef HostDatabaseTest HostMaintenance;

int Millionths(double done, double total) { return static_cast<int>(done / total * 1000000.0); }

// Every index file and both count lists (with a first letter given, only the index files whose
// names begin with it): what a damaged database has lost.
void RemoveIndexFiles(const std::string& dir, char only = 0) {
  std::vector<std::filesystem::path> doomed;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    bool index = name.size() > 4 && name.compare(name.size() - 4, 4, ".IDX") == 0;
    bool countList = name == "CDBIDXL.DAT" || name == "TDBIDXL.DAT";
    if (only == 0 ? index || countList : index && name[0] == only) doomed.push_back(entry.path());
  }
  for (const auto& path : doomed) std::filesystem::remove(path);
}

// Snapshot of every file in the directory.
std::map<std::string, Bytes> ReadAllFiles(const std::string& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files[entry.path().filename().string()] = ReadFile(entry.path().string());
  return files;
}

// The same files with the same bytes, or the first file that differs.
::testing::AssertionResult SameFiles(const std::map<std::string, Bytes>& expected,
                                     const std::map<std::string, Bytes>& actual) {
  for (const auto& file : expected) {
    auto found = actual.find(file.first);
    if (found == actual.end()) return ::testing::AssertionFailure() << file.first << " is missing";
    ::testing::AssertionResult same = SameBytes(file.second, found->second);
    if (!same) return ::testing::AssertionFailure() << file.first << ": " << same.message();
  }
  for (const auto& file : actual)
    if (expected.count(file.first) == 0) return ::testing::AssertionFailure() << file.first << " is new";
  return ::testing::AssertionSuccess();
}

void WriteHeaderCount(const std::string& path, size_t offset, uint32_t count) {
  Bytes b = ReadFile(path);
  ASSERT_GE(b.size(), offset + 4);
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<unsigned char>(count >> (8 * i));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Repair reports the position of every record it reads, deleted ones included.
template <class File>
std::vector<int> ExpectedRepairProgress(const File& file) {
  std::vector<int> calls;
  for (const auto& record : file.records)
    calls.push_back(Millionths(record.id, static_cast<double>(file.bytes.size())));
  return calls;
}

// SaveIndexes: 0, then one call per index object.
std::vector<int> ExpectedSaveProgress(int indexes) {
  std::vector<int> calls = {0};
  for (int k = 1; k <= indexes; ++k) calls.push_back(Millionths(k, indexes));
  return calls;
}

// SortIndexes: the share of entries sorted, after each artist and title bucket, the two wide
// indexes, then each hash bucket; counts as in the count list (artist set, title set, hashes).
std::vector<int> ExpectedSortProgress(const Bytes& countList) {
  std::vector<int> counts;
  for (size_t i = 0; i + 4 <= countList.size(); i += 4) counts.push_back(static_cast<int>(Le32(countList, i)));
  double total = 0;
  for (int c : counts) total += c;
  std::vector<int> calls;
  if (total == 0) return calls;
  calls.push_back(0);
  double s = 0;
  for (int b = 0; b < 256; ++b) {
    calls.push_back(Millionths(s + counts[b], total));
    s += counts[b] + counts[257 + b];
    calls.push_back(Millionths(s, total));
  }
  s += counts[256];
  calls.push_back(Millionths(s, total));
  s += counts[513];
  calls.push_back(Millionths(s, total));
  for (size_t b = 514; b < counts.size(); ++b) {
    s += counts[b];
    calls.push_back(Millionths(s, total));
  }
  return calls;
}

// ---------------------------------------------------------------------------------------------
// Repair

TEST_F(HostMaintenance, RepairRebuildsLostIndexFilesFromTheRecords) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  for (const HostCd& cd : SampleCatalogue()) Add(cd);
  ASSERT_EQ(VDB_OK, db_->Close());
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  ASSERT_EQ(VDB_OK, discs_->SetSortMode(1));
  ASSERT_EQ(VDB_OK, discs_->DeleteAt(discs_->FindKey(T("Время").c_str())));
  std::vector<std::string> byArtist = DiscTitles(0), byTitle = DiscTitles(1);
  std::vector<std::string> tracksByArtist = TrackTitles(0), tracksByTitle = TrackTitles(1);
  ASSERT_EQ(VDB_OK, db_->Close());
  ASSERT_TRUE(DatabaseIsConsistent(Dir()));
  std::map<std::string, Bytes> healthy = ReadAllFiles(Dir());

  // A crash lost every index file and both count lists, and the header counts are stale.
  RemoveIndexFiles(Dir());
  WriteHeaderCount(File("VECDB.DAT"), 10, 9);
  WriteHeaderCount(File("VETRKDB.DAT"), 12, 12);
  EXPECT_EQ(VDB_ERR_OPEN, db_->Open(Dir().c_str()));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, db_->Close());

  RecordingProgress discProgress, trackProgress;
  ASSERT_EQ(VDB_OK, discs_->Repair(Dir().c_str(), &discProgress));
  EXPECT_EQ(ExpectedRepairProgress(ReadDiscFile(Dir())), discProgress.calls);
  ASSERT_EQ(VDB_OK, tracks_->Repair(Dir().c_str(), &trackProgress));
  EXPECT_EQ(ExpectedRepairProgress(ReadTrackFile(Dir())), trackProgress.calls);
  EXPECT_EQ(0, discs_->GetCount());  // Repair leaves the tables closed

  // The same files as before the crash, byte for byte (deleted records are left out).
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
  EXPECT_TRUE(SameFiles(healthy, ReadAllFiles(Dir())));
  EXPECT_EQ(4, ReadDiscFile(Dir()).headerCount);
  EXPECT_EQ(6, ReadTrackFile(Dir()).headerCount);

  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  EXPECT_EQ(byArtist, DiscTitles(0));
  EXPECT_EQ(byTitle, DiscTitles(1));
  EXPECT_EQ(tracksByArtist, TrackTitles(0));
  EXPECT_EQ(tracksByTitle, TrackTitles(1));
  ASSERT_EQ(VDB_OK, db_->Close());
}

TEST_F(HostMaintenance, RepairOfOneDamagedTableLeavesTheOtherAlone) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  for (const HostCd& cd : SampleCatalogue()) Add(cd);
  ASSERT_EQ(VDB_OK, db_->Close());
  std::map<std::string, Bytes> healthy = ReadAllFiles(Dir());

  // A healthy table is opened and closed, without progress and without changing its files.
  RecordingProgress none;
  EXPECT_EQ(VDB_OK, discs_->Repair(Dir().c_str(), &none));
  EXPECT_EQ(VDB_OK, tracks_->Repair(Dir().c_str(), &none));
  EXPECT_TRUE(none.calls.empty());
  EXPECT_TRUE(SameFiles(healthy, ReadAllFiles(Dir())));

  // Only the track indexes are lost: the disc table opens, the track table does not, and
  // the manager closes the disc table again.
  RemoveIndexFiles(Dir(), 'S');
  std::filesystem::remove(File("TDBIDXL.DAT"));
  EXPECT_EQ(VDB_ERR_OPEN, db_->Open(Dir().c_str()));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, db_->Close());
  EXPECT_EQ(VDB_OK, discs_->Repair(Dir().c_str(), &none));
  EXPECT_TRUE(none.calls.empty());
  RecordingProgress trackProgress;
  ASSERT_EQ(VDB_OK, tracks_->Repair(Dir().c_str(), &trackProgress));
  EXPECT_EQ(8u, trackProgress.calls.size());
  EXPECT_EQ(Millionths(2064, static_cast<double>(healthy["VETRKDB.DAT"].size())), trackProgress.calls.at(0));
  EXPECT_TRUE(SameFiles(healthy, ReadAllFiles(Dir())));
}

// Without usable count lists a table counts its index files instead.
TEST_F(HostMaintenance, OpenWithoutUsableCountListsCountsTheIndexFiles) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  for (const HostCd& cd : SampleCatalogue()) Add(cd);
  ASSERT_EQ(VDB_OK, db_->Close());
  Bytes discCounts = ReadFile(File("CDBIDXL.DAT"));
  Bytes trackCounts = ReadFile(File("TDBIDXL.DAT"));

  for (int damage = 0; damage < 3; ++damage) {
    SCOPED_TRACE("damage " + std::to_string(damage));
    for (const char* name : {"CDBIDXL.DAT", "TDBIDXL.DAT"}) {
      Bytes b = ReadFile(File(name));
      if (damage == 0) {
        std::filesystem::remove(File(name));
        continue;
      }
      b.resize(damage == 1 ? b.size() - 4 : b.size() + 4, 0);
      std::ofstream(File(name), std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
    EXPECT_EQ(SampleDiscsByArtist(), DiscTitles(0));
    EXPECT_EQ(SampleTracksByTitle(), TrackTitles(1));
    ASSERT_EQ(VDB_OK, db_->Close());
    EXPECT_TRUE(SameBytes(discCounts, ReadFile(File("CDBIDXL.DAT"))));
    EXPECT_TRUE(SameBytes(trackCounts, ReadFile(File("TDBIDXL.DAT"))));
  }
}

// A header count that disagrees with the indexes keeps the database shut until Repair.
TEST_F(HostMaintenance, HeaderCountThatDisagreesWithTheIndexesIsRepaired) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  for (const HostCd& cd : SampleCatalogue()) Add(cd);
  ASSERT_EQ(VDB_OK, db_->Close());
  std::map<std::string, Bytes> healthy = ReadAllFiles(Dir());

  WriteHeaderCount(File("VETRKDB.DAT"), 12, 7);
  EXPECT_EQ(VDB_ERR_INCONSISTENT, db_->Open(Dir().c_str()));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, db_->Close());
  WriteHeaderCount(File("VECDB.DAT"), 10, 6);
  EXPECT_EQ(VDB_ERR_INCONSISTENT, db_->Open(Dir().c_str()));

  RecordingProgress discProgress, trackProgress;
  ASSERT_EQ(VDB_OK, discs_->Repair(Dir().c_str(), &discProgress));
  ASSERT_EQ(VDB_OK, tracks_->Repair(Dir().c_str(), &trackProgress));
  EXPECT_EQ(5u, discProgress.calls.size());
  EXPECT_EQ(8u, trackProgress.calls.size());
  EXPECT_TRUE(SameFiles(healthy, ReadAllFiles(Dir())));
}

// A host that dies in the middle of a session, after adding a disc, never closes its tables.
// Its database must then either open in its state before the session or refuse to open until
// Repair, which brings back everything the session wrote.
TEST_F(HostMaintenance, DatabaseOfAHostThatDiedIsRestoredByRepair) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  for (const HostCd& cd : SampleCatalogue()) Add(cd);
  ASSERT_EQ(VDB_OK, db_->Close());

  fflush(nullptr);
  pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    int id = 0;
    HostCd late = HostCd("Abbey Road", "Beatles", 0x00004200u).Track("Because", "Beatles");
    bool added = db_->Open(Dir().c_str()) == VDB_OK && discs_->AddSorted(&late, &id) == VDB_OK;
    _exit(added ? 0 : 1);  // no Close, no destructors
  }
  int status = -1;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  int opened = db_->Open(Dir().c_str());
  if (opened == VDB_OK) {
    EXPECT_EQ(SampleDiscsByTitle(), DiscTitles(1));
    EXPECT_EQ(SampleTracksByTitle(), TrackTitles(1));
    ASSERT_EQ(VDB_OK, db_->Close());
    return;
  }
  EXPECT_EQ(VDB_ERR_INCONSISTENT, opened);
  RecordingProgress progress;
  ASSERT_EQ(VDB_OK, discs_->Repair(Dir().c_str(), &progress));
  ASSERT_EQ(VDB_OK, tracks_->Repair(Dir().c_str(), &progress));
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  std::vector<std::string> titles = SampleDiscsByTitle();
  titles.insert(titles.begin(), "Abbey Road");
  EXPECT_EQ(titles, DiscTitles(1));
  EXPECT_EQ(9, tracks_->GetCount());
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
}

// A cancelled rebuild must not leave a table that opens without the records behind the stop.
TEST_F(HostMaintenance, CancelledRepairLeavesEveryRecordForTheNextRepair) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  for (const HostCd& cd : SampleCatalogue()) Add(cd);
  ASSERT_EQ(VDB_OK, db_->Close());

  for (int cancelAt : {1, 3}) {
    SCOPED_TRACE("cancel at call " + std::to_string(cancelAt));
    RemoveIndexFiles(Dir());
    RecordingProgress discCancel(cancelAt), trackCancel(cancelAt);
    EXPECT_EQ(VDB_ERR_CANCELLED, discs_->Repair(Dir().c_str(), &discCancel));
    EXPECT_EQ(static_cast<size_t>(cancelAt), discCancel.calls.size());
    EXPECT_EQ(VDB_ERR_CANCELLED, tracks_->Repair(Dir().c_str(), &trackCancel));
    EXPECT_EQ(static_cast<size_t>(cancelAt), trackCancel.calls.size());
    EXPECT_EQ(0, discs_->GetCount());

    RecordingProgress progress;
    ASSERT_EQ(VDB_OK, discs_->Repair(Dir().c_str(), &progress));
    ASSERT_EQ(VDB_OK, tracks_->Repair(Dir().c_str(), &progress));
    ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
    EXPECT_EQ(SampleDiscsByTitle(), DiscTitles(1));
    EXPECT_EQ(SampleTracksByTitle(), TrackTitles(1));
    ASSERT_EQ(VDB_OK, db_->Close());
    EXPECT_TRUE(DatabaseIsConsistent(Dir()));
  }
}

// ---------------------------------------------------------------------------------------------
// SaveIndexes

TEST_F(HostMaintenance, SaveIndexesWritesEveryIndexFileWithProgress) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  for (const HostCd& cd : SampleCatalogue()) Add(cd);
  EXPECT_EQ(0u, ReadTextIndex(File("CT41.IDX")).entries.size());  // still in memory

  RecordingProgress discProgress, trackProgress;
  ASSERT_EQ(VDB_OK, discs_->SaveIndexes(&discProgress));
  EXPECT_EQ(ExpectedSaveProgress(770), discProgress.calls);
  ASSERT_EQ(VDB_OK, tracks_->SaveIndexes(&trackProgress));
  EXPECT_EQ(ExpectedSaveProgress(514), trackProgress.calls);
  EXPECT_EQ(1000000, trackProgress.calls.back());

  // On disk before Close.
  TextIndexFile amber = ReadTextIndex(File("CT41.IDX"));
  ASSERT_EQ(1u, amber.entries.size());
  EXPECT_EQ(2062u, amber.entries[0].id);
  EXPECT_EQ(2u, ReadTextIndex(File("CTUC.IDX")).entries.size());
  EXPECT_EQ(3u, ReadTextIndex(File("SA42.IDX")).entries.size());
  EXPECT_EQ(3u, ReadTextIndex(File("SAUC.IDX")).entries.size());

  // The table goes on working from the saved files.
  EXPECT_EQ(SampleDiscsByTitle(), DiscTitles(1));
  Add(HostCd("Abbey Road", "Beatles", 0x00004200u).Track("Because", "Beatles"));
  EXPECT_EQ(6, discs_->GetCount());
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  EXPECT_EQ(6, discs_->GetCount());
  EXPECT_EQ(9, tracks_->GetCount());
  EXPECT_EQ("Abbey Road", DiscTitles(1).at(0));
}

TEST_F(HostMaintenance, CancelledSaveIndexesStopsAtTheCallThatCancels) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  for (const HostCd& cd : SampleCatalogue()) Add(cd);

  RecordingProgress first(1);
  EXPECT_EQ(VDB_ERR_CANCELLED, discs_->SaveIndexes(&first));
  EXPECT_EQ((std::vector<int>{0}), first.calls);
  RecordingProgress trackFirst(1);
  EXPECT_EQ(VDB_ERR_CANCELLED, tracks_->SaveIndexes(&trackFirst));
  EXPECT_EQ((std::vector<int>{0}), trackFirst.calls);

  RecordingProgress later(300);
  EXPECT_EQ(VDB_ERR_CANCELLED, discs_->SaveIndexes(&later));
  std::vector<int> expected = ExpectedSaveProgress(770);
  expected.resize(300);
  EXPECT_EQ(expected, later.calls);
  RecordingProgress trackLast(515);
  EXPECT_EQ(VDB_ERR_CANCELLED, tracks_->SaveIndexes(&trackLast));
  EXPECT_EQ(ExpectedSaveProgress(514), trackLast.calls);

  // Nothing is lost: whatever was not saved yet is saved by Close.
  EXPECT_EQ(SampleDiscsByArtist(), DiscTitles(0));
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  EXPECT_EQ(SampleDiscsByArtist(), DiscTitles(0));
  EXPECT_EQ(SampleTracksByTitle(), TrackTitles(1));
}

// Indexes that were never loaded since Open keep their counts through a save, and a second
// save in a row finds nothing to lose.
TEST_F(HostMaintenance, SaveIndexesRightAfterOpenAndTwiceInARowKeepsEveryEntry) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  for (const HostCd& cd : SampleCatalogue()) Add(cd);
  ASSERT_EQ(VDB_OK, db_->Close());
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  for (int round = 0; round < 2; ++round) {
    RecordingProgress discProgress, trackProgress;
    EXPECT_EQ(VDB_OK, discs_->SaveIndexes(&discProgress));
    EXPECT_EQ(VDB_OK, tracks_->SaveIndexes(&trackProgress));
    EXPECT_EQ(ExpectedSaveProgress(770), discProgress.calls);
    EXPECT_EQ(ExpectedSaveProgress(514), trackProgress.calls);
  }
  EXPECT_EQ(SampleDiscsByTitle(), DiscTitles(1));
  EXPECT_EQ(SampleTracksByArtist(), TrackTitles(0));
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  EXPECT_EQ(5, discs_->GetCount());
  EXPECT_EQ(8, tracks_->GetCount());
}

// ---------------------------------------------------------------------------------------------
// SortIndexes

TEST_F(HostMaintenance, SortIndexesOnEmptyTablesMakesNoProgressCall) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  RecordingProgress progress(1);
  EXPECT_EQ(VDB_OK, discs_->SortIndexes(&progress));
  EXPECT_EQ(VDB_OK, tracks_->SortIndexes(&progress));
  EXPECT_TRUE(progress.calls.empty());
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
}

// AddAppended puts every index entry at the end of its file; SortIndexes puts them in order.
TEST_F(HostMaintenance, SortIndexesOrdersWhatAddAppendedAppended) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  int bravo = Add(HostCd("Bravo", "Band", 0x00000105u).Track("Tea", "Band").Track("Tango", "Band"), false);
  int baker = Add(HostCd("Baker", "Band", 0x00000102u).Track("Tab", "Band"), false);
  int bach = Add(HostCd("Bach", "Band", 0x00000101u).Track("Tick", "Band"), false);
  int berlin = Add(HostCd("Берлин", "Band", 0x00000103u).Track("Ангел", "Band"), false);
  int beg = Add(HostCd("Бег", "Band", 0x00000104u), false);
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir(), /*sorted=*/false));

  // In the order of adding, on disk and in the listings.
  auto ids = [](const TextIndexFile& file) {
    std::vector<int> out;
    for (const TextIndexEntry& e : file.entries) out.push_back(static_cast<int>(e.id));
    return out;
  };
  EXPECT_EQ((std::vector<int>{bravo, baker, bach}), ids(ReadTextIndex(File("CT42.IDX"))));
  EXPECT_EQ((std::vector<int>{berlin, beg}), ids(ReadTextIndex(File("CTUC.IDX"))));
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  EXPECT_EQ((std::vector<std::string>{"Bravo", "Baker", "Bach", "Берлин", "Бег"}), DiscTitles(1));
  EXPECT_EQ((std::vector<std::string>{"Tea", "Tango", "Tab", "Tick", "Ангел"}), TrackTitles(1));

  Bytes discCounts = ReadFile(File("CDBIDXL.DAT"));
  Bytes trackCounts = ReadFile(File("TDBIDXL.DAT"));
  RecordingProgress discProgress, trackProgress;
  ASSERT_EQ(VDB_OK, discs_->SortIndexes(&discProgress));
  EXPECT_EQ(ExpectedSortProgress(discCounts), discProgress.calls);
  ASSERT_EQ(VDB_OK, tracks_->SortIndexes(&trackProgress));
  EXPECT_EQ(ExpectedSortProgress(trackCounts), trackProgress.calls);
  EXPECT_EQ(771u, discProgress.calls.size());
  EXPECT_EQ(515u, trackProgress.calls.size());

  // Sorted on disk at once, and in the listings.
  EXPECT_EQ((std::vector<int>{bach, baker, bravo}), ids(ReadTextIndex(File("CT42.IDX"))));
  EXPECT_EQ((std::vector<int>{beg, berlin}), ids(ReadTextIndex(File("CTUC.IDX"))));
  HashIndexFile hashes = ReadHashIndex(File("CH01.IDX"));
  ASSERT_EQ(5u, hashes.pairs.size());
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(0x101u + i, hashes.pairs[i].first);
  EXPECT_EQ((std::vector<std::string>{"Bach", "Baker", "Bravo", "Бег", "Берлин"}), DiscTitles(1));
  EXPECT_EQ((std::vector<std::string>{"Tab", "Tango", "Tea", "Tick", "Ангел"}), TrackTitles(1));
  ASSERT_EQ(VDB_OK, discs_->SetSortMode(1));
  EXPECT_EQ(1, discs_->FindKey(T("Baker").c_str()));
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
}

// Within one six-unit prefix AddSorted keeps id order; SortIndexes orders by the whole label.
TEST_F(HostMaintenance, SortIndexesOrdersEqualPrefixesByTheirWholeLabels) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  Add(HostCd("Yellowtail Two", "Birchwood", 1).Track("Yellowtail Two", "Birchwood"));
  Add(HostCd("Yellowtail", "Birchwood", 2).Track("Yellowtail", "Birchwood"));
  Add(HostCd("Yellowtail", "Alder", 3).Track("Yellowtail", "Alder"));
  ASSERT_EQ(VDB_OK, db_->Close());
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  std::vector<std::string> before = {"Yellowtail Two", "Yellowtail", "Yellowtail"};
  EXPECT_EQ(before, DiscTitles(1));
  EXPECT_EQ(before, TrackTitles(1));
  ASSERT_EQ(VDB_OK, discs_->SetSortMode(1));
  EXPECT_EQ(1, discs_->FindKey(T("Yellowtail").c_str()));

  RecordingProgress progress;
  ASSERT_EQ(VDB_OK, discs_->SortIndexes(&progress));
  ASSERT_EQ(VDB_OK, tracks_->SortIndexes(&progress));
  // "Yellowtail  Alder" < "Yellowtail  Birchwood" < "Yellowtail Two  Birchwood".
  std::vector<std::string> labels;
  for (int i = 0; i < 3; ++i) {
    int result = 0;
    ICdEntry* cd = discs_->GetEntryAt(i, &result, 0);
    ASSERT_NE(nullptr, cd) << result;
    labels.push_back(U8(cd->GetTitle()) + "/" + U8(cd->GetArtist()));
    delete cd;
  }
  EXPECT_EQ((std::vector<std::string>{"Yellowtail/Alder", "Yellowtail/Birchwood", "Yellowtail Two/Birchwood"}), labels);
  EXPECT_EQ((std::vector<std::string>{"Yellowtail", "Yellowtail", "Yellowtail Two"}), TrackTitles(1));
  ASSERT_EQ(VDB_OK, discs_->SetSortMode(1));
  EXPECT_EQ(0, discs_->FindKey(T("Yellowtail").c_str()));
  EXPECT_EQ(2, discs_->FindKey(T("Yellowtail Two").c_str()));
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
}

TEST_F(HostMaintenance, CancelledSortIndexesKeepsTheDatabaseUsable) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  for (const HostCd& cd : SampleCatalogue()) Add(cd, false);
  ASSERT_EQ(VDB_OK, db_->Close());
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));

  for (int cancelAt : {1, 200}) {
    SCOPED_TRACE("cancel at call " + std::to_string(cancelAt));
    RecordingProgress discCancel(cancelAt), trackCancel(cancelAt);
    EXPECT_EQ(VDB_ERR_CANCELLED, discs_->SortIndexes(&discCancel));
    EXPECT_EQ(static_cast<size_t>(cancelAt), discCancel.calls.size());
    EXPECT_EQ(VDB_ERR_CANCELLED, tracks_->SortIndexes(&trackCancel));
    EXPECT_EQ(static_cast<size_t>(cancelAt), trackCancel.calls.size());
  }
  RecordingProgress progress;
  ASSERT_EQ(VDB_OK, discs_->SortIndexes(&progress));
  ASSERT_EQ(VDB_OK, tracks_->SortIndexes(&progress));
  EXPECT_EQ(SampleDiscsByTitle(), DiscTitles(1));
  EXPECT_EQ(SampleTracksByTitle(), TrackTitles(1));
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
}

}  // namespace
}  // namespace vdb_host

#include <cstdio>
#include <filesystem>

#include "support/table_fixture.h"

namespace vdb_test {
namespace {

std::string Zeros(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "00";
  return s;
}

TEST_F(DataBaseTest, CreateWritesHeadersAndEmptyIndexFilesAndCountListsOnlyAtClose) {
  EXPECT_EQ(Hex("56 43 44 42 0E 08 00 00 E8 03" + Zeros(2052)), ReadFile(File("VECDB.DAT")));
  EXPECT_EQ(Hex("56 54 44 42 10 08 00 00 E8 03" + Zeros(2054)), ReadFile(File("VETRKDB.DAT")));
  const Bytes narrow = Hex("54 49 44 58 20 00 00 00 E8 03 01 00" + Zeros(20));
  const Bytes wide = Hex("54 49 44 58 20 00 00 00 E8 03 02 00" + Zeros(20));
  const Bytes hash = Hex("48 49 44 58 1E 00 00 00 E8 03" + Zeros(20));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (name.size() != 8 || name.substr(4) != ".IDX") continue;
    ++files;
    Bytes bytes = ReadFile(entry.path().string());
    if (name[1] == 'H') {
      EXPECT_EQ(hash, bytes) << name;
    } else if (name.substr(2, 2) == "UC") {
      EXPECT_EQ(wide, bytes) << name;
    } else {
      EXPECT_EQ(narrow, bytes) << name;
    }
  }
  EXPECT_EQ(770 + 514, files);
  EXPECT_FALSE(FileExists(File("CDBIDXL.DAT")));
  EXPECT_FALSE(FileExists(File("TDBIDXL.DAT")));
  ASSERT_EQ(0, db->Close());
  EXPECT_EQ(Bytes(3080, 0), ReadFile(File("CDBIDXL.DAT")));
  EXPECT_EQ(Bytes(2056, 0), ReadFile(File("TDBIDXL.DAT")));
}

TEST_F(DataBaseTest, CreatedTableReadsAndWritesLikeAnOpenedOne) {
  int id = AddCd(HostCd("Help", "Beatles").Track("Yesterday", "Beatles"));
  int code = -99;
  std::unique_ptr<ICdEntry> e(cds->GetEntry(id, &code));
  ASSERT_EQ(0, code);
  EXPECT_EQ(1, e->GetTrackCount());
  EXPECT_EQ(0, cds->DeleteAt(0));
  ASSERT_EQ(0, db->Close());
  Bytes header = ReadFile(File("VECDB.DAT"));
  EXPECT_EQ(0, header[10]);  // the live count (0 after the delete), not the change marker
  EXPECT_EQ(0, header[13]);
  ASSERT_EQ(0, db->Open(dir.path().c_str()));
}

TEST_F(DataBaseTest, OpenFindsTheSameFilesWithAndWithoutTrailingSeparator) {
  AddCd(HostCd("Help", "Beatles"));
  ASSERT_EQ(0, db->Close());
  for (std::string path : {dir.path(), dir.path() + "/", dir.path() + "\\"}) {
    ASSERT_EQ(0, db->Open(path.c_str())) << path;
    EXPECT_EQ(1, cds->GetCount());
    EXPECT_EQ(0, tracks->GetCount());
    ASSERT_EQ(0, db->Close());
  }
}

// One manager taking turns with two databases in folders whose paths differ in one unit: each
// Open must find the index files of its own folder, not those of the folder opened before.
TEST_F(DataBaseTest, OneManagerOpensTwoFoldersInTurnsAndReadsEachOnesIndexes) {
  ASSERT_EQ(0, db->Close());
  const std::string folders[] = {dir.path() + "/x", dir.path() + "/y"};
  const char* titles[] = {"Help", "Revolver"};
  for (int k = 0; k < 2; ++k) {
    std::filesystem::create_directory(folders[k]);
    ASSERT_EQ(0, db->Create(folders[k].c_str()));
    Bind();
    for (int n = 0; n <= k; ++n) AddCd(HostCd(titles[k], "Beatles"));
    ASSERT_EQ(0, db->Close());
  }
  for (int k : {0, 1, 0, 1}) {
    ASSERT_EQ(0, db->Open(folders[k].c_str())) << k;
    Bind();
    EXPECT_EQ(k + 1, cds->GetCount());
    int code = 0;
    std::unique_ptr<ICdEntry> first(cds->GetEntryAt(0, &code, 0));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(T(titles[k]), T(first->GetTitle()));
    ASSERT_EQ(0, db->Close());
  }
}

TEST_F(DataBaseTest, OpenWithoutUsableCountListReadsEveryIndexFile) {
  AddCd(HostCd("Help", "Beatles").Track("Yesterday", "Beatles"));
  ASSERT_EQ(0, db->Close());
  const Bytes list = ReadFile(File("CDBIDXL.DAT"));
  for (int size : {-1, 3076, 3084}) {
    if (size < 0) {
      std::remove(File("CDBIDXL.DAT").c_str());
    } else {
      Bytes changed = list;
      changed.resize(static_cast<size_t>(size), 0);
      WriteFile(File("CDBIDXL.DAT"), changed);
    }
    ASSERT_EQ(0, db->Open(dir.path().c_str())) << size;
    EXPECT_EQ(1, cds->GetCount());
    ASSERT_EQ(0, db->Close());
    EXPECT_EQ(list, ReadFile(File("CDBIDXL.DAT")));
  }
  // Without a count list a missing index file is noticed at once, and nothing stays open.
  std::remove(File("CDBIDXL.DAT").c_str());
  std::remove(File("CH00.IDX").c_str());
  EXPECT_EQ(VDB_ERR_OPEN, db->Open(dir.path().c_str()));
  EXPECT_FALSE(cds->IsOpen());
  EXPECT_FALSE(tracks->IsOpen());
}

TEST_F(DataBaseTest, OpenRefusesCountsThatDoNotAddUp) {
  AddCd(HostCd("Help", "Beatles"));
  ASSERT_EQ(0, db->Close());
  Bytes list = ReadFile(File("CDBIDXL.DAT"));
  list[4 * 0x48] = 2;  // two artists in CA48, where there is one
  WriteFile(File("CDBIDXL.DAT"), list);
  EXPECT_EQ(VDB_ERR_INCONSISTENT, db->Open(dir.path().c_str()));
  EXPECT_FALSE(cds->IsOpen());
}

TEST_F(DataBaseTest, CountListWithANegativeCountIsNotTrusted) {
  AddCd(HostCd("Help", "Beatles"));
  ASSERT_EQ(0, db->Close());
  const Bytes good = ReadFile(File("CDBIDXL.DAT"));
  Bytes list = good;
  for (int i = 0; i < 4; ++i) list[static_cast<size_t>(i)] = 0xFF;  // -1 artists in CA00...
  list[4 * 0x48] = 2;                                                 // ...and two in CA48: one in all
  WriteFile(File("CDBIDXL.DAT"), list);
  ASSERT_EQ(0, db->Open(dir.path().c_str()));
  EXPECT_EQ(1, cds->GetCount());
  for (int mode : {0, 1}) {
    ASSERT_EQ(0, cds->SetSortMode(mode));
    for (int p : {0, 1, -1, 0x7FFFFFFF}) {
      int code = 0;
      std::unique_ptr<ICdEntry> e(cds->GetEntryAt(p, &code, 0));
      EXPECT_EQ(p == 0, e != nullptr) << mode << " " << p;
      EXPECT_EQ(p == 0, code == 0) << mode << " " << p;
    }
  }
  ASSERT_EQ(0, db->Close());
  EXPECT_EQ(good, ReadFile(File("CDBIDXL.DAT")));
}

// A count list that adds up to the header's count while the index files hold more entries
// (here those of a later second disc): SortIndexes finds more work than the list announced,
// and still reports from 0 to 1,000,000 only, never going back.
TEST_F(DataBaseTest, SortIndexesReportsNoMoreThanTheWholeWhenTheCountListUndercounts) {
  AddCd(HostCd("Help", "Beatles"));
  ASSERT_EQ(0, db->Close());
  const Bytes oneDisc = ReadFile(File("CDBIDXL.DAT"));
  ASSERT_EQ(0, db->Open(dir.path().c_str()));
  AddCd(HostCd("Abbey Road", "Beatles"));
  ASSERT_EQ(0, db->Close());
  WriteFile(File("CDBIDXL.DAT"), oneDisc);
  Bytes data = ReadFile(File("VECDB.DAT"));
  data[10] = 1;  // the header's count, as the list has it
  WriteFile(File("VECDB.DAT"), data);
  ASSERT_EQ(0, db->Open(dir.path().c_str()));
  RecordingProgress progress;
  int code = cds->SortIndexes(&progress);
  EXPECT_EQ(0, code);
  ASSERT_FALSE(progress.calls.empty());
  for (size_t i = 0; i < progress.calls.size(); ++i) {
    EXPECT_GE(progress.calls[i], 0) << i;
    EXPECT_LE(progress.calls[i], 1000000) << i;
    if (i > 0) {
      EXPECT_GE(progress.calls[i], progress.calls[i - 1]) << i;
    }
  }
  db->Close();
}

TEST_F(DataBaseTest, OpenChecksTheDataFileHeader) {
  ASSERT_EQ(0, db->Close());
  const Bytes good = ReadFile(File("VECDB.DAT"));
  struct Case {
    int offset;
    unsigned char value;
    int expected;
  } cases[] = {{0, 'X', VDB_ERR_OPEN}, {4, 0x0F, VDB_ERR_OPEN}, {8, 0xE7, VDB_ERR_OPEN} /* 999 */, {8, 0xE9, 0} /* 1001 */};
  for (const Case& c : cases) {
    Bytes bytes = good;
    bytes[static_cast<size_t>(c.offset)] = c.value;
    WriteFile(File("VECDB.DAT"), bytes);
    EXPECT_EQ(c.expected, db->Open(dir.path().c_str())) << c.offset;
    if (c.expected == 0) {
      ASSERT_EQ(0, db->Close());
    }
  }
  WriteFile(File("VECDB.DAT"), Bytes(good.begin(), good.begin() + 100));
  EXPECT_EQ(VDB_ERR_OPEN, db->Open(dir.path().c_str()));
}

TEST_F(DataBaseTest, ManagerClosesTheDiscTableWhenTheTrackTableFails) {
  ASSERT_EQ(0, db->Close());
  std::remove(File("VETRKDB.DAT").c_str());
  EXPECT_EQ(VDB_ERR_OPEN, db->Open(dir.path().c_str()));
  EXPECT_FALSE(cds->IsOpen());
  EXPECT_EQ(VDB_ERR_NOT_OPEN, db->Close());
}

TEST_F(DataBaseTest, ManagerOpenOfADirectoryWithoutDatabaseLeavesItClosed) {
  ASSERT_EQ(0, db->Close());
  TempDir empty;
  EXPECT_EQ(VDB_ERR_OPEN, db->Open(empty.path().c_str()));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, db->Close());
  EXPECT_EQ(0, db->Open(dir.path().c_str()));
  EXPECT_EQ(VDB_ERR_ALREADY_OPEN, db->Open(dir.path().c_str()));
  EXPECT_EQ(VDB_ERR_ALREADY_OPEN, db->Create(dir.path().c_str()));
  RecordingProgress progress;
  EXPECT_EQ(VDB_ERR_ALREADY_OPEN, cds->Repair(dir.path().c_str(), &progress));
  EXPECT_EQ(VDB_ERR_ALREADY_OPEN, tracks->Repair(dir.path().c_str(), &progress));
}

TEST_F(DataBaseTest, DestroyingAnOpenManagerClosesBothTables) {
  AddCd(HostCd("Help", "Beatles").Track("Yesterday", "Beatles"));
  db.reset();
  EXPECT_TRUE(FileExists(File("CDBIDXL.DAT")));
  EXPECT_TRUE(FileExists(File("TDBIDXL.DAT")));
  db.reset(new vdb::CDataBase());
  ASSERT_EQ(0, db->Open(dir.path().c_str()));
  Bind();
  EXPECT_EQ(1, cds->GetCount());
  EXPECT_EQ(1, tracks->GetCount());
}

TEST_F(DataBaseTest, SecondManagerCannotOpenAnOpenDatabase) {
  vdb::CDataBase other;
  EXPECT_NE(0, other.Open(dir.path().c_str()));
  EXPECT_EQ(0, db->Close());
  EXPECT_EQ(0, other.Open(dir.path().c_str()));
}

TEST_F(DataBaseTest, TwoOpenManagersKeepTheirIndexEntriesWhenOneCloses) {
  AddCd(HostCd("Help", "Beatles").Track("Yesterday", "Beatles"));
  TempDir second;
  vdb::CDataBase other;
  ASSERT_EQ(0, other.Create(second.path().c_str()));
  int code = 0;
  HostCd cd("Revolver", "Beatles");
  int id = 0;
  ASSERT_EQ(0, other.GetCdTable(&code)->AddSorted(&cd, &id));
  ASSERT_EQ(0, other.Close());  // must not free the nodes the first manager's indexes hold
  EXPECT_EQ(std::vector<Text>{T("Help")}, CdKeys(1));
  EXPECT_EQ(0, cds->FindKey(T("Help").c_str()));
}

}  // namespace
}  // namespace vdb_test

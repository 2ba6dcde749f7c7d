// A database kept in the memory file system: the same work leaves exactly the files the disk
// would hold, and the fault seam reaches it as it reaches the disk.
#include <dirent.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/data_base.h"
#include "platform/fault_injection.h"
#include "platform/memory_file_system.h"
#include "support/host_entries.h"
#include "support/test_util.h"
#include "tables/robustness_support.h"

namespace vdb_test {
namespace {

typedef std::map<std::string, std::string> Files;

HostCd Disc(int i) {
  std::string n = std::to_string(i);
  HostCd cd(("Title " + n).c_str(), (i % 3 == 0 ? "\xC3\xA9mile " + n : "Artist " + n).c_str(), 0x1000u * i + 7);
  if (i % 4 == 1) cd.title = T("\xE6\x97\xA5\xE6\x9C\xAC ") + cd.title;  // a wide record
  for (int t = 0; t < i % 4; ++t) cd.Track(("Track " + n + "." + std::to_string(t)).c_str(), "Player");
  cd.value1 = i;
  return cd;
}

// Every kind of change a host makes, with every answer written down.
std::vector<int> Workload(const std::string& dir) {
  std::vector<int> codes;
  QuietProgress progress;
  vdb::CDataBase db;
  codes.push_back(db.Create(dir.c_str()));
  int code = 0;
  ICdTable* cds = db.GetCdTable(&code);
  ITrackTable* tracks = db.GetTrackTable(&code);
  int id = 0;
  for (int i = 0; i < 12; ++i) {
    HostCd cd = Disc(i);
    codes.push_back(i % 2 == 0 ? cds->AddSorted(&cd, &id) : cds->AddAppended(&cd, &id));
  }
  codes.push_back(cds->SortIndexes(&progress));
  codes.push_back(tracks->SortIndexes(&progress));
  codes.push_back(cds->DeleteAt(3));
  codes.push_back(tracks->DeleteAt(0));
  codes.push_back(db.Close());
  codes.push_back(db.Open(dir.c_str()));
  HostCd late = Disc(20);
  codes.push_back(cds->AddSorted(&late, &id));
  codes.push_back(cds->SaveIndexes(&progress));
  codes.push_back(db.Close());
  codes.push_back(cds->Repair(dir.c_str(), &progress));
  codes.push_back(tracks->Repair(dir.c_str(), &progress));
  codes.push_back(db.Open(dir.c_str()));
  codes.push_back(cds->GetCount());
  codes.push_back(tracks->GetCount());
  codes.push_back(db.Close());
  return codes;
}

TEST(MemoryDataBaseTest, HoldsTheBytesTheDiskHolds) {
  TempDir dir;
  std::vector<int> diskCodes = Workload(dir.path());
  Files disk;
  DIR* listing = ::opendir(dir.path().c_str());
  ASSERT_NE(nullptr, listing);
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Bytes bytes = ReadFile(dir.File(name));
    disk[name] = std::string(bytes.begin(), bytes.end());
  }
  ::closedir(listing);

  vdb::MemoryFileSystem fs;
  fs.MakeDirectories("/db");
  std::vector<int> memoryCodes;
  {
    vdb::ScopedFileSystem use(&fs);
    memoryCodes = Workload("\\db");
  }
  EXPECT_EQ(diskCodes, memoryCodes);
  EXPECT_EQ(12, memoryCodes[memoryCodes.size() - 3]);  // discs: 13 added, one deleted
  Files memory;
  for (const std::string& name : fs.ListDirectory("/db")) fs.GetFile("/db/" + name, &memory[name]);
  EXPECT_EQ(disk.size(), memory.size());
  EXPECT_GT(disk.size(), 1000u);
  for (const auto& file : disk) {
    auto found = memory.find(file.first);
    ASSERT_TRUE(found != memory.end()) << file.first;
    EXPECT_TRUE(found->second == file.second) << file.first << " differs";
  }
}

// Every file operation of opening a database, adding, deleting a disc and closing fails once
// in turn, in memory: each answer is a documented code and the database opens (or repairs)
// afterwards with its tables in agreement.
TEST(MemoryDataBaseTest, FaultSeamReachesMemoryFiles) {
  vdb::MemoryFileSystem fs;
  fs.MakeDirectories("/db");
  vdb::ScopedFileSystem use(&fs);
  {
    vdb::CDataBase db;
    ASSERT_EQ(0, db.Create("/db"));
    int code = 0, id = 0;
    for (int i = 0; i < 6; ++i) {
      HostCd cd = Disc(i);
      ASSERT_EQ(0, db.GetCdTable(&code)->AddSorted(&cd, &id));
    }
    ASSERT_EQ(0, db.Close());
  }
  std::shared_ptr<const vdb::MemoryFileSystem::Snapshot> start = fs.Save("/db");
  QuietProgress progress;
  bool completed = false;
  for (long n = 1; !completed; ++n) {
    fs.Restore(*start);
    std::vector<int> codes;
    {
      vdb::CDataBase db;
      vdb::fault::Reset();
      vdb::fault::FailNth(vdb::fault::OP_ANY, n);
      int code = 0, id = 0;
      codes.push_back(db.Open("/db"));
      ICdTable* cds = db.GetCdTable(&code);
      HostCd cd = Disc(7);
      codes.push_back(cds->AddSorted(&cd, &id));
      codes.push_back(cds->DeleteAt(2));
      codes.push_back(db.Close());
      completed = vdb::fault::Calls(vdb::fault::OP_ANY) < n;
      vdb::fault::Reset();
    }
    for (int c : codes) EXPECT_TRUE(IsDocumentedCode(c)) << "fault at " << n << ": " << c;
    vdb::CDataBase db;
    OpenOrRepair(&db, "/db");
    DataBaseView view;
    ReadDataBase(&db, &view, false);
    EXPECT_EQ(0, db.Close()) << "fault at " << n;
    ASSERT_FALSE(HasFailure()) << "fault at " << n;
  }
}

}  // namespace
}  // namespace vdb_test

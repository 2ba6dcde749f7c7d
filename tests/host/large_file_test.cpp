// Files past the 2 GiB the formats can address, seen through the library as a host sees it.
// The files are sparse and take no space. They show the same results on 32-bit builds, whose
// file calls must use 64-bit offsets to see such a size at all.
#include <unistd.h>

#include "host_library.h"

namespace vdb_host {
namespace {

const long long kPastTheLimit = 0x80000000LL + 4096;

class HostLargeFile : public HostDatabaseTest {
 protected:
  void Stretch(const char* name) {
    std::ofstream(File(name), std::ios::binary | std::ios::app).flush();
    ASSERT_EQ(0, ::truncate(File(name).c_str(), kPastTheLimit)) << name;
  }
};

// A stale data file larger than 2 GiB is refused by Open and emptied by Create, which then
// writes exactly the database it writes into an empty directory.
TEST_F(HostLargeFile, CreateEmptiesAStaleDataFileOpenRefuses) {
  for (const char* name : {"VECDB.DAT", "VETRKDB.DAT"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
    ASSERT_EQ(VDB_OK, db_->Close());
    Stretch(name);
    EXPECT_EQ(VDB_ERR_OPEN, db_->Open(Dir().c_str()));
    EXPECT_EQ(VDB_ERR_NOT_OPEN, db_->Close());

    ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
    ASSERT_EQ(VDB_OK, db_->Close());
    TempDirectory fresh;
    IDataBase* other = HostLibrary::Get().createDataBase();
    ASSERT_EQ(VDB_OK, other->Create(fresh.Path().c_str()));
    ASSERT_EQ(VDB_OK, other->Close());
    delete other;
    for (const auto& entry : std::filesystem::directory_iterator(fresh.Path())) {
      std::string file = entry.path().filename().string();
      EXPECT_EQ(ReadFile(fresh.File(file)), ReadFile(File(file.c_str()))) << file;
    }
    ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
    EXPECT_EQ(0, discs_->GetCount());
    EXPECT_EQ(0, tracks_->GetCount());
    ASSERT_EQ(VDB_OK, db_->Close());
  }
}

}  // namespace
}  // namespace vdb_host

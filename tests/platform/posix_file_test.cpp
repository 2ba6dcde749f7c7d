#include "platform/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/fault_injection.h"
#include "support/test_util.h"

namespace vdb {
namespace {

TEST(PosixFileTest, DirectoriesAreNotFiles) {
  vdb_test::TempDir dir;
  for (int mode : {PosixFile::MODE_READ, PosixFile::MODE_CREATE, PosixFile::MODE_READWRITE}) {
    PosixFile file;
    EXPECT_FALSE(file.Open(dir.path().c_str(), mode)) << mode;
    EXPECT_FALSE(file.IsOpen());
  }
}

TEST(PosixFileTest, ReadsMustDeliverEveryByte) {
  vdb_test::TempDir dir;
  vdb_test::WriteFile(dir.File("f"), vdb_test::Hex("01 02 03 04"));
  PosixFile file;
  ASSERT_TRUE(file.Open(dir.File("f").c_str(), PosixFile::MODE_READWRITE));
  unsigned char buffer[8];
  EXPECT_TRUE(file.ReadAt(1, buffer, 3));
  EXPECT_EQ(0x04, buffer[2]);
  EXPECT_FALSE(file.ReadAt(1, buffer, 4));
  EXPECT_FALSE(file.ReadAt(-1, buffer, 1));
  uint32_t written = 99;
  EXPECT_TRUE(file.WriteAt(6, "ab", 2, &written));
  EXPECT_EQ(2u, written);
  EXPECT_EQ("01 02 03 04 00 00 61 62", vdb_test::ToHex(vdb_test::ReadFile(dir.File("f"))));
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.Close());
}

// Offsets and sizes past 2 GiB - 1 are refused rather than wrapped.
TEST(PosixFileTest, TwoGibibyteLimit) {
  vdb_test::TempDir dir;
  std::string big = dir.File("big");
  vdb_test::WriteFile(big, vdb_test::Bytes());
  ASSERT_EQ(0, ::truncate(big.c_str(), 0x80000000LL));  // sparse: takes no space
  PosixFile file;
  ASSERT_TRUE(file.Open(big.c_str(), PosixFile::MODE_READWRITE));
  int64_t size = -1;
  EXPECT_FALSE(file.Size(&size));
  EXPECT_EQ(-1, size);
  unsigned char byte = 0;
  EXPECT_FALSE(file.ReadAt(PosixFile::kLimit, &byte, 1));
  uint32_t written = 99;
  EXPECT_FALSE(file.WriteAt(PosixFile::kLimit - 1, "ab", 2, &written));
  EXPECT_EQ(0u, written);
  EXPECT_TRUE(file.Truncate(16));
  EXPECT_TRUE(file.Size(&size));
  EXPECT_EQ(16, size);
  EXPECT_FALSE(file.Truncate(PosixFile::kLimit + 1));
}

// A view shows what the file holds at once, also after the file grew past what was mapped;
// a file without read access, or with mapping disallowed, gives no view.
TEST(PosixFileTest, ViewsFollowWritesAndGrowth) {
  vdb_test::TempDir dir;
  vdb_test::WriteFile(dir.File("f"), vdb_test::Hex("01 02 03 04"));
  PosixFile file;
  ASSERT_TRUE(file.Open(dir.File("f").c_str(), PosixFile::MODE_READWRITE));
  EXPECT_EQ(nullptr, file.View(0, 4)) << "not asked to map";
  file.MapForReading();
  const char* view = file.View(1, 3);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(0x04, view[2]);
  uint32_t written = 0;
  ASSERT_TRUE(file.WriteAt(2, "\x55", 1, &written));
  EXPECT_EQ(0x55, file.View(0, 4)[2]);
  // Far past any first map: the file is mapped again.
  const int64_t far = 40 << 20;
  ASSERT_TRUE(file.WriteAt(far, "xyz", 3, &written));
  view = file.View(far, 3);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ('z', view[2]);
  EXPECT_EQ(0x55, file.View(2, 1)[0]);
  EXPECT_EQ(nullptr, file.View(PosixFile::kLimit, 1));
  ASSERT_TRUE(file.Close());

  PosixFile writeOnly;
  ASSERT_TRUE(writeOnly.Open(dir.File("f").c_str(), PosixFile::MODE_OVERWRITE));
  writeOnly.MapForReading();
  EXPECT_EQ(nullptr, writeOnly.View(0, 4));
  ASSERT_TRUE(writeOnly.Close());

  PosixFile::AllowMapping(false);
  PosixFile refused;
  ASSERT_TRUE(refused.Open(dir.File("f").c_str(), PosixFile::MODE_READ));
  refused.MapForReading();
  EXPECT_EQ(nullptr, refused.View(0, 4));
  PosixFile::AllowMapping(true);
}

// Writes through a map: bytes the file holds are stored in place and read back by anyone at
// once; the map reaches only as far as the file has its room (up to its first hole, and on
// past bytes written behind that), so that no store can meet a full disk; the file's time is
// set by the close at the latest.
TEST(PosixFileTest, WritesThroughAMapStoreOnlyWhereTheFileHasItsRoom) {
  vdb_test::TempDir dir;
  struct statfs fs;
  ASSERT_EQ(0, ::statfs(dir.path().c_str(), &fs));
  const bool storeSafe = fs.f_type == 0xEF53 || fs.f_type == 0x01021994;
  const std::string whole = dir.File("whole");
  vdb_test::WriteFile(whole, vdb_test::Bytes(10000, 7));
  const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, whole.c_str(), old, 0));
  PosixFile file;
  ASSERT_TRUE(file.Open(whole.c_str(), PosixFile::MODE_REWRITE));
  EXPECT_EQ(0, file.StoreReach()) << "not asked to map";
  file.MapForWriting();
  EXPECT_EQ(storeSafe ? 10000 : 0, file.StoreReach());
  uint32_t written = 0;
  ASSERT_TRUE(file.WriteAt(9998, "abcd", 4, &written));  // two bytes in place, two behind
  EXPECT_EQ(4u, written);
  EXPECT_EQ(storeSafe ? 10002 : 0, file.StoreReach());
  ASSERT_TRUE(file.WriteAt(3, "x", 1, &written));
  vdb_test::Bytes now = vdb_test::ReadFile(whole);
  ASSERT_EQ(10002u, now.size());
  EXPECT_EQ('x', now[3]);
  EXPECT_EQ("abcd", std::string(now.end() - 4, now.end()));
  ASSERT_TRUE(file.Truncate(5000));
  EXPECT_EQ(storeSafe ? 5000 : 0, file.StoreReach());
  ASSERT_TRUE(file.Truncate(9000));  // grown again: a hole behind the cut
  EXPECT_EQ(storeSafe ? 5000 : 0, file.StoreReach());
  ASSERT_TRUE(file.WriteAt(4999, "yz", 2, &written));
  ASSERT_TRUE(file.Close());
  now = vdb_test::ReadFile(whole);
  ASSERT_EQ(9000u, now.size());
  EXPECT_EQ("yz", std::string(now.begin() + 4999, now.begin() + 5001));
  struct stat st;
  ASSERT_EQ(0, ::stat(whole.c_str(), &st));
  EXPECT_GT(st.st_mtime, old[1].tv_sec);
  // A store alone changes the time too, by the close: also one into a page stored into before,
  // which the kernel does not see.
  ASSERT_TRUE(file.Open(whole.c_str(), PosixFile::MODE_REWRITE));
  file.MapForWriting();
  ASSERT_TRUE(file.WriteAt(0, "p", 1, &written));
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, whole.c_str(), old, 0));
  ASSERT_TRUE(file.WriteAt(1, "q", 1, &written));
  ASSERT_TRUE(file.Close());
  ASSERT_EQ(0, ::stat(whole.c_str(), &st));
  EXPECT_GT(st.st_mtime, old[1].tv_sec);
  EXPECT_EQ('q', vdb_test::ReadFile(whole)[1]);

  // A sparse file: stores end before the page of its first hole.
  const std::string sparse = dir.File("sparse");
  vdb_test::WriteFile(sparse, vdb_test::Bytes(10, 1));
  ASSERT_EQ(0, ::truncate(sparse.c_str(), 1 << 20));
  ASSERT_TRUE(file.Open(sparse.c_str(), PosixFile::MODE_REWRITE));
  file.MapForWriting();
  const int64_t reach = file.StoreReach();
  EXPECT_LE(reach, 4096);
  ASSERT_TRUE(file.WriteAt(100000, "hole", 4, &written));
  EXPECT_EQ(reach, file.StoreReach());
  ASSERT_TRUE(file.Close());
  const vdb_test::Bytes holed = vdb_test::ReadFile(sparse);
  EXPECT_EQ("hole", std::string(holed.begin() + 100000, holed.begin() + 100004));

  // A store that needs the map made again, when no map can be had: written instead, and the
  // file written only from then on.
  if (storeSafe) {
    const std::string large = dir.File("large");
    vdb_test::WriteFile(large, vdb_test::Bytes(200000, 3));
    ASSERT_TRUE(file.Open(large.c_str(), PosixFile::MODE_REWRITE));
    file.MapForWriting();
    ASSERT_TRUE(file.WriteAt(10, "a", 1, &written));  // maps the start only
    EXPECT_EQ(200000, file.StoreReach());
    PosixFile::AllowMapping(false);
    ASSERT_TRUE(file.WriteAt(150000, "b", 1, &written));
    EXPECT_EQ(1u, written);
    EXPECT_EQ(0, file.StoreReach());
    PosixFile::AllowMapping(true);
    ASSERT_TRUE(file.WriteAt(20, "c", 1, &written));
    ASSERT_TRUE(file.Close());
    const vdb_test::Bytes bytes = vdb_test::ReadFile(large);
    EXPECT_EQ('a', bytes[10]);
    EXPECT_EQ('c', bytes[20]);
    EXPECT_EQ('b', bytes[150000]);
  }

  // No map, or a file system where a store might need room: every byte is written, also
  // those that the file's writes gave room to.
  for (bool mapping : {false, true}) {
    PosixFile::AllowMapping(mapping);
    PosixFile::AllowStores(false);
    ASSERT_TRUE(file.Open(whole.c_str(), PosixFile::MODE_REWRITE));
    file.MapForWriting();
    EXPECT_EQ(0, file.StoreReach());
    ASSERT_TRUE(file.WriteAt(0, "vvw", 3, &written));  // from the start: room for stores
    ASSERT_TRUE(file.WriteAt(9000, "grown", 5, &written));
    EXPECT_EQ(0, file.StoreReach()) << mapping;
    ASSERT_TRUE(file.Close());
    PosixFile::AllowStores(true);
    PosixFile::AllowMapping(true);
    now = vdb_test::ReadFile(whole);
    EXPECT_EQ('w', now[2]);
    EXPECT_EQ("grown", std::string(now.end() - 5, now.end()));
    ASSERT_TRUE(::truncate(whole.c_str(), 9000) == 0);
  }
}

TEST(FaultInjectionTest, NthCallCountsFromArming) {
  fault::Reset();
  EXPECT_FALSE(fault::ShouldFail(fault::OP_READ));
  fault::FailNth(fault::OP_READ, 2);
  EXPECT_FALSE(fault::ShouldFail(fault::OP_READ));
  EXPECT_FALSE(fault::ShouldFail(fault::OP_WRITE));  // other operations do not count
  EXPECT_TRUE(fault::ShouldFail(fault::OP_READ));
  EXPECT_FALSE(fault::ShouldFail(fault::OP_READ));
  EXPECT_EQ(4, fault::Calls(fault::OP_READ));
  EXPECT_EQ(5, fault::Calls(fault::OP_ANY));

  fault::FailNth(fault::OP_ANY, 2);
  EXPECT_FALSE(fault::ShouldFail(fault::OP_SEEK));
  EXPECT_TRUE(fault::ShouldFail(fault::OP_CLOSE));
  EXPECT_FALSE(fault::ShouldFail(fault::OP_CLOSE));

  fault::FailNth(fault::OP_SIZE, 1);
  fault::Reset();
  EXPECT_FALSE(fault::ShouldFail(fault::OP_SIZE));
  EXPECT_EQ(1, fault::Calls(fault::OP_SIZE));

  fault::FullDiskAfter(5);
  EXPECT_EQ(3u, fault::WritableBytes(3));
  EXPECT_EQ(2u, fault::WritableBytes(3));
  EXPECT_EQ(0u, fault::WritableBytes(3));
  fault::Reset();
  EXPECT_EQ(3u, fault::WritableBytes(3));
}

}  // namespace
}  // namespace vdb

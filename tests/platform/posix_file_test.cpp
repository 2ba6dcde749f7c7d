#include "platform/posix_file.h"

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

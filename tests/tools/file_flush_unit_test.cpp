// The flush that puts salvaged files on the disk before they are renamed into place: a file it
// cannot put there must stop the swap, though a later fsync of that file may no longer fail.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "file_flush.h"

namespace vexodb_test {
namespace {

using vexodb_cli::FileFlush;

TEST(FileFlushTest, RemembersAFileItCouldNotPutOnTheDisk) {
  char dirTemplate[] = "/tmp/vexodb-flush-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(dirTemplate));
  const std::string dir = dirTemplate;
  const std::string present = dir + "/present", missing = dir + "/missing";
  std::ofstream(present) << "bytes";

  FileFlush sound;
  std::vector<std::string> many(300, present);  // enough files for several threads
  sound.Start(many);
  EXPECT_TRUE(sound.Wait());
  EXPECT_EQ("", sound.failure());

  FileFlush flush;
  flush.Start({present, missing, present});
  EXPECT_FALSE(flush.Wait());
  EXPECT_NE(std::string::npos, flush.failure().find(missing + ": ")) << flush.failure();
  // A later run of sound files does not clear it: the swap would rest on the failed one.
  flush.Start({present});
  EXPECT_FALSE(flush.Wait());

  std::remove(present.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace vexodb_test

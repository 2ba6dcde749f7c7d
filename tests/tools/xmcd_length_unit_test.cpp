// The xmcd reader on disc lengths too long for any disc: found by fuzzing (the frame count of
// the last track's end overflowed an int). Such a length is refused with its reason, and the
// longest a CD holds still gives its last track a length.
#include <gtest/gtest.h>

#include "disc_id.h"
#include "xmcd.h"

namespace vexodb_cli {
namespace {

std::string WithDiscLength(long long seconds) {
  return "# xmcd\n#\n# Track frame offsets:\n#\t150\n#\t15000\n#\n# Disc length: " + std::to_string(seconds) +
         " seconds\n#\nDISCID=02000002\nDTITLE=Artist / Title\nTTITLE0=One\nTTITLE1=Two\n";
}

TEST(XmcdLength, AHugeDiscLengthIsRefusedAndTheLongestCdIsRead) {
  for (long long seconds : {999999999LL, 28633116LL, kMaxCdSeconds + 1LL}) {
    XmcdDisc disc;
    XmcdProblem problem;
    EXPECT_FALSE(ParseXmcd(WithDiscLength(seconds), 0, &disc, &problem)) << seconds;
    EXPECT_NE(std::string::npos, problem.reason.find("is not what a CD holds")) << problem.reason;
  }
  XmcdDisc disc;
  XmcdProblem problem;
  ASSERT_TRUE(ParseXmcd(WithDiscLength(kMaxCdSeconds), 0, &disc, &problem)) << problem.reason;
  ASSERT_EQ(2u, disc.disc.tracks.size());
  EXPECT_EQ(198, disc.disc.tracks[0].shortValue);  // (15000 - 150) / 75
  EXPECT_EQ(kMaxCdSeconds - 200, disc.disc.tracks[1].shortValue);
}

}  // namespace
}  // namespace vexodb_cli

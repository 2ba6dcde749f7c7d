// The xmcd reader on disc lengths too long for any disc: found by fuzzing (the frame count of
// the last track's end overflowed an int).
#include <gtest/gtest.h>

#include <climits>

#include "xmcd.h"

namespace vexodb_cli {
namespace {

TEST(XmcdLength, AHugeDiscLengthGivesTheLastTrackTheLongestLength) {
  const std::string text =
      "# xmcd\n#\n# Track frame offsets:\n#\t150\n#\t15000\n#\n# Disc length: 999999999 seconds\n#\n"
      "DISCID=02000002\nDTITLE=Artist / Title\nTTITLE0=One\nTTITLE1=Two\n";
  XmcdDisc disc;
  XmcdProblem problem;
  ASSERT_TRUE(ParseXmcd(text, 0, &disc, &problem)) << problem.reason;
  ASSERT_EQ(2u, disc.disc.tracks.size());
  EXPECT_EQ(198, disc.disc.tracks[0].shortValue);  // (15000 - 150) / 75
  EXPECT_EQ(SHRT_MAX, disc.disc.tracks[1].shortValue);
}

}  // namespace
}  // namespace vexodb_cli

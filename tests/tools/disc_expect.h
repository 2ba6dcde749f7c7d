// Comparing two of the tool's discs field by field in a test, so a failure names the field.
#ifndef VEXODB_TESTS_TOOLS_DISC_EXPECT_H
#define VEXODB_TESTS_TOOLS_DISC_EXPECT_H

#include <gtest/gtest.h>

#include <string>

#include "disc_model.h"

namespace vexodb_cli {

// Every field a host can set (the ids and value3 belong to the database).
inline void ExpectSameDisc(const DiscData& a, const DiscData& b) {
  EXPECT_EQ(a.hashKey, b.hashKey);
  EXPECT_EQ(a.artist, b.artist);
  EXPECT_EQ(a.title, b.title);
  EXPECT_EQ(a.text1, b.text1);
  EXPECT_EQ(a.text2, b.text2);
  EXPECT_EQ(a.value1, b.value1);
  EXPECT_EQ(a.value2, b.value2);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.shortValue, b.shortValue);
  EXPECT_EQ(a.code, b.code);
  ASSERT_EQ(a.tracks.size(), b.tracks.size());
  for (size_t i = 0; i < a.tracks.size(); ++i) {
    SCOPED_TRACE("track " + std::to_string(i + 1));
    const TrackData& x = a.tracks[i];
    const TrackData& y = b.tracks[i];
    EXPECT_EQ(x.title, y.title);
    EXPECT_EQ(x.artist, y.artist);
    EXPECT_EQ(x.text1, y.text1);
    EXPECT_EQ(x.text2, y.text2);
    EXPECT_EQ(x.text3, y.text3);
    EXPECT_EQ(x.value1, y.value1);
    EXPECT_EQ(x.value2, y.value2);
    EXPECT_EQ(x.flags, y.flags);
    EXPECT_EQ(x.shortValue, y.shortValue);
    EXPECT_EQ(x.code, y.code);
  }
}

}  // namespace vexodb_cli

#endif

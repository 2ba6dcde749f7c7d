// Small xmcd files for the archive and service tests, their DISCIDs computed from the track
// starts so that imports raise no warnings.
#ifndef VEXODB_TESTS_TOOLS_XMCD_FIXTURE_H
#define VEXODB_TESTS_TOOLS_XMCD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "disc_id.h"

namespace vexodb_test {

inline std::string Hex8(uint32_t id) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", id);
  return hex;
}

// A disc by artist with the title, revision and track starts (frames), seconds long; the
// tracks are "Song 1", "Song 2", ... unless titles are given.
inline std::string Xmcd(const std::string& title, int revision, const std::vector<int>& starts, int seconds,
                        uint32_t* id = nullptr, const std::string& artist = "Test Artist",
                        const std::vector<std::string>& titles = {}) {
  uint32_t discId = 0;
  std::string why;
  EXPECT_TRUE(vexodb_cli::DiscIdFromLength(starts, seconds, &discId, &why)) << why;
  if (id != nullptr) *id = discId;
  std::string out = "# xmcd\n#\n# Track frame offsets:\n";
  for (int s : starts) out += "#\t" + std::to_string(s) + "\n";
  out += "#\n# Disc length: " + std::to_string(seconds) + " seconds\n#\n# Revision: " + std::to_string(revision) +
         "\n#\nDISCID=" + Hex8(discId) + "\nDTITLE=" + artist + " / " + title + "\nDYEAR=2001\nDGENRE=Rock\n";
  for (size_t i = 0; i < starts.size(); ++i) {
    out += "TTITLE" + std::to_string(i) + "=" + (i < titles.size() ? titles[i] : "Song " + std::to_string(i + 1)) + "\n";
  }
  return out + "EXTD=\nPLAYORDER=\n";
}

}  // namespace vexodb_test

#endif

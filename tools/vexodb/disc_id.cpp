/*
 * Turns track starts into a 32-bit disc id. DiscIdFromToc converts its lead-out to whole seconds,
 * DiscIdFromLength is given them, and both leave the rest to Compute, which writes the id only
 * once its checks have passed.
 */
#include "disc_id.h"

namespace vexodb_cli {
namespace {

const int kMaxTracks = 99;

int DigitSum(int value) {
  int sum = 0;
  for (; value > 0; value /= 10) sum += value % 10;
  return sum;
}

bool Compute(const std::vector<int>& starts, int endSeconds, uint32_t* id, std::string* error) {
  if (starts.empty()) {
    *error = "no tracks";
    return false;
  }
  if (starts.size() > static_cast<size_t>(kMaxTracks)) {
    *error = "more than 99 tracks";
    return false;
  }
  for (size_t i = 0; i < starts.size(); ++i) {
    if (starts[i] < 0) {
      *error = "negative track start";
      return false;
    }
    if (i > 0 && starts[i] <= starts[i - 1]) {
      *error = "track starts are not ascending";
      return false;
    }
  }
  const int firstSeconds = starts.front() / kFramesPerSecond;
  if (endSeconds < starts.back() / kFramesPerSecond) {
    *error = "the disc ends before its last track starts";
    return false;
  }
  uint32_t n = 0;
  for (int start : starts) n += static_cast<uint32_t>(DigitSum(start / kFramesPerSecond));
  // Starts 150 and 15000 with an end at 400 s begin at seconds 2 and 200: n is 2 + 2 = 4, t is 398
  // (0x18E), and the id is 04018e02.
  const uint32_t t = static_cast<uint32_t>(endSeconds - firstSeconds);
  *id = ((n % 255u) << 24) | ((t & 0xFFFFu) << 8) | static_cast<uint32_t>(starts.size());
  return true;
}

}  // namespace

bool DiscIdFromToc(const std::vector<int>& startFrames, int leadOutFrames, uint32_t* id, std::string* error) {
  // Compared in frames, because Compute sees only whole seconds and accepts an end in the same
  // second as the last start.
  if (!startFrames.empty() && leadOutFrames <= startFrames.back()) {
    *error = "the lead-out must come after the last track's start";
    return false;
  }
  return Compute(startFrames, leadOutFrames / kFramesPerSecond, id, error);
}

bool DiscIdFromLength(const std::vector<int>& startFrames, int discSeconds, uint32_t* id, std::string* error) {
  return Compute(startFrames, discSeconds, id, error);
}

}  // namespace vexodb_cli

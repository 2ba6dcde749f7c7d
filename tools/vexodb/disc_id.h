// The disc id of the public CD metadata services, computed from a disc's table of contents:
//
//   id = ((n mod 255) << 24) | (t << 8) | number of tracks
//
// where n sums the decimal digits of every track's start in whole seconds (frames / 75, the
// frames counted from the start of the disc's lead-in, so the first track usually starts at
// frame 150) and t is the playing time from the first track's start to the lead-out, in whole
// seconds, each of the two rounded down on its own.
#ifndef VEXODB_TOOL_DISC_ID_H
#define VEXODB_TOOL_DISC_ID_H

#include <cstdint>
#include <string>
#include <vector>

namespace vexodb_cli {

// What a CD can hold: addresses run from 00:00:00 to 99:59:74 (minutes, seconds, frames of
// 1/75 s), so a track starts at frame 449,999 at the latest and a disc is at most 6,000 s long.
const int kFramesPerSecond = 75;
const int kMaxCdFrame = 100 * 60 * kFramesPerSecond - 1;
const int kMaxCdSeconds = 100 * 60;

// Id from the track starts and the lead-out, all in frames. Returns false with a reason when
// the table of contents cannot belong to a disc (no tracks, more than 99, not ascending, ...).
bool DiscIdFromToc(const std::vector<int>& startFrames, int leadOutFrames, uint32_t* id, std::string* error);

// Id as an xmcd file's header gives it: the track starts in frames and the disc length in
// whole seconds, which then stands for the lead-out's second.
bool DiscIdFromLength(const std::vector<int>& startFrames, int discSeconds, uint32_t* id, std::string* error);

}  // namespace vexodb_cli

#endif

// Text output of discs and tracks for people: aligned columns that take the width of East
// Asian characters into account, and a detailed view of one disc.
#ifndef VEXODB_TOOL_FORMAT_H
#define VEXODB_TOOL_FORMAT_H

#include <cstdint>
#include <string>

#include "disc_model.h"

namespace vexodb_cli {

std::string HexKey(uint32_t key);
// m:ss, or h:mm:ss from an hour on.
std::string Duration(int seconds);
// The text cut or padded to exactly width columns, in UTF-8.
std::string Column(const std::u16string& text, int width);

// The heading and one line per disc of a listing.
std::string DiscHeading();
std::string DiscRow(const DiscData& disc);
// A disc's track, indented under its row.
std::string TrackRow(const DiscData& disc, const TrackData& track);
// Everything stored about a disc and its tracks.
std::string DiscDetails(const DiscData& disc);

}  // namespace vexodb_cli

#endif

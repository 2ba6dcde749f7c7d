// Reading and writing CD descriptions in the xmcd text format of the public CD metadata
// services: a "# xmcd" comment header with the track frame offsets and the disc length, then
// KEY=value lines (DISCID, DTITLE, DYEAR, DGENRE, TTITLEn, EXTD, EXTTn, PLAYORDER) in which a
// repeated key continues the value of the line before, and \n, \t and \\ are escapes.
#ifndef VEXODB_TOOL_XMCD_H
#define VEXODB_TOOL_XMCD_H

#include <cstdint>
#include <string>
#include <vector>

#include "disc_model.h"

namespace vexodb_cli {

struct XmcdProblem {
  int line = 0;          // 1-based; 0 when the problem belongs to the whole file
  std::string reason;
};

struct XmcdDisc {
  DiscData disc;
  std::vector<uint32_t> discIds;    // every id of the DISCID line; the first is the hash key
  std::vector<int> offsets;         // track starts in frames, from the header
  int discSeconds = -1;             // from the header; -1 when it has none
  bool idChecked = false;           // offsets and disc length were there to compute the id
  uint32_t computedId = 0;
  std::vector<XmcdProblem> warnings;  // the disc is usable all the same
};

// Parses one file's bytes (UTF-8 when they are valid UTF-8, else Latin-1). code is the
// category code for the disc and its tracks. Returns false with the first problem that makes
// the file unusable.
bool ParseXmcd(const std::string& bytes, int code, XmcdDisc* out, XmcdProblem* problem);

// The xmcd text of a disc, UTF-8, lines at most 256 bytes long. For a disc that ParseXmcd
// gave, ParseXmcd of this text gives every field back (the category goes with the folder).
std::string FormatXmcd(const DiscData& disc);

}  // namespace vexodb_cli

#endif

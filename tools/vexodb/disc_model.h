// The tool's own picture of a disc and its tracks: every field the library stores, as plain
// values. Import, add and export build or read these; HostDisc and HostTrack hand them to the
// library through its entry interfaces, and FromEntry reads an entry the library returned.
#ifndef VEXODB_TOOL_DISC_MODEL_H
#define VEXODB_TOOL_DISC_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "VexoDb.h"

namespace vexodb_cli {

// Flag bits the tool itself sets on imported discs (the library leaves bits 2 to 31 alone).
enum DiscFlags : int {
  kFlagCompilation = 4,   // tracks carry their own artists ("Artist / Title" track titles)
  kFlagIdMismatch = 8     // DISCID disagrees with the id computed from the table of contents
};

struct TrackData {
  std::u16string title, artist, text1, text2, text3;
  int value1 = 0;   // imported: frame offset of the track's start
  int value2 = 0;   // imported: track number, from 1
  int value3 = 0;   // read only: the library keeps it in the record but never takes it from a host
  int flags = 0;
  short shortValue = 0;  // imported: length in seconds
  int code = 255;        // imported: the disc's category
  int id = 0;            // assigned by the database
  int cdId = 0;          // assigned by the database
};

struct DiscData {
  std::u16string title, artist, text1, text2;
  int value1 = 0;        // imported: year
  int value2 = 0;        // imported: disc length in seconds
  int flags = 0;
  short shortValue = 0;  // imported: track count
  int code = 255;        // imported: category index, 255 for none
  uint32_t hashKey = 0;  // imported: the DISCID
  int id = 0;            // assigned by the database
  std::vector<TrackData> tracks;
};

// Reads a disc the library returned, with the tracks it holds.
DiscData FromEntry(const ICdEntry& entry);
TrackData FromEntry(const ITrackEntry& entry);

// Adds a disc with its tracks through the table; returns the library's result code.
int AddDisc(ICdTable* table, const DiscData& disc, bool appended, int* id);

// Zero-terminated copy of a text for the library.
std::vector<unsigned short> ToUnits(const std::u16string& text);
std::u16string FromUnits(const unsigned short* text);

// Byte length of the record the library writes for this disc or track: a record's size is its
// header, its track ids and its texts, 1 byte a unit in the narrow form and 2 in the wide form.
int RecordSize(const DiscData& disc);
int RecordSize(const TrackData& track);

// The categories of the public CD metadata services, in the order that gives a disc its code.
const std::vector<std::string>& Categories();
// Code of a category folder name (case-insensitive), or 255.
int CategoryCode(const std::string& folder);
// Folder name for a code: the category, or "other" for codes without one.
std::string CategoryName(int code);

}  // namespace vexodb_cli

#endif

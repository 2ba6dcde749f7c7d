// Filler records: deleted records of a chosen length, written over bytes that hold no
// readable record so that every record behind them keeps its offset, and hence its id.
//
// A filler is the smallest record a table holds (its header, no track ids, every text empty,
// narrow), flagged deleted (ENTRY_FLAG_DELETED) and with category code 255, whose first text
// is padded with spaces to the length wanted. The library reads it as a sound deleted record:
// its scans step over it and no index lists it; the check finds nothing to say about it.
#ifndef VEXODB_TOOL_FILLER_RECORD_H
#define VEXODB_TOOL_FILLER_RECORD_H

#include <cstdint>
#include <string>

#include "stored_record.h"

namespace vexodb_cli {

// Bytes of the shortest filler: 62 for a disc, 69 for a track.
uint32_t MinFillerLength(const TableLayout& layout);

// The longest filler written at once; a longer stretch takes several, so that whoever reads
// one never holds more than this in a text.
const uint32_t kMaxFillerLength = 1 << 16;

// The bytes of one filler of exactly length bytes, from MinFillerLength to kMaxFillerLength.
std::string FillerRecord(const TableLayout& layout, uint32_t length);

// The lengths of the fillers that together take exactly length bytes (at least
// MinFillerLength), each no longer than kMaxFillerLength: calls put(offset, length) for each.
template <class Put>
void SplitIntoFillers(const TableLayout& layout, uint64_t length, Put put) {
  const uint64_t least = MinFillerLength(layout);
  uint64_t done = 0;
  while (done < length) {
    uint64_t take = length - done;
    if (take > kMaxFillerLength) take = length - done - kMaxFillerLength >= least ? kMaxFillerLength : take - least;
    put(done, static_cast<uint32_t>(take));
    done += take;
  }
}

}  // namespace vexodb_cli

#endif

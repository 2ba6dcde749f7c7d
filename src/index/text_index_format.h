// The "TIDX" file form of the text indexes: the 32-byte header and the entries (six key units
// and the record id, little-endian), encoded and checked field by field.
#ifndef VEXODB_INDEX_TEXT_INDEX_FORMAT_H
#define VEXODB_INDEX_TEXT_INDEX_FORMAT_H

#include <cstdint>
#include <cstring>

#include "foundation/coding.h"
#include "index/index_node.h"

namespace vdb {
namespace textfile {

const int kHeaderSize = 32;
const char kMagic[4] = {'T', 'I', 'D', 'X'};
const uint16_t kVersion = 1000;
const int kHeaderSizeOffset = 4;
const int kVersionOffset = 8;
const int kUnitSizeOffset = 10;
const int kCountOffset = 12;
const int kPrefixUnits = 6;

inline void EncodeUnit(char* out, char unit) { *out = unit; }
inline void EncodeUnit(char* out, unsigned short unit) { EncodeFixed16(out, unit); }
inline void DecodeUnit(const char* in, char* unit) { *unit = *in; }
inline void DecodeUnit(const char* in, unsigned short* unit) { *unit = DecodeFixed16(in); }

template <class U>
void EncodeHeader(char* out, uint32_t count) {
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, kMagic, 4);
  EncodeFixed32(out + kHeaderSizeOffset, kHeaderSize);
  EncodeFixed16(out + kVersionOffset, kVersion);
  EncodeFixed16(out + kUnitSizeOffset, sizeof(U));
  EncodeFixed32(out + kCountOffset, count);
}

// Either unit size is accepted: the entries are read with the index's own entry size.
inline bool HeaderIsValid(const char* header) {
  uint16_t unitSize = DecodeFixed16(header + kUnitSizeOffset);
  return std::memcmp(header, kMagic, 4) == 0 && (unitSize == 1 || unitSize == 2) &&
         DecodeFixed32(header + kHeaderSizeOffset) == static_cast<uint32_t>(kHeaderSize) &&
         DecodeFixed16(header + kVersionOffset) >= kVersion;
}

template <class U>
void EncodeEntry(char* out, const TIndexNode<U>& node) {
  for (int i = 0; i < kPrefixUnits; ++i) EncodeUnit(out + i * sizeof(U), node.prefix[i]);
  EncodeFixed32(out + kPrefixUnits * sizeof(U), node.recordId);
}

template <class U>
void DecodeEntry(const char* in, TIndexNode<U>* node) {
  for (int i = 0; i < kPrefixUnits; ++i) {
    U unit;
    DecodeUnit(in + i * sizeof(U), &unit);
    node->prefix[i] = unit;
  }
  node->recordId = DecodeFixed32(in + kPrefixUnits * sizeof(U));
}

}  // namespace textfile
}  // namespace vdb

#endif

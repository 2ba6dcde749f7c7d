// Little-endian encoding of the fixed-width numbers in file headers and records, independent
// of the host's byte order and of struct layout.
#ifndef VEXODB_FOUNDATION_CODING_H
#define VEXODB_FOUNDATION_CODING_H

#include <cstdint>

namespace vdb {

inline void EncodeFixed16(char* out, uint16_t v) {
  out[0] = static_cast<char>(v & 0xFF);
  out[1] = static_cast<char>(v >> 8);
}

inline void EncodeFixed32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline uint16_t DecodeFixed16(const char* in) {
  return static_cast<uint16_t>(static_cast<unsigned char>(in[0]) | static_cast<unsigned char>(in[1]) << 8);
}

inline uint32_t DecodeFixed32(const char* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

}  // namespace vdb

#endif

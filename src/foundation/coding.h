// Little-endian encoding of the fixed-width numbers in file headers and records, independent
// of the host's byte order and of struct layout; and the big-endian reading by which byte
// strings are compared as numbers.
#ifndef VEXODB_FOUNDATION_CODING_H
#define VEXODB_FOUNDATION_CODING_H

#include <cstdint>
#include <cstring>

namespace vdb {

inline void EncodeFixed16(char* out, uint16_t v) {
  out[0] = static_cast<char>(v & 0xFF);
  out[1] = static_cast<char>(v >> 8);
}

inline void EncodeFixed32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// On a little-endian host the bytes are the number already: one load, where the byte-wise
// form is not always merged into one by the compiler.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline uint16_t DecodeFixed16(const char* in) {
  uint16_t v;
  std::memcpy(&v, in, sizeof v);
  return v;
}

inline uint32_t DecodeFixed32(const char* in) {
  uint32_t v;
  std::memcpy(&v, in, sizeof v);
  return v;
}

// Eight bytes as a number whose most significant byte is the first: byte strings then order
// as these numbers do.
inline uint64_t DecodeBigEndian64(const char* in) {
  uint64_t v;
  std::memcpy(&v, in, sizeof v);
  return __builtin_bswap64(v);
}
#else
inline uint64_t DecodeBigEndian64(const char* in) {
  uint64_t v = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  std::memcpy(&v, in, sizeof v);
#else
  for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(in[i]);
#endif
  return v;
}

inline uint16_t DecodeFixed16(const char* in) {
  return static_cast<uint16_t>(static_cast<unsigned char>(in[0]) | static_cast<unsigned char>(in[1]) << 8);
}

inline uint32_t DecodeFixed32(const char* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}
#endif

}  // namespace vdb

#endif

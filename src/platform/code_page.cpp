/*
 * Converts single characters between code page bytes and 16-bit units, with one table indexed
 * directly for bytes and searched backwards for units.
 */
#include "platform/code_page.h"

namespace vdb {
namespace {

// Units of the bytes 0x80 to 0x9F.
const unsigned short kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

unsigned short AnsiToUnit(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

unsigned char UnitToAnsi(unsigned short unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<unsigned char>(unit);
  // The index found gives the byte: 0x2039 sits at index 11, so it returns 0x8B. A unit in no slot
  // falls through to kDefaultChar.
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == unit) return static_cast<unsigned char>(0x80 + i);
  }
  return static_cast<unsigned char>(kDefaultChar);
}

}  // namespace vdb

// The ANSI code page of the original platform, Windows-1252, by our own table: 0x80-0x9F
// carry their Windows-1252 characters, the five unassigned bytes map to the C1 controls of
// the same value and back, every other byte to the unit of the same value. A unit the code
// page cannot hold becomes '?'; there is no best-fit mapping.
#ifndef VEXODB_PLATFORM_CODE_PAGE_H
#define VEXODB_PLATFORM_CODE_PAGE_H

namespace vdb {

const char kDefaultChar = '?';

// The units of the bytes 0x80 to 0x9F, the only bytes that are not their own unit.
extern const unsigned short kHighControlUnits[32];
// UnitToAnsi for the units outside 0x00-0x7F and 0xA0-0xFF.
unsigned char UnitToAnsiBeyondLatin1(unsigned short unit);

// Inline, as texts are converted unit by unit.
inline unsigned short AnsiToUnit(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHighControlUnits[byte - 0x80] : byte;
}

// The byte for a unit, or kDefaultChar when the code page has none.
inline unsigned char UnitToAnsi(unsigned short unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<unsigned char>(unit);
  return UnitToAnsiBeyondLatin1(unit);
}

}  // namespace vdb

#endif

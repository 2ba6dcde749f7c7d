// The ANSI code page of the original platform, Windows-1252, by our own table: 0x80-0x9F
// carry their Windows-1252 characters, the five unassigned bytes map to the C1 controls of
// the same value and back, every other byte to the unit of the same value. A unit the code
// page cannot hold becomes '?'; there is no best-fit mapping.
#ifndef VEXODB_PLATFORM_CODE_PAGE_H
#define VEXODB_PLATFORM_CODE_PAGE_H

namespace vdb {

const char kDefaultChar = '?';

unsigned short AnsiToUnit(unsigned char byte);
// The byte for a unit, or kDefaultChar when the code page has none.
unsigned char UnitToAnsi(unsigned short unit);

}  // namespace vdb

#endif

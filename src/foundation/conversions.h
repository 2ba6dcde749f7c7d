// Conversions between the wide texts that entries hold and the narrow texts of the ANSI code
// page, and the test that decides whether a text needs the wide form on disk.
#ifndef VEXODB_FOUNDATION_CONVERSIONS_H
#define VEXODB_FOUNDATION_CONVERSIONS_H

#include "MyString.h"
#include "foundation/scratch_buffer.h"

namespace vdb {

typedef CMyString<char> NarrowString;
typedef CMyString<unsigned short> WideString;

// Both conversions throw NarrowString::MYSTR_NO_MEMORY when their work buffer cannot be had;
// only the final assignment of NarrowToWide can throw the wide type.
NarrowString WideToNarrow(const WideString& source);
WideString NarrowToWide(const NarrowString& source);
// The same from a zero-terminated wide text (null counts as empty).
NarrowString WideToNarrow(const unsigned short* text);
// The same into a work buffer, zero-terminated, for a text needed only for a moment; false
// when the buffer cannot be had.
bool WideToNarrow(const unsigned short* text, CScratchBuffer<char, 256>* narrow);
// The same for a text whose length (units before the terminator) the caller measured.
bool WideToNarrow(const unsigned short* text, int length, CScratchBuffer<char, 256>* narrow);
// The units that the narrow form of the text reads back as: each unit through the code page and
// back (a unit beyond it becomes '?'), zero-terminated; false when the buffer cannot be had.
bool ThroughCodePage(const unsigned short* text, CScratchBuffer<unsigned short, 256>* units);

// Writes the code page's byte for each of length units into out (no terminator).
void UnitsToAnsi(const unsigned short* units, int length, char* out);

// True when some unit of the text is 256 or more; false for null.
bool HasWideChars(const unsigned short* text);

// Units of a zero-terminated wide text before its terminator; 0 for null.
int WideLength(const unsigned short* text);

}  // namespace vdb

#endif

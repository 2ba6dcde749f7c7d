// Text conversions at the tool's edges. The library keeps every text as 16-bit units; the
// terminal, JSON lines and xmcd files speak UTF-8 (xmcd files sometimes Latin-1). These
// routines are strict on input, so that a bad byte is reported where it is instead of being
// stored, and forgiving on output, so that whatever the library holds can always be printed.
#ifndef VEXODB_TOOL_UTF_H
#define VEXODB_TOOL_UTF_H

#include <cstddef>
#include <string>

namespace vexodb_cli {

// Strict UTF-8 decoding: rejects stray continuation bytes, truncated and overlong sequences,
// encoded surrogates and code points above U+10FFFF. On failure returns false and sets
// *badOffset to the offset of the first byte of the offending sequence.
bool Utf8ToUtf16(const std::string& in, std::u16string* out, size_t* badOffset);

// True when the whole text is valid UTF-8 in the sense of Utf8ToUtf16.
bool IsValidUtf8(const std::string& in);

// UTF-16 to UTF-8. Surrogate pairs are combined; a surrogate without its partner becomes
// U+FFFD, so the result is always valid UTF-8.
std::string Utf16ToUtf8(const std::u16string& in);

// Single-byte text of files that are not UTF-8: ISO-8859-1, except that the range 0x80-0x9F,
// which ISO-8859-1 leaves to control characters nobody types, is read as Windows-1252 (where
// such files really come from): 0x80 is the euro sign, 0x93/0x94 curly quotes, and so on.
std::u16string Latin1ToUtf16(const std::string& in);

// The Windows-1252 byte for one 16-bit unit, as the library's narrow records and narrow index
// keys hold it; '?' for a unit the code page lacks.
unsigned char UnitToCp1252(unsigned short unit);
// The unit a Windows-1252 byte stands for (the five unassigned bytes stand for themselves).
unsigned short Cp1252ToUnit(unsigned char byte);

// Columns a text takes on a terminal: East Asian wide and fullwidth characters count two,
// combining marks and other zero-width characters none, everything else one.
int DisplayWidth(const std::u16string& text);

// The longest start of text that fits into width columns; when text was cut, the last column
// holds an ellipsis.
std::u16string FitToWidth(const std::u16string& text, int width);

}  // namespace vexodb_cli

#endif

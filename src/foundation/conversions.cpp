#include "foundation/conversions.h"

#include <new>

#include "foundation/scratch_buffer.h"
#include "platform/code_page.h"

namespace vdb {
namespace {

// Converts length units of text one by one into a work buffer, zero-terminated, as the
// platform's conversions do; false when the buffer cannot be had. Short texts, the common case,
// are converted on the stack.
template <class To, class From, class Map>
bool ConvertInto(const From* text, int length, Map map, CScratchBuffer<To, 256>* work) {
  if (!work->Reserve(static_cast<size_t>(length) + 1)) return false;
  To* buffer = work->Get();
  for (int i = 0; i < length; ++i) buffer[i] = static_cast<To>(map(text[i]));
  buffer[length] = 0;
  return true;
}

// The same as a string; a work buffer that cannot be had is the narrow string's memory failure.
template <class To, class From, class Map>
CMyString<To> Convert(const From* text, int length, Map map) {
  CScratchBuffer<To, 256> work;
  if (!ConvertInto(text, length, map, &work)) throw NarrowString::MYSTR_NO_MEMORY;
  CMyString<To> result;
  result = work.Get();
  return result;
}

const unsigned short kEmpty[1] = {0};

NarrowString Narrow(const unsigned short* text, int length) {
  return Convert<char>(text, length, [](unsigned short unit) { return UnitToAnsi(unit); });
}

}  // namespace

int WideLength(const unsigned short* text) {
  int length = 0;
  if (text != nullptr) {
    while (text[length] != 0) ++length;
  }
  return length;
}

NarrowString WideToNarrow(const WideString& source) { return Narrow(source.GetString(), source.GetLength()); }

NarrowString WideToNarrow(const unsigned short* text) {
  return Narrow(text != nullptr ? text : kEmpty, WideLength(text));
}

bool WideToNarrow(const unsigned short* text, CScratchBuffer<char, 256>* narrow) {
  return ConvertInto(text != nullptr ? text : kEmpty, WideLength(text), [](unsigned short unit) { return UnitToAnsi(unit); },
                     narrow);
}

bool ThroughCodePage(const unsigned short* text, CScratchBuffer<unsigned short, 256>* units) {
  return ConvertInto(text != nullptr ? text : kEmpty, WideLength(text),
                     [](unsigned short unit) { return AnsiToUnit(UnitToAnsi(unit)); }, units);
}

WideString NarrowToWide(const NarrowString& source) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(source.GetString());
  return Convert<unsigned short>(text, source.GetLength(), [](unsigned char byte) { return AnsiToUnit(byte); });
}

bool HasWideChars(const unsigned short* text) {
  if (text == nullptr) return false;
  for (; *text != 0; ++text) {
    if (*text >= 0x100) return true;
  }
  return false;
}

}  // namespace vdb

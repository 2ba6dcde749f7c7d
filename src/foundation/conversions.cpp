#include "foundation/conversions.h"

#include <new>

#include "foundation/scratch_buffer.h"
#include "platform/code_page.h"

namespace vdb {
namespace {

// Converts length units of text one by one through a work buffer, as the platform's
// conversions do; a work buffer that cannot be had is the narrow string's memory failure.
// Short texts, the common case, are converted on the stack.
template <class To, class From, class Map>
CMyString<To> Convert(const From* text, int length, Map map) {
  CScratchBuffer<To, 256> work;
  if (!work.Reserve(static_cast<size_t>(length) + 1)) throw NarrowString::MYSTR_NO_MEMORY;
  To* buffer = work.Get();
  for (int i = 0; i < length; ++i) buffer[i] = static_cast<To>(map(text[i]));
  buffer[length] = 0;
  CMyString<To> result;
  result = buffer;
  return result;
}

NarrowString Narrow(const unsigned short* text, int length) { return Convert<char>(text, length, UnitToAnsi); }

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
  static const unsigned short empty[1] = {0};
  return Narrow(text != nullptr ? text : empty, WideLength(text));
}

WideString NarrowToWide(const NarrowString& source) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(source.GetString());
  return Convert<unsigned short>(text, source.GetLength(), AnsiToUnit);
}

bool HasWideChars(const unsigned short* text) {
  if (text == nullptr) return false;
  for (; *text != 0; ++text) {
    if (*text >= 0x100) return true;
  }
  return false;
}

}  // namespace vdb

#include "foundation/conversions.h"

#include <new>

#include "platform/code_page.h"

namespace vdb {
namespace {

NarrowString Narrow(const unsigned short* text, int length) {
  char* buffer = new (std::nothrow) char[static_cast<size_t>(length) + 1];
  if (buffer == nullptr) throw NarrowString::MYSTR_NO_MEMORY;
  for (int i = 0; i < length; ++i) buffer[i] = static_cast<char>(UnitToAnsi(text[i]));
  buffer[length] = 0;
  NarrowString result;
  try {
    result = buffer;
  } catch (...) {
    delete[] buffer;
    throw;
  }
  delete[] buffer;
  return result;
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
  static const unsigned short empty[1] = {0};
  return Narrow(text != nullptr ? text : empty, WideLength(text));
}

WideString NarrowToWide(const NarrowString& source) {
  int length = source.GetLength();
  const unsigned char* text = reinterpret_cast<const unsigned char*>(source.GetString());
  unsigned short* buffer = new (std::nothrow) unsigned short[static_cast<size_t>(length) + 1];
  if (buffer == nullptr) throw NarrowString::MYSTR_NO_MEMORY;
  for (int i = 0; i < length; ++i) buffer[i] = AnsiToUnit(text[i]);
  buffer[length] = 0;
  WideString result;
  try {
    result = buffer;
  } catch (...) {
    delete[] buffer;
    throw;
  }
  delete[] buffer;
  return result;
}

bool HasWideChars(const unsigned short* text) {
  if (text == nullptr) return false;
  for (; *text != 0; ++text) {
    if (*text >= 0x100) return true;
  }
  return false;
}

}  // namespace vdb

#include "foundation/conversions.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  CScratchBuffer<char, 256> work;
  if (!work.Reserve(static_cast<size_t>(length) + 1)) throw NarrowString::MYSTR_NO_MEMORY;
  UnitsToAnsi(text, length, work.Get());
  work.Get()[length] = 0;
  NarrowString result;
  result = work.Get();
  return result;
}

}  // namespace

#if defined(__SSE2__)
namespace {

// Whether each of the eight units of group is its own byte (below 0x100, outside 0x80-0x9F).
inline bool AllLatin1Bytes(__m128i group) {
  const __m128i high = _mm_and_si128(group, _mm_set1_epi16(static_cast<short>(0xFF00)));
  const __m128i latin1 = _mm_cmpeq_epi16(high, _mm_setzero_si128());
  const __m128i control = _mm_cmpeq_epi16(_mm_and_si128(group, _mm_set1_epi16(0xE0)), _mm_set1_epi16(0x80));
  return _mm_movemask_epi8(_mm_andnot_si128(control, latin1)) == 0xFFFF;
}

}  // namespace
#endif

void UnitsToAnsi(const unsigned short* units, int length, char* out) {
  int u = 0;
#if defined(__SSE2__)
  // Eight units at a time while they are all their own byte; the last eight of a text of eight
  // or more are taken as one group again where fewer are left (the bytes they overlap come out
  // the same), so that most texts need no unit-by-unit tail; a text of four to seven units is
  // two such groups of four. From the first group with another unit on, unit by unit through
  // the code page.
  for (; u + 8 <= length; u += 8) {
    const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + u));
    if (!AllLatin1Bytes(group)) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + u), _mm_packus_epi16(group, group));
  }
  if (length >= 4 && length < 8) {
    // Four and four, overlapping, the same way.
    const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(units));
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(units + length - 4));
    if (AllLatin1Bytes(head) && AllLatin1Bytes(tail)) {
      const int first = _mm_cvtsi128_si32(_mm_packus_epi16(head, head));
      const int last = _mm_cvtsi128_si32(_mm_packus_epi16(tail, tail));
      std::memcpy(out, &first, 4);
      std::memcpy(out + length - 4, &last, 4);
      u = length;
    }
  } else if (length >= 8 && u < length && u + 8 > length) {
    const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + length - 8));
    if (AllLatin1Bytes(group)) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + length - 8), _mm_packus_epi16(group, group));
      u = length;
    }
  }
#endif
  for (; u < length; ++u) out[u] = static_cast<char>(UnitToAnsi(units[u]));
}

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
  return WideToNarrow(text, WideLength(text), narrow);
}

bool WideToNarrow(const unsigned short* text, int length, CScratchBuffer<char, 256>* narrow) {
  if (!narrow->Reserve(static_cast<size_t>(length) + 1)) return false;
  if (length > 0) UnitsToAnsi(text, length, narrow->Get());
  narrow->Get()[length] = 0;
  return true;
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

/*
 * Converts text between UTF-8, UTF-16 and Windows-1252 and measures it in terminal columns.
 * DecodeUtf8 is the single judge of UTF-8 input, so converting and validating agree on what is
 * valid. NextCodePoint does the same service for UTF-16, feeding both the UTF-8 output and the
 * width functions. Every loop moves by whole code points, so neither a sequence nor a surrogate
 * pair is split.
 */
#include "utf.h"

namespace vexodb_cli {
namespace {

// Units of the Windows-1252 bytes 0x80 to 0x9F; the five unassigned bytes keep their value.
const unsigned short kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The lead byte tells the length and each further byte carries six bits: U+20AC becomes E2 82 AC.
// Surrogates are not checked for here; Utf16ToUtf8 replaces them first.
void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Beyond U+FFFF the value less 0x10000 has 20 bits, ten for each half: U+1F600 leaves 0xF600 and
// gives D83D DE00.
void AppendUtf16(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes the code point at in[*pos]; false for an invalid sequence (*pos unchanged).
bool DecodeUtf8(const std::string& in, size_t* pos, char32_t* cp) {
  const size_t n = in.size();
  const unsigned char b0 = static_cast<unsigned char>(in[*pos]);
  if (b0 < 0x80) {
    *cp = b0;
    *pos += 1;
    return true;
  }
  int extra;
  char32_t value;
  char32_t minimum;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1, value = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2, value = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return false;  // continuation byte, overlong lead (C0, C1) or beyond U+10FFFF
  }
  // With E2 82 alone in the input, 0 + 2 >= 2 stops here, before a byte past the end is read.
  if (*pos + static_cast<size_t>(extra) >= n) return false;  // truncated at the end
  for (int i = 1; i <= extra; ++i) {
    const unsigned char b = static_cast<unsigned char>(in[*pos + static_cast<size_t>(i)]);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  // The lead byte does not rule out every bad value: E0 80 80 gives 0, below the minimum 0x800
  // (overlong), ED A0 80 gives the surrogate U+D800, and F4 90 80 80 gives 0x110000.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *cp = value;
  *pos += static_cast<size_t>(extra) + 1;
  return true;
}

// Code point starting at text[*i] (a lone surrogate stands for itself); advances *i.
char32_t NextCodePoint(const std::u16string& text, size_t* i) {
  char32_t u = text[*i];
  *i += 1;
  // A high surrogate at the very end, or one without a low surrogate behind it, is returned alone
  // and the next unit is left for the next call.
  if (u >= 0xD800 && u <= 0xDBFF && *i < text.size()) {
    char32_t low = text[*i];
    if (low >= 0xDC00 && low <= 0xDFFF) {
      *i += 1;
      return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return u;
}

// Control characters other than zero count as one column, as does everything outside the listed
// ranges.
int CodePointWidth(char32_t cp) {
  if (cp == 0) return 0;
  // Combining marks, zero-width spaces and joiners, variation selectors.
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
      (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) || (cp >= 0x200B && cp <= 0x200F) ||
      (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x2060 || cp == 0xFEFF) {
    return 0;
  }
  // East Asian wide and fullwidth blocks.
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0x33FF) ||
      (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
      (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
      (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

}  // namespace

// Builds the result aside and swaps it in at the end, so *out is unchanged on failure.
bool Utf8ToUtf16(const std::string& in, std::u16string* out, size_t* badOffset) {
  std::u16string result;
  // Enough for any input: one to three bytes give one unit, four bytes give two.
  result.reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    char32_t cp = 0;
    if (!DecodeUtf8(in, &pos, &cp)) {
      // DecodeUtf8 leaves pos alone when it fails, so it still points at the first byte of the bad
      // sequence.
      if (badOffset != nullptr) *badOffset = pos;
      return false;
    }
    AppendUtf16(cp, &result);
  }
  out->swap(result);
  return true;
}

bool IsValidUtf8(const std::string& in) {
  size_t pos = 0;
  char32_t cp = 0;
  while (pos < in.size()) {
    if (!DecodeUtf8(in, &pos, &cp)) return false;
  }
  return true;
}

std::string Utf16ToUtf8(const std::u16string& in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    char32_t cp = NextCodePoint(in, &i);
    // Paired surrogates have been combined by now, so a value in this range has no partner.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    AppendUtf8(cp, &out);
  }
  return out;
}

std::u16string Latin1ToUtf16(const std::string& in) {
  std::u16string out;
  out.reserve(in.size());
  for (char c : in) out.push_back(static_cast<char16_t>(Cp1252ToUnit(static_cast<unsigned char>(c))));
  return out;
}

unsigned short Cp1252ToUnit(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kCp1252High[byte - 0x80];
  return byte;
}

// The inverse of Cp1252ToUnit for every byte. U+201C is entry 19 of the table and gives 0x80 + 19
// = 0x93; U+0080 is in neither range nor table and gives '?'.
unsigned char UnitToCp1252(unsigned short unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<unsigned char>(unit);
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == unit) return static_cast<unsigned char>(0x80 + i);
  }
  return '?';
}

int DisplayWidth(const std::u16string& text) {
  int width = 0;
  size_t i = 0;
  while (i < text.size()) width += CodePointWidth(NextCodePoint(text, &i));
  return width;
}

// Text that fits is returned unchanged. Otherwise one column is kept for the ellipsis: "abcdef" at
// width 4 becomes "abc" and the ellipsis.
std::u16string FitToWidth(const std::u16string& text, int width) {
  if (DisplayWidth(text) <= width) return text;
  if (width <= 0) return std::u16string();
  std::u16string out;
  int used = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    int w = CodePointWidth(NextCodePoint(text, &i));
    // A wide character may leave a column unused: of three two-column characters at width 4 only
    // one stays, since 2 + 2 > 3. Combining marks add 0 and so stay with the last character that
    // fitted.
    if (used + w > width - 1) break;
    out.append(text, start, i - start);
    used += w;
  }
  out.push_back(u'\u2026');
  return out;
}

}  // namespace vexodb_cli

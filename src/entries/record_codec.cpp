#include "entries/record_codec.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/coding.h"
#include "foundation/errors.h"
#include "foundation/scratch_buffer.h"
#include "platform/code_page.h"

namespace vdb {

int ReadRecordHeader(IDiskFile* file, const char* magic, char* header, int headerSize) {
  if (!file->Read(header, static_cast<unsigned int>(headerSize))) return VDB_ERR_READ;
  return CheckRecordHeader(header, magic);
}

int RequireBytesLeft(IDiskFile* file, int64_t count) {
  int position = 0;
  int size = 0;
  if (!file->Tell(&position) || !file->GetSize(&size)) return VDB_ERR_READ;
  if (static_cast<int64_t>(size) - position < count) return VDB_ERR_READ;
  return VDB_OK;
}

namespace {

// One stored text read from a record and decoded into 16-bit units. Short texts need no
// memory of their own; the field then takes the units with one allocation.
class CStoredText {
 public:
  CStoredText() : length_(0) { units_.Get()[0] = 0; }
  CStoredText(const CStoredText&) = delete;
  CStoredText& operator=(const CStoredText&) = delete;

  // The stored form: a count of units with the terminator, then the units (narrow texts in the
  // code page). The text ends at its first zero unit. -5 for a count the file cannot hold.
  int Read(IDiskFile* file, bool wide) {
    char countBytes[4];
    if (!file->Read(countBytes, 4)) return VDB_ERR_READ;
    int32_t count = static_cast<int32_t>(DecodeFixed32(countBytes));
    if (count < 0) return VDB_ERR_READ;
    const int unit = wide ? 2 : 1;
    int code = RequireBytesLeft(file, static_cast<int64_t>(count) * unit);
    if (code != VDB_OK) return code;
    size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(unit);
    CScratchBuffer<char, 2 * kLocalUnits> raw;
    if (!raw.Reserve(bytes)) return VDB_ERR_MEMORY;
    return bytes == 0 || file->Read(raw.Get(), static_cast<unsigned int>(bytes)) ? Decode(raw.Get(), count, wide)
                                                                                : VDB_ERR_READ;
  }

  const unsigned short* Units() const { return units_.Get(); }
  int Length() const { return length_; }

 private:
  static const int kLocalUnits = 128;

  // The units before the first zero. A short text is decoded in one pass into the buffer on
  // the stack; a longer one is measured first, so that the buffer is no larger than the text.
  int Decode(const char* raw, int count, bool wide) {
    size_t room = static_cast<size_t>(count) + 1;
    if (room > kLocalUnits) room = static_cast<size_t>(MeasuredLength(raw, count, wide)) + 1;
    if (!units_.Reserve(room)) return VDB_ERR_MEMORY;
    unsigned short* units = units_.Get();
    int length = 0;
    if (wide) {
      for (; length < count; ++length) {
        unsigned short unit = DecodeFixed16(raw + 2 * length);
        if (unit == 0) break;
        units[length] = unit;
      }
    } else {
      // Most bytes are their own unit; only 0x80-0x9F need the code page's table.
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(raw);
      bool mapped = false;
      for (; length < count && bytes[length] != 0; ++length) {
        units[length] = bytes[length];
        mapped |= static_cast<unsigned char>(bytes[length] - 0x80) < 0x20;
      }
      if (mapped) {
        for (int i = 0; i < length; ++i) units[i] = AnsiToUnit(bytes[i]);
      }
    }
    units[length] = 0;
    length_ = length;
    return VDB_OK;
  }

  static int MeasuredLength(const char* raw, int count, bool wide) {
    if (wide) {
      int length = 0;
      while (length < count && DecodeFixed16(raw + 2 * length) != 0) ++length;
      return length;
    }
    const void* zero = std::memchr(raw, 0, static_cast<size_t>(count));
    return zero != nullptr ? static_cast<int>(static_cast<const char*>(zero) - raw) : count;
  }

  CScratchBuffer<unsigned short, kLocalUnits> units_;
  int length_;
};

}  // namespace

int ReadRecordTexts(IDiskFile* file, WideString* const fields[], int count, bool wide) {
  if (count > kMaxRecordTexts) return VDB_ERR_ARGUMENT;
  CStoredText stored[kMaxRecordTexts];
  for (int i = 0; i < count; ++i) {
    int code = stored[i].Read(file, wide);
    if (code != VDB_OK) return code;
  }
  // Only once every text was read do the fields change.
  for (int i = 0; i < count; ++i) {
    if (stored[i].Length() == 0) {
      fields[i]->Clear();
    } else {
      *fields[i] = stored[i].Units();
    }
  }
  return VDB_OK;
}

namespace {

// Checks the header of the record at the file's position and moves to its first text, giving
// the flavour. Unless the record is wide and skipWide is set, it then tries to view the title
// and the artist in one piece, where the record's length field says the texts lie: *viewed
// tells whether texts holds them; otherwise the file stands at the first text for a read text
// by text.
int SeekRecordTexts(CRecordCursor* cursor, const char* magic, int headerSize, int idCountOffset, bool skipWide,
                    bool* wide, bool* viewed, CStoredTexts* texts) {
  IDiskFile* file = cursor->File();
  *viewed = false;
  int position = 0;
  if (!file->Tell(&position)) return VDB_ERR_READ;
  const char* header = nullptr;
  int code = cursor->Take(static_cast<unsigned int>(headerSize), &header);
  if (code != VDB_OK) return code;
  code = CheckRecordHeader(header, magic);
  if (code != VDB_OK) return code;
  const int64_t skip = idCountOffset >= 0 ? 4 * static_cast<int64_t>(DecodeFixed16(header + idCountOffset)) : 0;
  const int64_t rest = static_cast<int64_t>(DecodeFixed32(header + kRecordLengthOffset)) - headerSize - skip;
  *wide = (DecodeFixed32(header + kRecordFlagsOffset) & ENTRY_FLAG_WIDE) != 0;
  const int textStart = static_cast<int>(position + headerSize + skip);
  if (idCountOffset >= 0 && !file->Seek(textStart)) return VDB_ERR_READ;
  if (*wide && skipWide) return VDB_OK;
  int64_t left = cursor->BytesLeft();
  if (left >= 0 && rest >= 8 && rest <= left) {
    const char* bytes = nullptr;
    code = cursor->Take(static_cast<unsigned int>(rest), &bytes);
    if (code != VDB_OK) return code;
    if (MeasureStoredTexts(bytes, rest, 2, *wide, texts)) {
      *viewed = true;
      return VDB_OK;
    }
    if (!file->Seek(textStart)) return VDB_ERR_READ;
  }
  return VDB_OK;
}

// One narrow stored text as its bytes into raw; *length counts those before the first zero.
int ReadNarrowText(IDiskFile* file, CScratchBuffer<char, 256>* raw, size_t* length) {
  char countBytes[4];
  if (!file->Read(countBytes, 4)) return VDB_ERR_READ;
  int32_t count = static_cast<int32_t>(DecodeFixed32(countBytes));
  if (count < 0) return VDB_ERR_READ;
  int code = RequireBytesLeft(file, count);
  if (code != VDB_OK) return code;
  if (!raw->Reserve(static_cast<size_t>(count))) return VDB_ERR_MEMORY;
  if (count > 0 && !file->Read(raw->Get(), static_cast<unsigned int>(count))) return VDB_ERR_READ;
  const void* zero = count > 0 ? std::memchr(raw->Get(), 0, static_cast<size_t>(count)) : nullptr;
  *length = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - raw->Get()) : static_cast<size_t>(count);
  return VDB_OK;
}

// A stored text's units into a field.
int AssignStoredText(const CStoredTexts& texts, int i, bool wide, WideString* field) {
  if (texts.lengths[i] == 0) {
    field->Clear();
    return VDB_OK;
  }
  CScratchBuffer<unsigned short, 256> units;
  if (!units.Reserve(static_cast<size_t>(texts.lengths[i]) + 1)) return VDB_ERR_MEMORY;
  DecodeStoredText(texts, i, wide, units.Get());
  units.Get()[texts.lengths[i]] = 0;
  *field = units.Get();
  return VDB_OK;
}

}  // namespace

int ReadRecordKeys(IDiskFile* file, const char* magic, int headerSize, int idCountOffset, WideString* title,
                   WideString* artist) {
  CRecordCursor cursor(file);
  bool wide = false, viewed = false;
  CStoredTexts texts;
  int code = SeekRecordTexts(&cursor, magic, headerSize, idCountOffset, false, &wide, &viewed, &texts);
  if (code != VDB_OK) return code;
  if (!viewed) {
    WideString* const fields[2] = {title, artist};
    return ReadRecordTexts(file, fields, 2, wide);
  }
  return CatchToCode([&] {
    Check(AssignStoredText(texts, 0, wide, title));
    return AssignStoredText(texts, 1, wide, artist);
  });
}

int ReadNarrowRecordLabel(IDiskFile* file, const char* magic, int headerSize, int idCountOffset, int mode, int keyOnly,
                          NarrowString* label, bool* wide) {
  CRecordCursor cursor(file);
  bool viewed = false;
  CStoredTexts texts;
  int code = SeekRecordTexts(&cursor, magic, headerSize, idCountOffset, true, wide, &viewed, &texts);
  if (code != VDB_OK || *wide) return code;
  CScratchBuffer<char, 256> title, artist;
  const char* titleBytes = nullptr;
  const char* artistBytes = nullptr;
  size_t titleLength = 0, artistLength = 0;
  if (viewed) {
    titleBytes = texts.at[0];
    artistBytes = texts.at[1];
    titleLength = static_cast<size_t>(texts.lengths[0]);
    artistLength = static_cast<size_t>(texts.lengths[1]);
  } else {
    code = ReadNarrowText(file, &title, &titleLength);
    if (code == VDB_OK) code = ReadNarrowText(file, &artist, &artistLength);
    if (code != VDB_OK) return code;
    titleBytes = title.Get();
    artistBytes = artist.Get();
  }
  const char* key = mode == 1 ? titleBytes : artistBytes;
  const char* other = mode == 1 ? artistBytes : titleBytes;
  size_t keyLength = mode == 1 ? titleLength : artistLength;
  size_t otherLength = keyOnly ? 0 : (mode == 1 ? artistLength : titleLength);
  CScratchBuffer<char, 256> text;
  if (!text.Reserve(keyLength + otherLength + 3)) return VDB_ERR_MEMORY;
  char* out = text.Get();
  std::memcpy(out, key, keyLength);
  size_t length = keyLength;
  if (!keyOnly) {
    out[length++] = 0x20;
    out[length++] = 0x20;
    std::memcpy(out + length, other, otherLength);
    length += otherLength;
  }
  out[length] = 0;
  *label = out;
  return VDB_OK;
}

int CRecordCursor::Take(unsigned int count, const char** bytes) {
  if (disk_ != nullptr) {
    int viewed = disk_->ReadView(count, bytes);
    if (viewed >= 0) return viewed == 1 ? VDB_OK : VDB_ERR_READ;
  }
  if (!spare_.Reserve(count)) return VDB_ERR_MEMORY;
  if (!file_->Read(spare_.Get(), count)) return VDB_ERR_READ;
  *bytes = spare_.Get();
  return VDB_OK;
}

namespace {

// Where count stored texts lie at the start of bytes [0, size), by their counts: false unless
// all of them lie there.
bool WalkStoredTexts(const char* bytes, int64_t size, int count, bool wide, CStoredTexts* texts) {
  const int64_t unit = wide ? 2 : 1;
  int64_t at = 0;
  for (int i = 0; i < count && i < kMaxRecordTexts; ++i) {
    if (size - at < 4) return false;
    int32_t units = static_cast<int32_t>(DecodeFixed32(bytes + at));
    at += 4;
    if (units < 0 || size - at < unit * units) return false;
    texts->at[i] = bytes + at;
    texts->units[i] = units;
    texts->lengths[i] = units > 0 ? units - 1 : 0;  // what the count promises
    at += unit * units;
  }
  texts->bytes = at;
  texts->end = bytes + size;
  return true;
}

}  // namespace

bool MeasureStoredTexts(const char* bytes, int64_t size, int count, bool wide, CStoredTexts* texts) {
  if (!WalkStoredTexts(bytes, size, count, wide, texts)) return false;
  for (int i = 0; i < count && i < kMaxRecordTexts; ++i) {
    const char* raw = texts->at[i];
    const int32_t units = texts->units[i];
    int64_t length = 0;
    if (wide) {
      while (length < units && (raw[2 * length] != 0 || raw[2 * length + 1] != 0)) ++length;
    } else {
      while (length < units && raw[length] != 0) ++length;  // texts are short: no call for it
    }
    texts->lengths[i] = length;
  }
  return true;
}

void DecodeStoredText(const CStoredTexts& texts, int i, bool wide, unsigned short* out) {
  const char* raw = texts.at[i];
  const int64_t length = texts.lengths[i];
  if (wide) {
    for (int64_t u = 0; u < length; ++u) out[u] = DecodeFixed16(raw + 2 * u);
    return;
  }
  // Most bytes are their own unit; only 0x80-0x9F need the code page's table.
  const unsigned char* in = reinterpret_cast<const unsigned char*>(raw);
  for (int64_t u = 0; u < length; ++u) {
    unsigned char byte = in[u];
    out[u] = static_cast<unsigned char>(byte - 0x80) < 0x20 ? AnsiToUnit(byte) : byte;
  }
}

bool SplitStoredTexts(const char* bytes, int64_t size, int count, bool wide, CStoredTexts* texts) {
  return WalkStoredTexts(bytes, size, count, wide, texts) && texts->bytes == size;
}

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Widens count bytes (8 or more) eight at a time, the last eight overlapping those before, into
// units at out; where the host keeps its units little-endian, two stores of 8 bytes give them.
// *zero and *control become nonzero when a byte is zero or in 0x80-0x9F.
void WidenBytes(const unsigned char* in, int64_t count, unsigned short* out, uint64_t* zero, uint64_t* control) {
  const uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  for (int64_t u = 0;; u += 8) {
    if (u + 8 > count) u = count - 8;
    uint64_t v;
    std::memcpy(&v, in + u, 8);
    *zero |= (v - ones) & ~v & highs;
    const uint64_t w = (v & 0xE0E0E0E0E0E0E0E0ULL) ^ highs;
    *control |= (w - ones) & ~w & highs;
    uint64_t low = v & 0xFFFFFFFFULL, high = v >> 32;
    low = (low | low << 16) & 0x0000FFFF0000FFFFULL;
    low = (low | low << 8) & 0x00FF00FF00FF00FFULL;
    high = (high | high << 16) & 0x0000FFFF0000FFFFULL;
    high = (high | high << 8) & 0x00FF00FF00FF00FFULL;
    std::memcpy(out + u, &low, 8);
    std::memcpy(out + u + 4, &high, 8);
    if (u + 8 == count) return;
  }
}
const int64_t kWideningFrom = 8;
#else
void WidenBytes(const unsigned char*, int64_t, unsigned short*, uint64_t*, uint64_t*) {}
const int64_t kWideningFrom = INT64_MAX;  // byte by byte everywhere
#endif

}  // namespace

bool DecodeSplitTexts(const CStoredTexts& texts, int count, bool wide, unsigned short* block) {
  const int n = count < kMaxRecordTexts ? count : kMaxRecordTexts;
  if (block == nullptr) {
    // No block: every text is empty, stored as nothing or as its terminator alone.
    for (int i = 0; i < n; ++i) {
      if (texts.units[i] > 1) return false;
      if (texts.units[i] == 1 && (texts.at[i][0] != 0 || (wide && texts.at[i][1] != 0))) return false;
    }
    return true;
  }
  // The units before each terminator are copied without a branch on them; whether one was
  // zero (or, narrow, needs the code page's table) is looked at once all texts are done.
  unsigned short* out = block;
  uint64_t zero = 0, control = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t units = texts.units[i];
    if (units == 0) {
      *out++ = 0;  // stored without even a terminator; the block has its place
      continue;
    }
    const int64_t length = units - 1;
    if (wide) {
      const char* raw = texts.at[i];
      if (raw[2 * length] != 0 || raw[2 * length + 1] != 0) return false;
      for (int64_t u = 0; u < length; ++u) {
        unsigned short value = DecodeFixed16(raw + 2 * u);
        zero |= value == 0;
        out[u] = value;
      }
    } else {
      const unsigned char* in = reinterpret_cast<const unsigned char*>(texts.at[i]);
      if (in[length] != 0) return false;
#if defined(__SSE2__)
      // A text of fewer than 16 bytes whose 16 bytes can be read: one load, two stores of its
      // units and what follows (into the block's slack at most), and the zeros and the bytes
      // 0x80-0x9F among the text and its terminator read off two masks.
      if (length < 16 && texts.end - texts.at[i] >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const unsigned int mine = (2u << length) - 1;
        const unsigned int zeros =
            static_cast<unsigned int>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) & mine;
        zero |= zeros != (1u << length);
        const __m128i top = _mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xE0)));
        control |= static_cast<unsigned int>(_mm_movemask_epi8(_mm_cmpeq_epi8(top, _mm_set1_epi8(static_cast<char>(0x80))))) &
                   mine;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
        out += units;
        continue;
      }
#endif
      if (length >= kWideningFrom) {
        WidenBytes(in, length, out, &zero, &control);
      } else {
        for (int64_t u = 0; u < length; ++u) {
          unsigned char byte = in[u];
          zero |= byte == 0;
          control |= static_cast<unsigned char>(byte - 0x80) < 0x20;
          out[u] = byte;
        }
      }
    }
    out[length] = 0;
    out += units;
  }
  if (zero != 0) return false;
  // Most bytes are their own unit; only 0x80-0x9F need the code page's table.
  if (control != 0) {
    for (unsigned short* unit = block; unit < out; ++unit) {
      if (static_cast<unsigned short>(*unit - 0x80) < 0x20) *unit = AnsiToUnit(static_cast<unsigned char>(*unit));
    }
  }
  return true;
}

CRecordImage::CRecordImage(const unsigned short* const texts[], const int lengths[], int count, bool wide)
    : count_(count < kMaxRecordTexts ? count : kMaxRecordTexts), isWide_(wide), bytes_(nullptr), size_(0) {
  for (int i = 0; i < count_; ++i) {
    texts_[i] = texts[i];
    lengths_[i] = lengths[i];
  }
}

char* CRecordImage::Build(const char* magic, int64_t fixedBytes) {
  const int64_t unit = isWide_ ? 2 : 1;
  int64_t total = fixedBytes;
  for (int i = 0; i < count_; ++i) total += 4 + unit * (static_cast<int64_t>(lengths_[i]) + 1);
  if (total > 0x7FFFFFFF) throw VDB_ERR_WRITE;  // no data file can hold it
  bytes_ = nullptr;
  size_ = 0;
  if (!buffer_.Reserve(static_cast<size_t>(total))) throw VDB_ERR_MEMORY;
  bytes_ = buffer_.Get();
  size_ = static_cast<int>(total);
  std::memset(bytes_, 0, static_cast<size_t>(total));

  std::memcpy(bytes_, magic, 4);
  EncodeFixed32(bytes_ + kRecordLengthOffset, static_cast<uint32_t>(size_));
  EncodeFixed16(bytes_ + kRecordVersionOffset, kRecordVersion);

  // Each text: its unit count with the terminator, then the units (narrow ones as the code
  // page's bytes); the terminator is already zero in the cleared buffer.
  char* out = bytes_ + fixedBytes;
  for (int i = 0; i < count_; ++i) {
    int length = lengths_[i];
    const unsigned short* text = texts_[i];
    EncodeFixed32(out, static_cast<uint32_t>(length) + 1);
    out += 4;
    if (isWide_) {
      for (int u = 0; u < length; ++u, out += 2) EncodeFixed16(out, text[u]);
      out += 2;
    } else {
      UnitsToAnsi(text, length, out);
      out += length + 1;
    }
  }
  return bytes_;
}

int CRecordImage::WriteTo(IDiskFile* file) const {
  if (bytes_ == nullptr) return VDB_ERR_WRITE;
  return file->Write(bytes_, static_cast<unsigned int>(size_)) ? VDB_OK : VDB_ERR_WRITE;
}

}  // namespace vdb

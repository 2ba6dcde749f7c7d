#include "entries/record_peek.h"

#include <climits>
#include <cstring>

#include "IEntry.h"
#include "VdbErr.h"
#include "entries/record_codec.h"
#include "foundation/coding.h"

namespace vdb {

namespace {

// Views count bytes at position: 1, 0 when the file cannot give them, -1 when not in place.
int ViewAt(CDiskFile* file, int64_t position, int64_t count, const char** bytes) {
  if (position > INT_MAX || !file->Seek(static_cast<int>(position)) || count > file->BytesLeft()) return 0;
  return file->ReadView(static_cast<unsigned int>(count), bytes);
}

// The byte count of the stored text whose count of units lies at position: 1 with *bytes
// (its count field included), 0 when the count is negative or the text runs past the end.
int MeasureAt(CDiskFile* file, int64_t position, int64_t unit, int64_t* bytes) {
  const char* field = nullptr;
  int viewed = ViewAt(file, position, 4, &field);
  if (viewed != 1) return viewed;
  int32_t count = static_cast<int32_t>(DecodeFixed32(field));
  if (count < 0 || unit * count > file->BytesLeft()) return 0;
  *bytes = 4 + unit * count;
  return 1;
}

// The stored text at the start of bytes[0, size): false unless it lies there whole. *text
// gets its units and their number before the first zero.
bool TextAt(const char* bytes, int64_t size, bool wide, CStoredKey* text, int64_t* stored) {
  if (size < 4) return false;
  int32_t count = static_cast<int32_t>(DecodeFixed32(bytes));
  const int64_t unit = wide ? 2 : 1;
  if (count < 0 || size - 4 < unit * count) return false;
  const char* units = bytes + 4;
  int64_t length = 0;
  if (wide) {
    while (length < count && (units[2 * length] != 0 || units[2 * length + 1] != 0)) ++length;
  } else {
    const void* zero = std::memchr(units, 0, static_cast<size_t>(count));
    length = zero != nullptr ? static_cast<const char*>(zero) - units : count;
  }
  text->units = units;
  text->length = length;
  text->wide = wide;
  *stored = 4 + unit * count;
  return true;
}

// Whether the stored text at the start of bytes[0, size) lies there whole, without reading
// its units.
bool FitsAt(const char* bytes, int64_t size, bool wide) {
  if (size < 4) return false;
  int32_t count = static_cast<int32_t>(DecodeFixed32(bytes));
  return count >= 0 && size - 4 >= (wide ? 2 : 1) * static_cast<int64_t>(count);
}

// The title and, unless artist is null, the artist at the start of bytes[0, size); the artist
// must lie there in either case.
bool KeysAt(const char* bytes, int64_t size, bool wide, CStoredKey* title, CStoredKey* artist) {
  int64_t titleBytes = 0, artistBytes = 0;
  if (!TextAt(bytes, size, wide, title, &titleBytes)) return false;
  if (artist == nullptr) return FitsAt(bytes + titleBytes, size - titleBytes, wide);
  return TextAt(bytes + titleBytes, size - titleBytes, wide, artist, &artistBytes);
}

}  // namespace

int PeekRecordKeys(CDiskFile* file, const char* magic, int headerSize, int idCountOffset, int id, CStoredKey* title,
                   CStoredKey* artist) {
  if (file == nullptr || title == nullptr || !file->Seek(id)) return 0;
  const char* header = nullptr;
  int viewed = file->ReadView(static_cast<unsigned int>(headerSize), &header);
  if (viewed != 1) return viewed;
  if (CheckRecordHeader(header, magic) != VDB_OK) return 0;
  const bool wide = (DecodeFixed32(header + kRecordFlagsOffset) & ENTRY_FLAG_WIDE) != 0;
  const int64_t unit = wide ? 2 : 1;
  // The texts follow the header and the ids it lists. The label operations read the artist
  // too, also for the title alone: it must lie in the file.
  const int64_t skip = idCountOffset >= 0 ? 4 * static_cast<int64_t>(DecodeFixed16(header + idCountOffset)) : 0;
  const int64_t start = static_cast<int64_t>(id) + headerSize + skip;
  const int64_t rest = static_cast<int64_t>(DecodeFixed32(header + kRecordLengthOffset)) - headerSize - skip;
  const char* bytes = nullptr;
  int64_t viewedBytes = rest;
  // Where the length field tells the truth, the two texts are viewed in one piece.
  bool found = false;
  if (rest >= 8 && start <= INT_MAX && file->Seek(static_cast<int>(start)) && rest <= file->BytesLeft()) {
    viewed = file->ReadView(static_cast<unsigned int>(rest), &bytes);
    if (viewed == 0) return 0;
    found = viewed == 1 && KeysAt(bytes, rest, wide, title, artist);
  }
  if (!found) {
    // Otherwise the texts are measured one after the other, as a text-by-text read finds them.
    int64_t titleBytes = 0, artistBytes = 0;
    viewed = MeasureAt(file, start, unit, &titleBytes);
    if (viewed == 1) viewed = MeasureAt(file, start + titleBytes, unit, &artistBytes);
    if (viewed != 1) return viewed;
    viewedBytes = titleBytes + artistBytes;
    viewed = ViewAt(file, start, viewedBytes, &bytes);
    if (viewed != 1) return viewed;
    if (!KeysAt(bytes, viewedBytes, wide, title, artist)) return 0;
  }
  title->record = header;
  title->end = bytes + viewedBytes;
  if (artist != nullptr) {
    artist->record = header;
    artist->end = title->end;
  }
  return 1;
}

}  // namespace vdb

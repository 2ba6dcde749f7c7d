/*
 * Parses disc and track records straight from the bytes of a data file. ParseRecord fetches the
 * fixed header, then the track ids of a disc, then the texts, each through the reader's single
 * window, and tells a complete record from one cut off by the end of the file and from damage.
 * ResyncAfter and RecordStartNear find the way back to a record by searching for its magic and
 * parsing what they hit. Since each fetch may move or reallocate the window, values are copied out
 * of it before the next fetch.
 */
#include "stored_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utf.h"

namespace vexodb_cli {

// The record header sizes follow from the last fixed field, which ParseRecord reads at offset 40:
// the 2-byte track id count of a disc ends at 42, the 4-byte disc id of a track at 44.
const TableLayout kDiscLayout = {"disc", "VECDB.DAT", "VCDB", 2062, 10, "CDEN", 42, 4, "CDBIDXL.DAT", "CA", "CT", true};
const TableLayout kTrackLayout = {"track", "VETRKDB.DAT", "VTDB", 2064, 12, "TIEN", 44, 5, "TDBIDXL.DAT", "SA", "ST", false};

namespace {

const size_t kWindow = 1 << 20;

}  // namespace

DataFileReader::~DataFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

// The size is taken once here and every later bounds check relies on it, so growth of the file
// afterwards goes unnoticed. On failure the descriptor, if any, is left to the destructor.
bool DataFileReader::Open(const std::string& path, std::string* why) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

const unsigned char* DataFileReader::Refill(uint64_t pos, size_t n) {
  // Compared by subtraction, so that a huge n cannot overflow pos + n and pass the test.
  if (pos > size_ || n > size_ - pos) return nullptr;
  // Reads at least a full window where the file allows, so that the following small fetches need
  // no system call. With 1,500,000 bytes in the file and pos at 1,000,000, want drops from
  // 1,048,576 to 500,000.
  size_t want = n > kWindow ? n : kWindow;
  if (want > size_ - pos) want = static_cast<size_t>(size_ - pos);
  if (window_.size() < want) window_.resize(want);
  size_t got = 0;
  while (got < want) {
    ssize_t r = ::pread(fd_, window_.data() + got, want - got, static_cast<off_t>(pos + got));
    // A read may be interrupted or return fewer bytes than asked for; the loop goes on until the
    // window is full.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // The buffer may already be partly overwritten, so the old window is declared empty;
      // otherwise Fetch would serve mixed bytes from it.
      windowLength_ = 0;
      return nullptr;
    }
    got += static_cast<size_t>(r);
  }
  windowStart_ = pos;
  windowLength_ = got;
  return window_.data();
}

// Searches window by window. A read error also ends the search with size(), just like a magic that
// is not found.
uint64_t DataFileReader::FindMagic(uint64_t pos, const char* magic) {
  while (pos + 4 <= size_) {
    size_t n = size_ - pos < kWindow ? static_cast<size_t>(size_ - pos) : kWindow;
    const unsigned char* b = Fetch(pos, n);
    if (b == nullptr) return size_;
    const void* hit = ::memmem(b, n, magic, 4);
    if (hit != nullptr) return pos + static_cast<uint64_t>(static_cast<const unsigned char*>(hit) - b);
    if (n < 4) break;
    // Successive windows overlap by three bytes, so a magic lying across the border is still found
    // whole in the next one.
    pos += n - 3;
  }
  return size_;
}

namespace {

enum class TextRead { kOk, kPastEnd, kBad };

// The unit of every Windows-1252 byte, looked up once.
struct Cp1252Table {
  char16_t unit[256];
  Cp1252Table() {
    for (int byte = 0; byte < 256; ++byte) unit[byte] = static_cast<char16_t>(Cp1252ToUnit(static_cast<unsigned char>(byte)));
  }
};

// One stored text at *pos: a 4-byte count of units including the terminator, then the units.
// With text null (narrow form only) the text is checked but not kept.
TextRead ReadText(DataFileReader* file, uint64_t* pos, bool wide, std::u16string* text, std::string* why) {
  // *pos moves only when the text is good. A narrow "Abc" has count 4 and advances it by 4 + 4 = 8
  // bytes, a wide one by 4 + 8 = 12.
  const unsigned char* c = file->Fetch(*pos, 4);
  if (c == nullptr) return TextRead::kPastEnd;
  const uint32_t n = Fixed32(c);
  const uint64_t unit = wide ? 2 : 1;
  if (n == 0) {
    *why = "text count 0";
    return TextRead::kBad;
  }
  // Computed in 64 bits, so a damaged count near the 32-bit limit cannot wrap round to a small
  // size.
  const uint64_t bytes = n * unit;
  if (bytes > file->size() - *pos - 4) return TextRead::kPastEnd;  // also keeps the size in a size_t
  const unsigned char* b = file->Fetch(*pos + 4, static_cast<size_t>(bytes));
  if (b == nullptr) return TextRead::kPastEnd;
  if (text == nullptr) {
    // Checked only: no zero byte before the terminator, which is one.
    if (std::memchr(b, 0, n - 1) != nullptr) {
      *why = "zero unit inside a text";
      return TextRead::kBad;
    }
    if (b[n - 1] != 0) {
      *why = "text not zero-terminated";
      return TextRead::kBad;
    }
    *pos += 4 + bytes;
    return TextRead::kOk;
  }
  // Sized once and filled in place: a scan reads tens of millions of texts.
  text->resize(n - 1);
  char16_t* out = &(*text)[0];
  unsigned zero = 1;
  if (wide) {
    for (uint32_t i = 0; i + 1 < n; ++i) {
      const unsigned short u = static_cast<unsigned short>(Fixed16(b + 2 * i));
      // Zero units are gathered in a flag and judged after the loop, which keeps the loop free of
      // early exits.
      zero &= u != 0;
      out[i] = static_cast<char16_t>(u);
    }
  } else {
    // Plain ASCII, most texts, is widened without the table, which the compiler vectorises.
    unsigned high = 0;
    // The OR of all bytes reaches 0x80 exactly when at least one byte does, so one comparison
    // decides for the whole text.
    for (uint32_t i = 0; i + 1 < n; ++i) high |= b[i];
    if (high < 0x80) {
      for (uint32_t i = 0; i + 1 < n; ++i) out[i] = static_cast<char16_t>(b[i]);
      zero = n < 2 || std::memchr(b, 0, n - 1) == nullptr;
    } else {
      static const Cp1252Table table;
      for (uint32_t i = 0; i + 1 < n; ++i) {
        zero &= b[i] != 0;
        out[i] = table.unit[b[i]];
      }
    }
  }
  if (!zero) {
    *why = "zero unit inside a text";
    return TextRead::kBad;
  }
  if ((wide ? Fixed16(b + 2 * (n - 1)) : b[n - 1]) != 0) {
    *why = "text not zero-terminated";
    return TextRead::kBad;
  }
  *pos += 4 + bytes;
  return TextRead::kOk;
}

}  // namespace

// r may be reused from record to record. Unless the result is kRecord, its contents are partial
// and length is not set.
RecordState ParseRecord(DataFileReader* file, const TableLayout& layout, uint64_t pos, StoredRecord* r,
                        std::string* why, int keptTexts) {
  // pos must not lie beyond the file's size, or this subtraction wraps. A rest shorter than a
  // header counts as torn whatever it holds.
  const uint64_t left = file->size() - pos;
  if (left < layout.recordHeaderSize) return RecordState::kTorn;
  const unsigned char* h = file->Fetch(pos, layout.recordHeaderSize);
  if (h == nullptr) {
    *why = "cannot be read";
    return RecordState::kDamaged;
  }
  if (std::memcmp(h, layout.recordMagic, 4) != 0) {
    *why = "no record starts here";
    return RecordState::kDamaged;
  }
  r->id = static_cast<uint32_t>(pos);
  r->sizeField = Fixed32(h + 4);
  r->version = Fixed16(h + 8);
  if (r->version < 1000) {
    *why = "version " + std::to_string(r->version) + " below 1000";
    return RecordState::kDamaged;
  }
  r->reservedZero = true;
  for (int i = 10; i < 18; ++i) r->reservedZero = r->reservedZero && h[i] == 0;
  r->numbers = RecordNumbers();
  r->numbers.flags = static_cast<int>(Fixed32(h + kRecordFlagsAt));
  r->wide = (r->numbers.flags & 1) != 0;
  r->trackIds.clear();
  size_t shortAt = 0, codeAt = 0;
  if (layout.hashes) {
    r->hashKey = Fixed32(h + 22);
    r->numbers.value1 = static_cast<int32_t>(Fixed32(h + 26));
    r->numbers.value2 = static_cast<int32_t>(Fixed32(h + 30));
    shortAt = 34, codeAt = 36;
  } else {
    r->numbers.value1 = static_cast<int32_t>(Fixed32(h + 22));
    r->numbers.value2 = static_cast<int32_t>(Fixed32(h + 26));
    r->numbers.value3 = static_cast<int32_t>(Fixed32(h + 36));
    r->cdId = static_cast<int32_t>(Fixed32(h + 40));
    shortAt = 30, codeAt = 32;
  }
  r->numbers.shortValue = static_cast<short>(Fixed16(h + shortAt));
  r->numbers.code = static_cast<int32_t>(Fixed32(h + codeAt));
  // Decides what running out of file means. With 100 bytes left, a size field of 120 shows that
  // the record was cut off (torn); a size field of 80 claims that it fits, so a count inside it
  // must be wrong (damaged).
  const bool sizeReachesEnd = r->sizeField > left;
  uint64_t p = pos + layout.recordHeaderSize;
  if (layout.hashes) {
    const size_t n = Fixed16(h + 40);
    const unsigned char* ids = file->Fetch(p, 4 * n);
    if (ids == nullptr) {
      if (sizeReachesEnd) return RecordState::kTorn;
      *why = std::to_string(n) + " track ids do not fit the file";
      return RecordState::kDamaged;
    }
    r->trackIds.resize(n);
    for (size_t i = 0; i < n; ++i) r->trackIds[i] = Fixed32(ids + 4 * i);
    p += 4 * n;
  }
  for (int i = 0; i < layout.texts; ++i) {
    const bool kept = i < keptTexts || r->wide;
    // Emptied because a reused r could still hold this text from an earlier record.
    if (!kept) r->text[i].clear();
    TextRead t = ReadText(file, &p, r->wide, kept ? &r->text[i] : nullptr, why);
    if (t == TextRead::kPastEnd) {
      if (sizeReachesEnd) return RecordState::kTorn;
      *why = "text " + std::to_string(i + 1) + " runs past the end of the file";
      return RecordState::kDamaged;
    }
    if (t == TextRead::kBad) {
      *why = "text " + std::to_string(i + 1) + " damaged (" + *why + ")";
      return RecordState::kDamaged;
    }
  }
  r->length = static_cast<uint32_t>(p - pos);
  return RecordState::kRecord;
}

uint64_t ResyncAfter(DataFileReader* file, const TableLayout& layout, uint64_t pos) {
  StoredRecord r;
  std::string why;
  const unsigned char* h = file->Fetch(pos, layout.recordHeaderSize);
  if (h != nullptr && std::memcmp(h, layout.recordMagic, 4) == 0) {
    const uint64_t size = Fixed32(h + 4);
    const uint64_t next = pos + size;
    // A size smaller than the header would lead back into the same record, or to pos itself when
    // it is 0, so it is not followed.
    if (size >= layout.recordHeaderSize && next <= file->size()) {
      if (next == file->size()) return next;
      if (ParseRecord(file, layout, next, &r, &why) == RecordState::kRecord) return next;
    }
  }
  for (uint64_t at = file->FindMagic(pos + 1, layout.recordMagic); at < file->size();
       at = file->FindMagic(at + 1, layout.recordMagic)) {
    // The magic can also occur by chance inside other data, so a hit counts only if it parses and
    // its size field equals the parsed length.
    if (ParseRecord(file, layout, at, &r, &why) == RecordState::kRecord && r.sizeField == r.length) return at;
  }
  return file->size();
}

uint64_t RecordStartNear(DataFileReader* file, const TableLayout& layout, uint64_t pos) {
  const uint64_t kReach = 4u << 20;
  StoredRecord r;
  std::string why;
  for (uint64_t at = file->FindMagic(pos, layout.recordMagic); at < file->size() && at - pos <= kReach;
       at = file->FindMagic(at + 1, layout.recordMagic)) {
    if (ParseRecord(file, layout, at, &r, &why) != RecordState::kRecord || r.sizeField != r.length) continue;
    // Worked out before the next ParseRecord, which overwrites r.
    const uint64_t next = at + r.length;
    if (next == file->size() || ParseRecord(file, layout, next, &r, &why) == RecordState::kRecord) return at;
  }
  return file->size();
}

// Text 5, which only tracks have, is left out of the judgement. ParseRecord keeps all texts of a
// wide record, so this also holds for records read with fewer kept texts.
bool StoredWideWithoutNeed(const StoredRecord& r) {
  if (!r.wide) return false;
  for (int i = 0; i < 4; ++i) {
    for (char16_t u : r.text[i]) {
      if (u >= 256) return false;
    }
  }
  return true;
}

// Expects a record for which ParseRecord returned kRecord, since length is set only then.
std::vector<std::string> RecordFlaws(const TableLayout& layout, const StoredRecord& r) {
  std::vector<std::string> flaws;
  if (r.sizeField != r.length) {
    flaws.push_back("size field says " + std::to_string(r.sizeField) + " bytes, the record has " +
                    std::to_string(r.length));
  }
  if (r.version != 1000) flaws.push_back("version " + std::to_string(r.version) + ", the library writes 1000");
  if (!r.reservedZero) flaws.push_back("reserved bytes 10 to 17 are not zero");
  if (StoredWideWithoutNeed(r)) flaws.push_back("stored wide, but holds no character beyond U+00FF");
  const std::string numbers = layout.hashes ? DiscNumbersProblem(r.numbers) : TrackNumbersProblem(r.numbers);
  if (!numbers.empty()) flaws.push_back(numbers);
  return flaws;
}

}  // namespace vexodb_cli

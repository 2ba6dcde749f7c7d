// The tool's own reader of the two data files: a buffered window over the file and a parser of
// one "CDEN" or "TIEN" record at a time. check judges the files with it and repair salvages
// records with it, so both see the bytes as they are on disk, whatever the library would say.
#ifndef VEXODB_TOOL_STORED_RECORD_H
#define VEXODB_TOOL_STORED_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "field_rules.h"

namespace vexodb_cli {

// The little-endian numbers the data and index files hold, read from their bytes.
inline uint32_t Fixed32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}
inline uint16_t Fixed16(const unsigned char* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

// Where a record of either table holds its flags (bit 1: deleted), from its first byte.
const size_t kRecordFlagsAt = 18;

// Where the fields of one table's files lie.
struct TableLayout {
  const char* label;          // "disc" or "track"
  const char* dataFile;
  const char* magic;
  size_t headerSize;
  size_t countOffset;
  const char* recordMagic;
  size_t recordHeaderSize;
  int texts;                  // texts per record
  const char* countList;
  const char* artistPrefix;   // "CA" / "SA"
  const char* titlePrefix;    // "CT" / "ST"
  bool hashes;
};

extern const TableLayout kDiscLayout;
extern const TableLayout kTrackLayout;

// Read-only access to a file through one window that moves as the reads do. Records are
// read front to back, so each byte is fetched from the system about once.
class DataFileReader {
 public:
  DataFileReader() = default;
  ~DataFileReader();
  DataFileReader(const DataFileReader&) = delete;
  DataFileReader& operator=(const DataFileReader&) = delete;

  // False with the system's reason ("Permission denied") when the file cannot be opened.
  bool Open(const std::string& path, std::string* why);
  uint64_t size() const { return size_; }
  // The n bytes at pos, valid until the next call; null when they pass the end of the file
  // or cannot be read.
  const unsigned char* Fetch(uint64_t pos, size_t n) {
    if (pos >= windowStart_ && pos - windowStart_ <= windowLength_ && n <= windowLength_ - (pos - windowStart_)) {
      return window_.data() + (pos - windowStart_);
    }
    return Refill(pos, n);
  }
  // Offset of the next occurrence of the four bytes of magic at or after pos, or size().
  uint64_t FindMagic(uint64_t pos, const char* magic);

 private:
  // Fetch beyond the window: the window moves to pos.
  const unsigned char* Refill(uint64_t pos, size_t n);

  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<unsigned char> window_;
  uint64_t windowStart_ = 0;
  size_t windowLength_ = 0;
};

// One record as stored.
struct StoredRecord {
  uint32_t id = 0;
  uint32_t sizeField = 0;
  uint32_t length = 0;        // bytes the record really takes
  unsigned version = 0;
  bool reservedZero = true;
  bool wide = false;
  RecordNumbers numbers;
  uint32_t hashKey = 0;             // discs
  std::vector<uint32_t> trackIds;   // discs
  int32_t cdId = 0;                 // tracks
  std::u16string text[5];           // title, artist, text1, text2, text3 (tracks)
  bool live() const { return (numbers.flags & 2) == 0; }
  const std::u16string& title() const { return text[0]; }
  const std::u16string& artist() const { return text[1]; }
};

enum class RecordState {
  kRecord,   // a complete record; its own flaws (size field, numbers, form) are for the caller to judge
  kTorn,     // the file ends inside this record: an add that never completed
  kDamaged,  // no readable record starts here
};

// Every text of a record, for ParseRecord's keptTexts.
const int kAllTexts = 5;
// The title and the artist alone: what the index entries of a record are made of.
const int kKeyTexts = 2;

// Parses the record at pos (below the file's size). On kDamaged *why says what is wrong.
// Only the first keptTexts texts of a narrow record are kept; the others are checked and left
// empty: a pass that looks only at the numbers, the form or the keys of each record needs no
// more. A wide record keeps all its texts, since its form is judged by them.
RecordState ParseRecord(DataFileReader* file, const TableLayout& layout, uint64_t pos, StoredRecord* r,
                        std::string* why, int keptTexts = kAllTexts);

// Where the next record can be found behind a damaged one at pos: behind it by its size field
// when a record starts there, else at the next place that holds a readable record; size() when
// there is none.
uint64_t ResyncAfter(DataFileReader* file, const TableLayout& layout, uint64_t pos);

// The first place at or behind pos, and within 4 MiB of it, where a record starts that is
// complete, whose size field tells its length, and that is followed by another such record or
// by the end of the file; size() when there is none.
uint64_t RecordStartNear(DataFileReader* file, const TableLayout& layout, uint64_t pos);

// True when r is stored wide though title, artist, text1 and text2 hold no character beyond
// U+00FF: the library stores a record wide exactly when one of them needs it.
bool StoredWideWithoutNeed(const StoredRecord& r);

// The flaws of a complete record, each as one phrase: a size field that disagrees, a wide form
// without need, a version or reserved bytes the library never writes, numbers the tool never
// writes. Empty for a sound record.
std::vector<std::string> RecordFlaws(const TableLayout& layout, const StoredRecord& r);

}  // namespace vexodb_cli

#endif

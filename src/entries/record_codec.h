// What the disc and the track record have in common: a fixed header that starts with a magic,
// the record length and the format version, followed by texts in the stored string form of the
// record's flavour (narrow: code-page bytes; wide: 16-bit units). Also the text setters both
// entries offer, and the rule by which a host's text enters an entry of either flavour.
#ifndef VEXODB_ENTRIES_RECORD_CODEC_H
#define VEXODB_ENTRIES_RECORD_CODEC_H

#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "IDataBase.h"
#include "IEntry.h"
#include "VdbErr.h"
#include "entries/entry_texts.h"
#include "foundation/conversions.h"
#include "foundation/coding.h"
#include "foundation/disk_file.h"
#include "foundation/errors.h"
#include "foundation/scratch_buffer.h"
#include "platform/code_page.h"

namespace vdb {

const uint16_t kRecordVersion = 1000;  // written; readers accept this and above
const int kRecordLengthOffset = 4;
const int kRecordVersionOffset = 8;
const int kRecordFlagsOffset = 18;  // the same place in both records
const int kMaxRecordHeader = 44;
const int kMaxRecordTexts = 5;

// Text setters: null makes the field empty; the narrow form goes through the code page.
// 0, or -4 without memory (the texts then stay as they were).
template <class Texts>
int SetEntryText(Texts* texts, int i, const char* text) {
  int64_t length = text != nullptr ? static_cast<int64_t>(std::strlen(text)) : 0;
  return texts->Set(i, text, length, [](char byte) { return AnsiToUnit(static_cast<unsigned char>(byte)); })
             ? VDB_OK
             : VDB_ERR_MEMORY;
}
template <class Texts>
int SetEntryText(Texts* texts, int i, const unsigned short* text) {
  return texts->Set(i, text, WideLength(text), [](unsigned short unit) { return unit; }) ? VDB_OK : VDB_ERR_MEMORY;
}

// The record flavour for a host's entry: wide when its artist, title, text1 or text2 (the
// first four texts of either record) holds a unit of 256 or more. Other texts do not count.
const int kFlavourTexts = 4;

// The host's flags with bit 0 in step with the flavour; every other bit is kept.
inline int FlavourFlags(int flags, bool wide) { return wide ? (flags | ENTRY_FLAG_WIDE) : (flags & ~ENTRY_FLAG_WIDE); }

// Takes a host's N texts (in record order; null counts as empty) into texts, each looked at
// once to measure it and to choose the flavour, and once to copy it: unchanged for a wide
// entry; for a narrow one through the code page and back, which is what its narrow record will
// reproduce. *wide receives the flavour; measures, unless null, what was taken. 0, or -4
// without memory.
template <class Texts, int N>
int TakeHostTexts(const unsigned short* const host[N], Texts* texts, bool* wide, CTextMeasures<N>* measures = nullptr) {
  int64_t lengths[N];
  bool mapped[N];  // a narrow entry's text with a unit the code page does not keep as it is
  unsigned short highs[N];
  bool needsWide = false;
  for (int i = 0; i < N; ++i) {
    const unsigned short* text = host[i];
    int64_t length = 0;
    unsigned short high = 0;
    bool control = false;
    if (text != nullptr) {
      for (; text[length] != 0; ++length) high |= text[length];
      // Only a text with a unit of 0x80 or more can hold one of 0x80-0x9F: most are looked at
      // once.
      if (high >= 0x80) {
        for (int64_t u = 0; u < length && !control; ++u) {
          control = static_cast<unsigned short>(text[u] - 0x80) < 0x20;
        }
      }
      if (i < kFlavourTexts && high >= 0x100) needsWide = true;
    }
    lengths[i] = length;
    highs[i] = high;
    mapped[i] = control || high >= 0x100;
  }
  if (!texts->Reset(lengths)) return VDB_ERR_MEMORY;
  for (int i = 0; i < N; ++i) {
    if (lengths[i] == 0) continue;
    unsigned short* out = texts->Units(i);
    const unsigned short* in = host[i];
    if (needsWide || !mapped[i]) {
      std::memcpy(out, in, sizeof(unsigned short) * static_cast<size_t>(lengths[i]));
    } else {
      unsigned short high = 0;
      for (int64_t u = 0; u < lengths[i]; ++u) {
        out[u] = AnsiToUnit(UnitToAnsi(in[u]));
        high |= out[u];
      }
      highs[i] = high;
    }
  }
  if (measures != nullptr) {
    for (int i = 0; i < N; ++i) {
      measures->length[i] = lengths[i] <= INT32_MAX ? static_cast<int>(lengths[i]) : -1;  // -1: not measured
      measures->high[i] = highs[i];
    }
  }
  *wide = needsWide;
  return VDB_OK;
}

// Checks the magic and the version of a record header: -5 unless both are right.
inline int CheckRecordHeader(const char* header, const char* magic) {
  if (std::memcmp(header, magic, 4) != 0) return VDB_ERR_READ;
  if (DecodeFixed16(header + kRecordVersionOffset) < kRecordVersion) return VDB_ERR_READ;
  return VDB_OK;
}

// Reads a header of headerSize bytes at the file's position and checks magic and version.
// -5 when the read or a check fails.
int ReadRecordHeader(IDiskFile* file, const char* magic, char* header, int headerSize);

// Fails with -5 unless the file holds at least count more bytes past its position, so that a
// damaged count never leads to an allocation of its size.
int RequireBytesLeft(IDiskFile* file, int64_t count);

// Reads count stored texts in record order into fields. Narrow texts are all read before any
// field changes, then converted. -5 for a text that cannot be read; string exceptions from a
// conversion pass through.
int ReadRecordTexts(IDiskFile* file, WideString* const fields[], int count, bool wide);

// Reads only the title and the artist (the first two texts) of the record at the file's
// position, for the labels by which the indexes compare whole keys. idCountOffset names the
// header's 16-bit count of 4-byte ids that precede the texts, or is negative when there are
// none. -5 when the header or a text cannot be read.
int ReadRecordKeys(IDiskFile* file, const char* magic, int headerSize, int idCountOffset, WideString* title,
                   WideString* artist);

// The label of the record for a narrow index, when the record is narrow: its key (the title for
// mode 1, else the artist), then, unless keyOnly, two spaces and the other of the two, all
// exactly as stored (the code page's bytes, which is what converting the texts to units and
// back gives). When the record is wide, *wide is set and no text is read. -5 as above; a
// string exception from the label's assignment passes through.
int ReadNarrowRecordLabel(IDiskFile* file, const char* magic, int headerSize, int idCountOffset, int mode, int keyOnly,
                          NarrowString* label, bool* wide);

// Reads the parts of a record in order: in place where the file allows it (CDiskFile::ReadView),
// otherwise into a buffer of the cursor. A part stays valid until the next Take.
class CRecordCursor {
 public:
  // CDiskFile is final: the exact type tells, more cheaply than a dynamic_cast.
  explicit CRecordCursor(IDiskFile* file)
      : file_(file), disk_(file != nullptr && typeid(*file) == typeid(CDiskFile) ? static_cast<CDiskFile*>(file) : nullptr) {}
  CRecordCursor(const CRecordCursor&) = delete;
  CRecordCursor& operator=(const CRecordCursor&) = delete;

  // The next count bytes: 0, -5 when the file cannot deliver them, -4 without memory.
  int Take(unsigned int count, const char** bytes);
  // Bytes from the position to the end of the file, or -1 when the file cannot tell cheaply.
  int64_t BytesLeft() const { return disk_ != nullptr ? disk_->BytesLeft() : -1; }
  IDiskFile* File() const { return file_; }

 private:
  IDiskFile* file_;
  CDiskFile* disk_;
  CScratchBuffer<char, 256> spare_;
};

// Where count stored texts lie in a block of bytes, and the units each holds before its first
// zero.
struct CStoredTexts {
  const char* at[kMaxRecordTexts];
  int64_t lengths[kMaxRecordTexts];
  int32_t units[kMaxRecordTexts];  // each text's count, the terminator included
  const char* end;                 // where the bytes the texts were found in end
  int64_t bytes;  // what the texts take together
};

// Finds count stored texts at the start of bytes [0, size): false unless all of them lie there.
bool MeasureStoredTexts(const char* bytes, int64_t size, int count, bool wide, CStoredTexts* texts);
// Decodes text i of texts into out, lengths[i] units (narrow ones through the code page).
void DecodeStoredText(const CStoredTexts& texts, int i, bool wide, unsigned short* out);
// Finds count stored texts that fill bytes [0, size) exactly, by their counts alone, with
// lengths one less than each count (the terminator in the last unit, as every text this
// library writes has): false unless they fill it so.
bool SplitStoredTexts(const char* bytes, int64_t size, int count, bool wide, CStoredTexts* texts);
// Decodes the texts of a split in one pass each into block, the block of CEntryTexts laid out
// for the split's lengths (null when all of them are 0; it may be written kSlackUnits past its
// end), with the same units DecodeStoredText gives; false when a text's last unit is not zero
// or a zero comes before it (its length is then not what the split took), with the block left
// half written.
bool DecodeSplitTexts(const CStoredTexts& texts, int count, bool wide, unsigned short* block);

// Reads the N stored texts of a record, the last part of it, into texts. rest is what the
// record's length field leaves for them: when the texts fill exactly that much, they are read
// in one piece; otherwise (a damaged length) text by text. The texts change only once all of
// them were read; -5 for a text that cannot be read, -4 without memory.
template <class Texts, int N>
int ReadEntryTexts(CRecordCursor* cursor, int64_t rest, bool wide, Texts* texts) {
  int64_t left = cursor->BytesLeft();
  if (left >= 0 && rest >= 4 * N && rest <= left && rest <= 0x7FFFFFFF) {
    const char* bytes = nullptr;
    int code = cursor->Take(static_cast<unsigned int>(rest), &bytes);
    if (code != VDB_OK) return code;
    CStoredTexts stored;
    if (SplitStoredTexts(bytes, rest, N, wide, &stored)) {
      // Each text measured and decoded in one pass, by the length its count promises; when a
      // text breaks the promise, the block is laid out anew by the lengths measured.
      if (!texts->Reset(stored.lengths)) return VDB_ERR_MEMORY;
      if (DecodeSplitTexts(stored, N, wide, texts->Block())) return VDB_OK;
      if (MeasureStoredTexts(bytes, rest, N, wide, &stored)) {
        if (!texts->Reset(stored.lengths)) return VDB_ERR_MEMORY;
        for (int i = 0; i < N; ++i) {
          if (stored.lengths[i] > 0) DecodeStoredText(stored, i, wide, texts->Units(i));
        }
        return VDB_OK;
      }
    }
    // Back to the first text, for a read text by text.
    int position = 0;
    if (!cursor->File()->Tell(&position) || !cursor->File()->Seek(position - static_cast<int>(rest))) return VDB_ERR_READ;
  }
  WideString read[N];
  WideString* fields[N];
  for (int i = 0; i < N; ++i) fields[i] = &read[i];
  int code = ReadRecordTexts(cursor->File(), fields, N, wide);
  if (code != VDB_OK) return code;
  int64_t lengths[N];
  for (int i = 0; i < N; ++i) lengths[i] = read[i].GetLength();
  if (!texts->Reset(lengths)) return VDB_ERR_MEMORY;
  for (int i = 0; i < N; ++i) {
    if (lengths[i] == 0) continue;  // an empty text has no units, and its block may be none
    std::memcpy(texts->Units(i), read[i].GetString(), sizeof(unsigned short) * static_cast<size_t>(lengths[i]));
  }
  return VDB_OK;
}

// The loader both entries share: checks the header of the record at the file's position, makes
// an entry of the flavour its flags name (make(wide), null without memory) and lets it decode
// the rest (decode(entry, cursor, header, position, wide)). Null on failure, with the code in
// *result (0 on success); an entry that was made is then handed to discard.
template <class Entry, class Make, class Decode, class Discard>
Entry* LoadEntry(IDataBase* owner, IDiskFile* file, const char* magic, int headerSize, int* result, Make make,
                 Decode decode, Discard discard) {
  Entry* entry = nullptr;
  int code = VDB_ERR_ARGUMENT;
  if (owner != nullptr && file != nullptr) {
    code = CatchToCode([&] {
      // No record at the position (an id past the end or between records, a host's usual
      // miss) answers its code straight away: a throw costs more than the whole load.
      int position = 0;
      if (file->Tell(&position) == 0) return static_cast<int>(VDB_ERR_READ);
      CRecordCursor cursor(file);
      const char* header = nullptr;
      int taken = cursor.Take(static_cast<unsigned int>(headerSize), &header);
      if (taken != VDB_OK) return taken;
      int checked = CheckRecordHeader(header, magic);
      if (checked != VDB_OK) return checked;
      bool wide = (DecodeFixed32(header + kRecordFlagsOffset) & ENTRY_FLAG_WIDE) != 0;
      entry = make(wide);
      Require(entry != nullptr, VDB_ERR_MEMORY);
      return decode(entry, &cursor, header, position, wide);
    });
    if (code != VDB_OK) {
      discard(entry);
      entry = nullptr;
    }
  }
  if (result != nullptr) *result = code;
  return entry;
}

// One record built whole in memory: the fixed part that the caller fills in, then the texts in
// their stored form. It reaches the file in a single write, so nothing is written unless every
// step before the write succeeded.
class CRecordImage {
 public:
  // Narrow texts are converted through the code page while the record is built. The texts
  // must outlive the image's Build.
  CRecordImage(const unsigned short* const texts[], const int lengths[], int count, bool wide);
  ~CRecordImage() {}
  CRecordImage(const CRecordImage&) = delete;
  CRecordImage& operator=(const CRecordImage&) = delete;

  // Lays out a zeroed record of fixedBytes followed by the texts, with magic, version and the
  // record length already in place. Throws -4 without memory and -6 for a record longer than a
  // file can hold. The returned bytes stay valid while the image lives.
  char* Build(const char* magic, int64_t fixedBytes);
  int GetSize() const { return size_; }
  // One write of the whole record: 0 or -6.
  int WriteTo(IDiskFile* file) const;

 private:
  const unsigned short* texts_[kMaxRecordTexts];
  int lengths_[kMaxRecordTexts];
  int count_;
  bool isWide_;
  // Most records fit the buffer's own room: no allocation for them.
  CScratchBuffer<char, 512> buffer_;
  char* bytes_;
  int size_;
};

}  // namespace vdb

#endif

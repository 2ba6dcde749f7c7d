// What the disc and the track record have in common: a fixed header that starts with a magic,
// the record length and the format version, followed by texts in the stored string form of the
// record's flavour (narrow: code-page bytes; wide: 16-bit units). Also the text setters both
// entries offer, and the rule by which a host's text enters an entry of either flavour.
#ifndef VEXODB_ENTRIES_RECORD_CODEC_H
#define VEXODB_ENTRIES_RECORD_CODEC_H

#include <cstdint>

#include "IEntry.h"
#include "VdbErr.h"
#include "foundation/conversions.h"
#include "foundation/disk_file.h"

namespace vdb {

const uint16_t kRecordVersion = 1000;  // written; readers accept this and above
const int kRecordLengthOffset = 4;
const int kRecordVersionOffset = 8;
const int kRecordFlagsOffset = 18;  // the same place in both records
const int kMaxRecordHeader = 44;
const int kMaxRecordTexts = 5;

// Text setters: null makes the field empty; the narrow form goes through the code page.
// 0, or -4 when a string operation throws (the field is then as the string leaves it).
int AssignText(WideString* field, const char* text);
int AssignText(WideString* field, const unsigned short* text);

// The record flavour for a host's entry: wide when its artist, title, text1 or text2 holds a
// unit of 256 or more. Other texts do not count.
bool NeedsWideRecord(const IEntry* source);

// The host's flags with bit 0 in step with the flavour; every other bit is kept.
inline int FlavourFlags(int flags, bool wide) { return wide ? (flags | ENTRY_FLAG_WIDE) : (flags & ~ENTRY_FLAG_WIDE); }

// Gives a host's text to an entry's setter as the flavour needs it: unchanged for a wide entry;
// for a narrow one through the code page and back, which is what its narrow setter would hold
// for the text's narrow form, so that the entry holds exactly what its narrow record will
// reproduce. Null counts as empty. String exceptions pass through.
template <class Entry>
int SetHostText(Entry* entry, int (Entry::*set)(const unsigned short*), const unsigned short* text, bool wide) {
  if (wide) return (entry->*set)(text);
  CScratchBuffer<unsigned short, 256> units;
  if (!ThroughCodePage(text, &units)) return VDB_ERR_MEMORY;
  return (entry->*set)(units.Get());
}

// Reads a header of headerSize bytes at the file's position and checks magic and version.
// -5 when the read or a check fails.
int ReadRecordHeader(IDiskFile* file, const char* magic, char* header, int headerSize);

// Checks the header at the file's position and moves back to it, giving the header's flags,
// so that a loader can pick the flavour before reading. -5 on any failure.
int PeekRecordFlags(IDiskFile* file, const char* magic, int headerSize, int* flags);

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

// One record built whole in memory: the fixed part that the caller fills in, then the texts in
// their stored form. It reaches the file in a single write, so nothing is written unless every
// step before the write succeeded.
class CRecordImage {
 public:
  // Narrow texts are converted through the code page while the record is built.
  CRecordImage(const WideString* const texts[], int count, bool wide);
  ~CRecordImage() { delete[] bytes_; }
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
  const WideString* texts_[kMaxRecordTexts];
  int lengths_[kMaxRecordTexts];
  int count_;
  bool isWide_;
  char* bytes_;
  int size_;
};

}  // namespace vdb

#endif

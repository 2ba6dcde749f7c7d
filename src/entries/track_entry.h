// CTrackEntry: the library's track entry, with the narrow and the wide record flavour. Both
// hold the same fields in memory; they differ only in how their "TIEN" record stores the texts.
// The five texts share one block of memory (CEntryTexts), in the order of the record.
#ifndef VEXODB_ENTRIES_TRACK_ENTRY_H
#define VEXODB_ENTRIES_TRACK_ENTRY_H

#include "IDataBase.h"
#include "IEntry.h"
#include "MyString.h"
#include "entries/entry_texts.h"
#include "foundation/disk_file.h"

namespace vdb {

class CRecordCursor;

class CTrackEntry : public ITrackEntry {
 public:
  static const int kHeaderSize = 44;

  enum Text { kTitle = 0, kArtist, kText1, kText2, kText3, kTextCount };

  const unsigned short* GetTitle() const override { return texts_.Get(kTitle); }
  const unsigned short* GetArtist() const override { return texts_.Get(kArtist); }
  const unsigned short* GetText1() const override { return texts_.Get(kText1); }
  int GetValue1() const override { return value1_; }
  int GetValue2() const override { return value2_; }
  int GetFlags() const override { return flags_; }
  short GetShortValue() const override { return shortValue_; }
  const unsigned short* GetText2() const override { return texts_.Get(kText2); }
  int GetCode() const override { return code_; }
  int GetId() const override { return id_; }

  int GetValue3() const override { return value3_; }
  const unsigned short* GetText3() const override { return texts_.Get(kText3); }
  ICdEntry* GetCdEntry() const override;
  int SetCdId(int cdId) override;
  int GetCdId() const override { return cdId_; }
  int SetId(int id) override;

  virtual int SetFlags(int flags);
  virtual int ReadRecord(IDataBase* owner, IDiskFile* file) = 0;
  virtual int WriteRecord(IDataBase* owner, IDiskFile* file) = 0;
  virtual int GetType() const = 0;

  int SetTitle(const char* text);
  int SetArtist(const char* text);
  int SetText1(const char* text);
  int SetText2(const char* text);
  int SetText3(const char* text);
  int SetTitle(const unsigned short* text);
  int SetArtist(const unsigned short* text);
  int SetText1(const unsigned short* text);
  int SetText2(const unsigned short* text);
  int SetText3(const unsigned short* text);
  int SetValue1(int value);
  int SetValue2(int value);
  int SetCode(int code);
  int SetShortValue(short value);

 protected:
  CTrackEntry(IDataBase* owner, int flags);
  bool CopyInto(CTrackEntry* target) const;  // every field but value3
  int ReadRecordAs(IDataBase* owner, IDiskFile* file, bool wide);
  // The record's body once its header (at position) was read through cursor.
  int DecodeRecord(CRecordCursor* cursor, const char* header, int position, bool wide);
  friend struct CTrackDecoder;
  friend int NewTrackEntryFrom(IDataBase* owner, const ITrackEntry* source, int id, CTrackEntry** entry, void* slot,
                               CTextMeasures<kTextCount>* measures);
  int WriteRecordAs(IDataBase* owner, IDiskFile* file, bool wide);

  IDataBase* owner_;
  CEntryTexts<kTextCount> texts_;
  int value1_;
  int value2_;
  int flags_;
  short shortValue_;
  int code_;
  int value3_;
  int cdId_;
  int id_;
};

class CTrackEntryNarrow : public CTrackEntry {
 public:
  explicit CTrackEntryNarrow(IDataBase* owner) : CTrackEntry(owner, 0) {}
  ITrackEntry* Clone() const override;
  int ReadRecord(IDataBase* owner, IDiskFile* file) override;
  int WriteRecord(IDataBase* owner, IDiskFile* file) override;
  int GetType() const override { return 1; }
};

class CTrackEntryWide : public CTrackEntry {
 public:
  explicit CTrackEntryWide(IDataBase* owner) : CTrackEntry(owner, 1) {}
  ITrackEntry* Clone() const override;
  int ReadRecord(IDataBase* owner, IDiskFile* file) override;
  int WriteRecord(IDataBase* owner, IDiskFile* file) override;
  int GetType() const override { return 2; }
};

// Reads the record at the file's position into a new entry of the flavour its flags name,
// owned by the caller. Null on failure, with the code in *result (0 on success).
CTrackEntry* LoadTrackEntry(IDataBase* owner, IDiskFile* file, int* result);

// Bytes that hold a track entry of either flavour, a multiple of its alignment: storage for
// entries that share one allocation (a disc's tracks).
const size_t kTrackEntrySlot =
    ((sizeof(CTrackEntryNarrow) > sizeof(CTrackEntryWide) ? sizeof(CTrackEntryNarrow) : sizeof(CTrackEntryWide)) +
     alignof(CTrackEntry) - 1) / alignof(CTrackEntry) * alignof(CTrackEntry);

// LoadTrackEntry into slot (kTrackEntrySlot bytes, aligned as operator new aligns) instead of
// memory of its own. The entry is ended by its destructor, never by delete; on failure the slot
// holds none.
CTrackEntry* LoadTrackEntryIn(IDataBase* owner, IDiskFile* file, int* result, void* slot);

// Builds the entry the track table stores for a host's track: flavour from artist, title,
// text1 and text2; every field but value3 copied (null texts count as empty); flags bit 0 set
// to the flavour; the given id and the source's disc id. 0 with *entry set, or a code. With a
// slot (as for LoadTrackEntryIn) the entry is made in it, to be ended by its destructor.
int NewTrackEntryFrom(IDataBase* owner, const ITrackEntry* source, int id, CTrackEntry** entry, void* slot = nullptr,
                      CTextMeasures<CTrackEntry::kTextCount>* measures = nullptr);

}  // namespace vdb

#endif

// CCdEntry: the library's disc entry, with the narrow and the wide record flavour. Both hold
// the same fields in memory and own the track entries they hold; they differ only in how their
// "CDEN" record stores the texts. The four texts share one block of memory (CEntryTexts), in
// the order of the record.
#ifndef VEXODB_ENTRIES_CD_ENTRY_H
#define VEXODB_ENTRIES_CD_ENTRY_H

#include "IDataBase.h"
#include "IEntry.h"
#include "MyString.h"
#include "entries/entry_texts.h"
#include "foundation/disk_file.h"
#include "foundation/dyn_array.h"

namespace vdb {

class CRecordCursor;

class CCdEntry : public ICdEntry {
 public:
  static const int kHeaderSize = 42;
  static const int kMaxTracks = 65535;

  ~CCdEntry() override;

  enum Text { kTitle = 0, kArtist, kText1, kText2, kTextCount };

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

  unsigned int GetHashKey() const override { return hashKey_; }
  int SetId(int id) override;
  int GetTrackCount() const override { return tracks_.GetCount(); }
  ITrackEntry* GetTrack(int index) const override;
  int SetTrackId(int index, int id) override;
  // The id of the held track at index without copying the track; 0 for a bad index.
  int GetTrackId(int index) const;

  virtual int SetFlags(int flags);
  virtual int AddTrack(const ITrackEntry* track);
  virtual int ReadRecord(IDataBase* owner, IDiskFile* file, int loadTracks) = 0;
  virtual int WriteRecord(IDataBase* owner, IDiskFile* file) = 0;
  virtual int GetType() const = 0;

  // Null makes the field empty. 0, or -4 when a string operation fails.
  int SetTitle(const char* text);
  int SetArtist(const char* text);
  int SetText1(const char* text);
  int SetText2(const char* text);
  int SetTitle(const unsigned short* text);
  int SetArtist(const unsigned short* text);
  int SetText1(const unsigned short* text);
  int SetText2(const unsigned short* text);
  int SetValue1(int value);
  int SetValue2(int value);
  int SetCode(int code);
  int SetHashKey(unsigned int hashKey);
  int SetShortValue(short value);

 protected:
  explicit CCdEntry(int flags);
  // Copies every field and a clone of every held track into target (a fresh entry).
  bool CopyInto(CCdEntry* target) const;
  // Shared body of both flavours' record reader and writer.
  int ReadRecordAs(IDataBase* owner, IDiskFile* file, int loadTracks, bool wide);
  // The record's body once its header (at position) was read through cursor.
  int DecodeRecord(IDataBase* owner, CRecordCursor* cursor, const char* header, int position, int loadTracks, bool wide);
  friend CCdEntry* LoadCdEntry(IDataBase* owner, IDiskFile* file, int* result, int loadTracks);
  friend int NewCdEntryFrom(const ICdEntry* source, int id, CCdEntry** entry, CTextMeasures<kTextCount>* measures);
  int WriteRecordAs(IDataBase* owner, IDiskFile* file, bool wide);

  CEntryTexts<kTextCount> texts_;
  int value1_;
  int value2_;
  int flags_;
  short shortValue_;
  int code_;
  unsigned int hashKey_;
  CDynArray<ITrackEntry*> tracks_;
  int id_;
  // Where the tracks read with the record live, side by side in one allocation
  // (kTrackEntrySlot bytes each); tracks added otherwise have memory of their own.
  char* trackSlots_;
  int trackSlotCount_;

 private:
  bool InTrackSlots(const ITrackEntry* track) const;
};

class CCdEntryNarrow : public CCdEntry {
 public:
  CCdEntryNarrow() : CCdEntry(0) {}
  ICdEntry* Clone() const override;
  int ReadRecord(IDataBase* owner, IDiskFile* file, int loadTracks) override;
  int WriteRecord(IDataBase* owner, IDiskFile* file) override;
  int GetType() const override { return 1; }
};

class CCdEntryWide : public CCdEntry {
 public:
  CCdEntryWide() : CCdEntry(1) {}
  ICdEntry* Clone() const override;
  int ReadRecord(IDataBase* owner, IDiskFile* file, int loadTracks) override;
  int WriteRecord(IDataBase* owner, IDiskFile* file) override;
  int GetType() const override { return 2; }
};

// Reads the record at the file's position into a new entry of the flavour its flags name.
// Null on failure, with the code in *result (0 on success).
CCdEntry* LoadCdEntry(IDataBase* owner, IDiskFile* file, int* result, int loadTracks);

// Builds the entry the disc table stores for a host's disc: the flavour from its texts, every
// field but the tracks copied (null texts count as empty), flags bit 0 set to the flavour, and
// the given id. 0 with *entry set, or the first failing setter's code with *entry null.
int NewCdEntryFrom(const ICdEntry* source, int id, CCdEntry** entry,
                   CTextMeasures<CCdEntry::kTextCount>* measures = nullptr);

}  // namespace vdb

#endif

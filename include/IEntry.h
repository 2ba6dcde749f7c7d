// Entry interfaces shared by the library and its hosts. A host reads discs and tracks through
// them, and hands the tables its own implementations when it adds entries. Texts are
// zero-terminated 16-bit texts and never null when the library answers.
#ifndef VEXODB_IENTRY_H
#define VEXODB_IENTRY_H

// Flag bits of an entry; the other bits belong to the host and are kept as given.
enum ENTRY_FLAGS {
  ENTRY_FLAG_WIDE = 1,    // the record stores its texts as 16-bit units
  ENTRY_FLAG_DELETED = 2  // the record is deleted
};

class ICdEntry;
class ITrackEntry;

// What discs and tracks have in common.
class IEntry {
 public:
  virtual ~IEntry() {}
  virtual const unsigned short* GetTitle() const = 0;
  virtual const unsigned short* GetArtist() const = 0;
  virtual const unsigned short* GetText1() const = 0;
  virtual int GetValue1() const = 0;
  virtual int GetValue2() const = 0;
  virtual int GetFlags() const = 0;
  virtual short GetShortValue() const = 0;
  virtual const unsigned short* GetText2() const = 0;
  virtual int GetCode() const = 0;
  virtual int GetId() const = 0;
};

// A disc with its tracks. GetTrack and Clone hand out new objects owned by the caller.
class ICdEntry : public IEntry {
 public:
  virtual unsigned int GetHashKey() const = 0;
  virtual int SetId(int id) = 0;
  virtual ICdEntry* Clone() const = 0;
  virtual int GetTrackCount() const = 0;
  virtual ITrackEntry* GetTrack(int index) const = 0;
  virtual int SetTrackId(int index, int id) = 0;
};

// A track. GetCdEntry and Clone hand out new objects owned by the caller.
class ITrackEntry : public IEntry {
 public:
  virtual int GetValue3() const = 0;
  virtual const unsigned short* GetText3() const = 0;
  virtual ICdEntry* GetCdEntry() const = 0;
  virtual int SetCdId(int cdId) = 0;
  virtual int GetCdId() const = 0;
  virtual int SetId(int id) = 0;
  virtual ITrackEntry* Clone() const = 0;
};

#endif

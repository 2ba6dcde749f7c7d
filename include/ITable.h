// Table interfaces: the disc table and the track table share IEntryTable. Ordinals are
// 0-based positions in the order of the sort mode (0 artist, 1 title, discs also 2 hash key);
// ids are the byte positions of records in a table's data file.
#ifndef VEXODB_ITABLE_H
#define VEXODB_ITABLE_H

#include "IEntry.h"
#include "MyString.h"

// The host's progress callback: OnProgress gets the share done in millionths and answers 0
// to cancel the running operation (which then returns VDB_ERR_CANCELLED).
class IProgress {
 public:
  virtual ~IProgress() {}
  virtual int OnProgress(int millionths) = 0;
};

class IEntryTable {
 public:
  virtual ~IEntryTable() {}
  virtual int Create(const char* directory) = 0;
  virtual int Open(const char* directory) = 0;
  virtual int Close() = 0;
  virtual int Repair(const char* directory, IProgress* progress) = 0;
  virtual int Reserved(void* p) = 0;
  virtual int GetCount() = 0;
  virtual int FindKey(const unsigned short* key) = 0;
  virtual int GetInitialRange(unsigned short unit, int* count) = 0;
  virtual int SetSortMode(int mode) = 0;
  virtual int GetSortMode() = 0;
  virtual int GetLabel(int id, int mode, int keyOnly, CMyString<unsigned short>* label) = 0;
  virtual int GetLabelNarrow(int id, int mode, int keyOnly, CMyString<char>* label) = 0;
};

class ICdTable : public IEntryTable {
 public:
  virtual int SaveIndexes(IProgress* progress) = 0;
  virtual int SortIndexes(IProgress* progress) = 0;
  virtual int FindHashKey(unsigned int hashKey, int* count) = 0;
  virtual ICdEntry* GetEntryAt(int ordinal, int* result, int loadTracks) = 0;
  virtual ICdEntry* GetEntry(int id, int* result) = 0;
  virtual int DeleteAt(int ordinal) = 0;
  virtual int AddSorted(const ICdEntry* source, int* id) = 0;
  virtual int AddAppended(const ICdEntry* source, int* id) = 0;
};

class ITrackTable : public IEntryTable {
 public:
  virtual int SaveIndexes(IProgress* progress) = 0;
  virtual int SortIndexes(IProgress* progress) = 0;
  virtual ITrackEntry* GetEntryAt(int ordinal, int* result) = 0;
  virtual ITrackEntry* GetEntry(int id, int* result) = 0;
  virtual int DeleteAt(int ordinal) = 0;
  virtual int Delete(int id) = 0;
  virtual int AddSorted(const ITrackEntry* source, int* id) = 0;
  virtual int AddAppended(const ITrackEntry* source, int* id) = 0;
};

#endif

// CTrackTable: every track of a database, one "TIEN" record each in "VETRKDB.DAT", found
// through artist and title indexes. The disc table adds and deletes tracks through it.
#ifndef VEXODB_TABLES_TRACK_TABLE_H
#define VEXODB_TABLES_TRACK_TABLE_H

#include "ITable.h"
#include "tables/table_base.h"

namespace vdb {

class CTrackEntry;

class CTrackTable : public CTableBase<ITrackTable> {
 public:
  explicit CTrackTable(IDataBase* owner);
  ~CTrackTable() override;

  int SetSortMode(int mode) override;
  int SaveIndexes(IProgress* progress) override;
  int SortIndexes(IProgress* progress) override;
  ITrackEntry* GetEntryAt(int ordinal, int* result) override;
  ITrackEntry* GetEntry(int id, int* result) override;
  int DeleteAt(int ordinal) override;
  int Delete(int id) override;
  int AddSorted(const ITrackEntry* source, int* id) override;
  int AddAppended(const ITrackEntry* source, int* id) override;

  // Takes back the add of the track at id, which must be the last record of the file: its
  // index entries go, the count drops and the record is cut off. Used when a disc add fails
  // after some of its tracks were stored.
  int UndoAdd(int id);

 protected:
  IEntry* LoadRecord(int* code) override;
  int ReadKeys(CMyString<unsigned short>* title, CMyString<unsigned short>* artist) override;
  int ReadNarrowLabel(int mode, int keyOnly, CMyString<char>* label, bool* wide) override;
  int IndexRecord(IEntry* entry, int id) override;

 private:
  int Add(const ITrackEntry* source, int* id, bool sorted);
  // Marks the record deleted (flags field only) and removes its index entries.
  int DeleteLoaded(CTrackEntry* entry, int id);
};

}  // namespace vdb

#endif

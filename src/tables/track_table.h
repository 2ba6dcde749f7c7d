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
  // GetEntry into a slot the caller provides (LoadTrackEntryIn): the same entry and codes.
  CTrackEntry* GetEntryIn(int id, int* result, void* slot);
  int DeleteAt(int ordinal) override;
  int Delete(int id) override;
  int AddSorted(const ITrackEntry* source, int* id) override;
  int AddAppended(const ITrackEntry* source, int* id) override;

  // Takes back the add of the track at id, which must be the last record of the file: its
  // index entries go, the count drops and the record is cut off. Used when a disc add fails
  // after some of its tracks were stored.
  int UndoAdd(int id);

  // A delete in three stages, so that a failure changes nothing. PrepareDelete finds the
  // track's index entries without changing anything; MarkDeleted writes the deleted flag,
  // the one change that decides (a failure leaves the record live); FinishDelete then removes
  // the index entries and counts the track out. A failure there cannot take the delete back:
  // the indexes are left for Repair to rebuild from the records.
  // PrepareDelete notes where it found the entries in places; FinishDelete looks there first,
  // given how many index entries of this table (at most) went in between (gone).
  int PrepareDelete(const IEntry* entry, int id, KeyPlaces* places);
  int MarkDeleted(const IEntry* entry, int id);
  void FinishDelete(const IEntry* entry, int id, const KeyPlaces& places, int gone);
  // Writes the flags the record at id had before MarkDeleted.
  int RestoreFlags(const IEntry* entry, int id);

 protected:
  IEntry* LoadRecord(int* code) override;
  int ReadKeys(CMyString<unsigned short>* title, CMyString<unsigned short>* artist) override;
  int ReadNarrowLabel(int mode, int keyOnly, CMyString<char>* label, bool* wide) override;
  int IndexRecord(IEntry* entry, int id) override;

 private:
  int Add(const ITrackEntry* source, int* id, bool sorted);
  // Marks the record deleted (flags field only) and removes its index entries.
  int DeleteLoaded(const IEntry* entry, int id);
};

}  // namespace vdb

#endif

// CCdTable: every disc of a database, one "CDEN" record each in "VECDB.DAT", found through
// artist, title and hash key indexes. A disc's tracks live in the track table, which the disc
// table reaches through its manager.
#ifndef VEXODB_TABLES_CD_TABLE_H
#define VEXODB_TABLES_CD_TABLE_H

#include "ITable.h"
#include "tables/table_base.h"

namespace vdb {

class CCdEntry;

class CCdTable : public CTableBase<ICdTable> {
 public:
  explicit CCdTable(IDataBase* owner);
  ~CCdTable() override;

  int SetSortMode(int mode) override;
  int SaveIndexes(IProgress* progress) override;
  int SortIndexes(IProgress* progress) override;
  int FindHashKey(unsigned int hashKey, int* count) override;
  ICdEntry* GetEntryAt(int ordinal, int* result, int loadTracks) override;
  ICdEntry* GetEntry(int id, int* result) override;
  int DeleteAt(int ordinal) override;
  int AddSorted(const ICdEntry* source, int* id) override;
  int AddAppended(const ICdEntry* source, int* id) override;

 protected:
  IEntry* LoadRecord(int* code) override;
  int ReadKeys(CMyString<unsigned short>* title, CMyString<unsigned short>* artist) override;
  int ReadNarrowLabel(int mode, int keyOnly, CMyString<char>* label, bool* wide) override;
  int IndexRecord(IEntry* entry, int id) override;
  ICdTable* HashOwner() override { return this; }

 private:
  int Add(const ICdEntry* source, int* id, bool sorted);
  // Stores the host's tracks with the track table; on failure the stored ones are taken back.
  int AddTracks(const ICdEntry* source, CCdEntry* entry, ITrackTable* tracks, bool sorted);
  // Takes back the tracks of entry that were stored, last first.
  void UndoTracks(const CCdEntry* entry, ITrackTable* tracks);
};

}  // namespace vdb

#endif

// CTableBase: the state and rules the disc table and the track table share. It owns the data
// file and the index objects, and implements the lifecycle (Create, Open, Close, Repair), the
// ordinal numbering over the key buckets, key lookups, labels and the bulk index passes. The
// disc table adds its hash indexes through the layout; each table supplies its record loader
// and the keys a record contributes.
//
// Crash safety: the first change after Create or Open writes -1 as the header count, a value
// no sum of index counts can match, and Close writes the true count only after the count list
// and every index file were written whole. A table that was changed and never closed cleanly
// is therefore refused by Open and rebuilt by Repair from its records.
#ifndef VEXODB_TABLES_TABLE_BASE_H
#define VEXODB_TABLES_TABLE_BASE_H

#include "IDataBase.h"
#include "IEntry.h"
#include "ITable.h"
#include "MyString.h"
#include "foundation/conversions.h"
#include "foundation/disk_file.h"
#include "foundation/dyn_array.h"
#include "foundation/errors.h"
#include "foundation/scratch_buffer.h"
#include "index/hash_index.h"
#include "index/key_source.h"
#include "index/run_order.h"
#include "index/text_index.h"
#include "tables/index_block.h"
#include "tables/index_set.h"
#include "tables/index_paths.h"
#include "tables/index_use.h"
#include "tables/ordinal_starts.h"
#include "tables/repair_spool.h"
#include "tables/table_layout.h"
#include "tables/table_rules.h"

namespace vdb {

// Where a delete found an entry's title and artist index entries (their positions in their
// indexes, -1 where unknown), so that removing them needs no second search.
struct KeyPlaces {
  int title = -1;
  int artist = -1;
};

template <class Interface>
class CTableBase : public Interface, public IKeySource {
 public:
  int Create(const char* directory) override;
  int Open(const char* directory) override;
  int Close() override;
  int Repair(const char* directory, IProgress* progress) override;
  int Reserved(void* p) override;
  int GetCount() override;
  int FindKey(const unsigned short* key) override;
  int GetInitialRange(unsigned short unit, int* count) override;
  int GetSortMode() override;
  int GetLabel(int id, int mode, int keyOnly, CMyString<unsigned short>* label) override;
  int GetLabelNarrow(int id, int mode, int keyOnly, CMyString<char>* label) override;
  // The key of a record viewed in the data file, for the text indexes' searches.
  int PeekKey(unsigned int id, int keyKind, CStoredKey* key) override;
  int PeekLabelTexts(unsigned int id, int keyKind, CStoredKey* key, CStoredKey* other) override;

  // Takes back a Create that succeeded when the database as a whole could not be made: the
  // table is closed without writing, and the files its Create made are removed (never one
  // that was there before).
  void UndoCreate();

  bool IsOpen() const { return dataFile_ != nullptr; }
  // A hint that the record at id is read soon (CDiskFile::Prefetch): changes nothing.
  void PrefetchRecord(int id) const {
    if (dataFile_ != nullptr) dataFile_->Prefetch(id);
  }
  IDataBase* GetOwner() const { return owner_; }
  CDiskFile* GetDataFile() const { return dataFile_; }
  const TableLayout& GetLayout() const { return layout_; }

 protected:
  CTableBase(IDataBase* owner, const TableLayout& layout);
  ~CTableBase() override;
  CTableBase(const CTableBase&) = delete;
  CTableBase& operator=(const CTableBase&) = delete;

  // The record at the data file's position, without tracks; null with *code on failure.
  virtual IEntry* LoadRecord(int* code) = 0;
  // Only the title and artist of the record at the data file's position: 0 or a code.
  virtual int ReadKeys(CMyString<unsigned short>* title, CMyString<unsigned short>* artist) = 0;
  // The label of a narrow record as stored (ReadNarrowRecordLabel); only *wide set when the
  // record is wide.
  virtual int ReadNarrowLabel(int mode, int keyOnly, CMyString<char>* label, bool* wide) = 0;
  // Gives Repair every index entry of a live record it found (RebuildTextKey, RebuildHashKey).
  virtual int IndexRecord(IEntry* entry, int id) = 0;
  // The owner handed to hash index objects (the disc table).
  virtual ICdTable* HashOwner() { return nullptr; }

  // Writes the change marker into the header (once) and sets dirty. Throws VDB_ERR_WRITE.
  void MarkChanged();
  // After an index file could not be written whole: the header keeps the marker at Close.
  void MarkIndexesDamaged();

  // Index entry maintenance; keys are wide texts, null counting as empty. A key measured already
  // (an add's, as its texts were taken) comes with its length and the bitwise or of its units;
  // a length of -1 says it is not.
  int InsertTextKey(bool title, const unsigned short* key, int id, bool sorted, int length = -1, unsigned short high = 0);
  // Removes the entry for id from the run of the whole key (the deletes' way). near and slack
  // as for CTextIndexT::FindIdNear: where FindTextKey answered near, and at most slack entries
  // of the table's text indexes have gone since, the entry is not searched for again.
  int RemoveTextKey(bool title, const unsigned short* key, int id, int near = -1, int slack = 0);
  // Whether RemoveTextKey would find the entry, without changing anything: a delete looks for
  // every entry it will remove before it writes, so that a failure then changes nothing. The
  // entry's position in its index goes to *near (when given), for the RemoveTextKey to come.
  int FindTextKey(bool title, const unsigned short* key, int id, int* near = nullptr);
  // Removes the entry for id wherever it lies (undoing an add, also an appended one).
  int RemoveTextId(bool title, const unsigned short* key, int id);
  int InsertHashKey(unsigned int key, int id, bool sorted);
  // Repair's way: the entry goes to the rebuild's spool (repair_spool.h), in record order.
  int RebuildTextKey(bool title, const unsigned short* key, int id);
  int RebuildHashKey(unsigned int key, int id);
  int RemoveHashKey(unsigned int key, int id, bool mustExist);
  // Whether RemoveHashKey(key, id, true) would find the pair, without changing anything.
  int FindHashPair(unsigned int key, int id);

  // Ordinal p under the sort mode to a record id: modes 0 and 1, and 2 with hash indexes.
  // The record this many ordinals on in the same index is asked for too: a walk through the
  // ordinals in turn then finds each record on its way.
  int LookupOrdinal(int p, int* id);
  static const int kOrdinalPrefetchAhead = 4;
  // The count of key bucket b in the order of the sort mode (the hash buckets' in mode 2),
  // what the ordinal starts of that mode sum.
  int ModeCount(int b) const {
    if (sortMode_ == 2 && HasHash()) return hashIndexes_.CountOf(b);
    return (sortMode_ == 1 ? titleIndexes_ : artistIndexes_).CountOf(b);
  }
  int BucketStart(int b);
  // The record at ordinal p, read by load(int* code) from the data file positioned at it.
  template <class Entry, class Load>
  Entry* LoadAtOrdinal(int p, int* result, Load&& load);
  // The record at id, read the same way; any offset is taken.
  template <class Entry, class Load>
  Entry* LoadAtId(int id, int* result, Load&& load);
  // Writes the flags field of the record at id, and nothing else. Only its first byte is
  // written, the one that holds the deleted bit (the others never change): a write of one
  // byte is stored whole or not at all, so a failed write leaves the record as it was.
  int WriteFlags(int id, int flags);
  // Cuts the data file back to size after an add that did not complete.
  void DropTail(int size);
  // Data file size as the next record's id; refuses appends behind a tail that could not be cut.
  int NextRecordId(int* id);

  int SaveAll(IProgress* progress);
  int SortAll(IProgress* progress);

  IDataBase* owner_;
  int sortMode_;
  CDiskFile* dataFile_;
  CMyString<char> directory_;
  int count_;
  int dirty_;
  // The bucket indexes, built at their first use (see CIndexSet); the wide ones always are.
  CIndexSet<CTextIndex> artistIndexes_;
  CTextIndexW* artistWideIndex_;
  CIndexSet<CTextIndex> titleIndexes_;
  CTextIndexW* titleWideIndex_;
  CIndexSet<CHashIndex> hashIndexes_;
  // Where each bucket's ordinals begin, kept between lookups (see COrdinalStarts).
  COrdinalStarts ordinalStarts_;

 private:
  const TableLayout& layout_;
  // The file names of every index (the sets above name their files from here).
  CIndexPaths indexPaths_;
  CIndexBlock<CTextIndexW> wideBlock_;  // the wide artist index, then the wide title index
  bool marked_;          // the header on disk carries the change marker
  bool keepMarker_;      // Close must leave the marker (an index file or a Repair scan is incomplete)
  bool appendBlocked_;   // an incomplete tail could not be cut off: no more appends
  CRepairSpool* spool_;  // while Repair scans: where the index entries go
  // The files Create tried to make, in the order it makes them (index files, then the data
  // file): for each, whether nothing was there before, so that a failed Create removes it.
  static const int kCreatedFiles = 3 * kBuckets + 3;
  int createTried_;
  bool absentBeforeCreate_[kCreatedFiles];

  bool HasHash() const { return layout_.hashPattern != nullptr; }
  IKeySource* KeySource() { return this; }
  int IndexObjectCount() const { return 2 * (kBuckets + 1) + (HasHash() ? kBuckets : 0); }
  void BuildIndexSet(const char* directory);
  void DestroyIndexes();
  int CreateIndexFiles(bool noteAbsent);
  int ReadCountList(CDynArray<int>* values);
  void ApplyCounts(const CDynArray<int>& values);
  int OpenCounts();
  int CountAt(int slot) const;
  bool CountsMatch() const;
  int WriteCountList();
  int CloseIndexes();
  int RewriteHeader();
  int ReadDataHeader(char* header);
  bool RemoveCountList();
  bool RemoveInDirectory(const char* name);
  // Notes whether path is free, as the next file that Create makes.
  void NoteCreating(const char* path);
  void RemoveCreatedFiles();
  void Abandon();
  int StartOpen(const char* directory);
  void OpenDataFile(bool create);
  int ScanRecords(CProgressReporter* reporter, int fileSize, int* live);
  int CutOffTornTail(int position, int fileSize);
  // The spool slots of the index files, in count list order; then, after the scan, every
  // index file written from its slot, the index objects told their counts.
  void DescribeRebuild(CRepairSpool* spool);
  int FinishRebuiltIndexes();
  CMyString<char> PathOf(const char* name) const;
  template <class Fn>
  int UseTextIndex(bool title, const unsigned short* key, Fn&& fn, int length = -1, unsigned short high = 0);
  // Bracket(index, work), dropping the ordinal starts when the index's count changed in it
  // (its first load, or the work).
  template <class Index, class Work>
  int CountedUse(Index* index, Work&& work);
  template <class T>
  int PeekLabel(int id, int mode, int keyOnly, CMyString<T>* label);
  template <class Bucket, class Wide>
  void ForEachInFileOrder(Bucket&& bucket, Wide&& wide);
 protected:
  template <class Work>
  int UseHashIndex(CHashIndex* index, Work&& work);
 private:
  template <class Index>
  int CloseIndex(Index* index);
};

template <class Interface>
template <class Entry, class Load>
Entry* CTableBase<Interface>::LoadAtOrdinal(int p, int* result, Load&& load) {
  int code = VDB_ERR_NOT_OPEN;
  Entry* entry = nullptr;
  if (IsOpen()) {
    int id = 0;
    code = CatchToCode([&]() -> int { return LookupOrdinal(p, &id); });
    if (code == VDB_OK) {
      if (dataFile_->Seek(id)) {
        entry = load(&code);
      } else {
        code = VDB_ERR_READ;
      }
    }
  }
  if (result != nullptr) *result = code;
  return entry;
}

template <class Interface>
template <class Entry, class Load>
Entry* CTableBase<Interface>::LoadAtId(int id, int* result, Load&& load) {
  int code = VDB_ERR_READ;
  Entry* entry = nullptr;
  if (IsOpen() && dataFile_->Seek(id)) entry = load(&code);
  if (result != nullptr) *result = code;
  return entry;
}

// A hash index is loaded at its first use and then kept; every change reaches its file at
// once (except while Repair rebuilds, when Close writes it).
template <class Interface>
template <class Work>
int CTableBase<Interface>::UseHashIndex(CHashIndex* index, Work&& work) {
  // A count that changes here (the first load, the work, a failed write-back) drops the
  // ordinal starts summed from it.
  const int before = index->GetCount();
  auto keepCount = [&]() {
    if (index->GetCount() != before) ordinalStarts_.Drop();
  };
  if (!index->IsOpen()) {
    int opened = index->Open();
    if (opened != VDB_OK) {
      keepCount();
      return opened;
    }
  }
  int result = CatchToCode(work);
  int flushed = index->Flush();
  if (flushed != VDB_OK) MarkIndexesDamaged();
  keepCount();
  return result != VDB_OK ? result : flushed;
}

template <class Interface>
template <class Index>
int CTableBase<Interface>::CloseIndex(Index* index) {
  int result = index->Close();
  if (result != 0) MarkIndexesDamaged();
  return result;
}

template <class Interface>
template <class Index, class Work>
int CTableBase<Interface>::CountedUse(Index* index, Work&& work) {
  const int before = index->GetCount();
  int result = Bracket(index, work);
  if (index->GetCount() != before) ordinalStarts_.Drop();
  return result;
}

template <class Interface>
template <class Fn>
int CTableBase<Interface>::UseTextIndex(bool title, const unsigned short* key, Fn&& fn, int length, unsigned short high) {
  // Codes only, never exceptions: the callers undo their partial work by these results.
  return CatchToCode([&]() -> int {
    const unsigned short* text = TextOrEmpty(key);
    int bucket = length >= 0 && key != nullptr ? KeyBucket(text, length, high) : KeyBucket(text, &length);
    if (bucket < kBuckets) {
      CTextIndex* index = (title ? titleIndexes_ : artistIndexes_).Get(bucket);
      CScratchBuffer<char, 256> narrow;
      Require(WideToNarrow(text, length, &narrow), VDB_ERR_MEMORY);
      return CountedUse(index, [&]() -> int { return fn(index, narrow.Get(), bucket); });
    }
    CTextIndexW* index = title ? titleWideIndex_ : artistWideIndex_;
    return CountedUse(index, [&]() -> int { return fn(index, text, bucket); });
  });
}

}  // namespace vdb

#endif

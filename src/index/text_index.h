// CTextIndex (narrow keys, unit size 1) and CTextIndexW (wide keys, unit size 2): one "TIDX"
// file holding, per record, the first six units of its key and its id. The two differ only in
// the unit type, so both are one template.
//
// An index stays loaded between uses: Open begins a use (reading the file only when the index
// is not loaded, also when the file held no entries), Detach ends it keeping the entries, Close
// writes them back when they changed and drops them. The entries lie by value in chunks, each
// keeping once the key units that all its entries share (entry_chunks.h). Whole keys are never
// stored; the index asks its owner table for the label of a record id when it must compare
// whole keys (Find, FindId in a long run, Sort). Once Find has been used, or a lookup by
// ordinal has read a record, each entry may also carry a hash of its whole key, so that later
// searches skip the entries that cannot match without reading their records.
#ifndef VEXODB_INDEX_TEXT_INDEX_H
#define VEXODB_INDEX_TEXT_INDEX_H

#include <cstdint>

#include "ITable.h"
#include "MyString.h"
#include "foundation/chunked_array.h"
#include "index/entry_chunks.h"
#include "index/index_node.h"
#include "index/key_source.h"
#include "index/key_store.h"
#include "index/shared_path.h"

namespace vdb {

template <class U>
class CTextIndexT {
 public:
  typedef TIndexNode<U> Node;
  typedef CMyString<U> String;
  static const int kHeaderSize = 32;
  static const int kEntrySize = static_cast<int>(sizeof(Node));
  // Entries a chunk of the index has room for in their file form (more where they share their
  // first units). Small chunks keep what an insert or a removal reads and moves small: an index
  // of a million entries outgrows the cache, and then every byte of the chunk it touches comes
  // from memory.
  static const int kEntriesPerChunk = 128;
  // The whole-key order of an index's runs, planned for many indexes together (run_order.h):
  // the record ids of every run of two or more entries, run after run in prefix order.
  struct RunOrderSlice {
    const unsigned int* ids;
    int count;
  };
  // Sort holds the whole keys of at most this many entries at a time (or of one longer run).
  static const int kKeyBatch = 1 << 17;

  // keyKind: 0 artist, 1 title; handed back to the owner's label callbacks.
  CTextIndexT(IEntryTable* owner, const char* path, int keyKind);
  // The same, naming a file whose path the caller keeps (no copy is made).
  CTextIndexT(IEntryTable* owner, SharedPath path, int keyKind);
  // The same with the owner's keys in place given (null: none): a table that builds its
  // indexes by the thousand hands itself over as both, sparing a cross-cast for each.
  CTextIndexT(IEntryTable* owner, IKeySource* keys, SharedPath path, int keyKind);
  ~CTextIndexT();
  CTextIndexT(const CTextIndexT&) = delete;
  CTextIndexT& operator=(const CTextIndexT&) = delete;

  int Create();
  // The file Create writes for an index that holds no entries, written at path: what Create
  // of a fresh object amounts to.
  static int CreateFile(const char* path);
  // Whether the file at path is exactly the one CreateFile writes: an index of no entries
  // whose sort, close or save would read nothing more and write nothing.
  static bool HoldsNoEntries(const char* path);
  // OpenCount keeps what it read (the index stays loaded, detached), so that the next use does
  // not read the file again.
  static const bool kKeepsWhatItCounts = true;
  // Takes a file that HoldsNoEntries found as read: a fresh object is then what OpenCount of
  // that file would have left (no entries, loaded, its file matching them).
  void AssumeEmptyFileRead();
  int Open();
  int Detach();
  int Close();
  int OpenCount();
  int SetCount(int count);
  int GetCount() const;
  // node: prefix and recordId filled in by the caller (MakeNode). key, when given, is the
  // entry's whole key: it spares a later Find the record read for this entry.
  int InsertSorted(const Node& node, const U* key = nullptr);
  int Append(const Node& node, const U* key = nullptr);
  int GetAt(unsigned int index, Node* node) const;
  int RemoveAt(unsigned int index);
  // Position of the first entry whose whole key equals key.
  int Find(const U* key, int* index);
  // Position of the entry for recordId among the entries of key's prefix. In an index whose
  // entries agree with their records this is the entry that Find and a walk forward to the id
  // reach, found without fetching a single label.
  int FindId(const U* key, unsigned int recordId, int* index) const;
  // FindId where an earlier FindId answered near and at most slack entries have gone from the
  // index since: the entry then lies from near - slack to near, and is looked for there before
  // FindId searches the whole index.
  int FindIdNear(const U* key, unsigned int recordId, int near, int slack, int* index) const;
  // In a run from first to below end, taken to be in label order (the labels Sort compares,
  // equal labels in recordId order): the first entry not below recordId's label and recordId,
  // or false when a label cannot be had.
  bool SearchRunByLabel(int first, int end, unsigned int recordId, int* at) const;
  // Where recordId's whole label orders against wanted (*order as CompareKeys), or false when
  // the label cannot be had; label is room for a fetched one.
  bool CompareLabel(unsigned int recordId, const String& wanted, String* label, int* order) const;
  // plan: the order of the runs as planned ahead; where it does not fit the entries (or there
  // is none), Sort fetches the whole keys itself.
  int Sort(const RunOrderSlice* plan = nullptr);
  // Orders the entries by prefix, then recordId: the order InsertSorted keeps. A list built by
  // appending entries of unique ids and sorted once this way equals the list that inserting
  // them one by one would have built. -4 without memory, the list unchanged.
  int SortByPrefixAndId();

  // Fills node with the prefix of key (up to its zero unit, at most six units, rest zero) and
  // the record id.
  static void MakeNode(const U* key, unsigned int recordId, Node* node);

  // The label of a record (keyOnly 1: the key alone; 0: the whole sort key), or false.
  bool FetchLabel(unsigned int recordId, int keyOnly, String* label) const;
  // The texts of the record's whole label viewed in place (IKeySource::PeekLabelTexts): 1, 0
  // when the record cannot give its label, -1 when they cannot be viewed (fetch the label).
  int PeekLabelTexts(unsigned int recordId, CStoredKey* key, CStoredKey* other) const {
    return keys_ != nullptr && recordId != 0 ? keys_->PeekLabelTexts(recordId, keyKind_, key, other) : -1;
  }
  bool IsOpen() const { return open_ != 0; }
  bool IsDirty() const { return dirty_ != 0; }
  int GetKeyKind() const { return keyKind_; }
  const char* GetFileName() const { return name_; }
  // Without measuring the path: an index is used (Open) many times.
  bool HasFileName() const { return *name_ != 0; }
  // Whether the entries carry key hashes (after a Find or a LearnKeyHash), and how many of them
  // are known.
  bool HasKeyHashes() const { return hashed_; }
  int CountKnownKeyHashes() const;
  // Learns the hash of the key of the entry at position from its record where the record's
  // bytes can be had in place (a lookup by ordinal, about to read that record, asks), so that a
  // later Find passes over the entry without reading it. Silent where it cannot: the hashes
  // only save record reads.
  void LearnKeyHash(int position);
  // The entries in memory, whether or not a use is in progress.
  int GetLoadedCount() const { return entries_.GetCount(); }
  void CopyOutEntries(Node* out) const { entries_.CopyOut(out); }

 private:
  // Entries first to end (exclusive) of a sorted copy of the list share their prefix.
  struct Run {
    int first;
    int end;
  };
  // An entry of a run being sorted by whole key, with its key at hand and the key's units
  // behind those all keys of the run share packed into one number (see PackUnitsFrom).
  struct KeyedNode {
    uint64_t next;
    const U* key;
    Node node;
  };

  void DeleteAll();
  int Insert(const Node& node, int position, const U* key);
  void DropKeyHashes();
  bool StartKeyHashes();
  // Keeps the key hashes in step with an entry that went in at position with key (or none).
  void KeepKeyHashes(int position, const U* key);
  // The entries first to end (exclusive) that have key's prefix; false when none has it.
  bool FindRun(const U* key, int* first, int* end) const;
  // The run of key's prefix (first to below end, empty where none) where the prefixes ascend:
  // between its lower and upper bound, each found through the chunks' first entries and one
  // chunk.
  void AscendingRun(const U* key, int* first, int* end) const;
  // Compares the whole key of recordId with key (keyLength units): 1 equal, 0 not, -1 when
  // the key cannot be had; *hash receives the hash of the record's key.
  int MatchKey(unsigned int recordId, const U* key, int64_t keyLength, uint32_t* hash);
  // The hash of a stored key's units as this index sees them (those the label gives).
  static uint32_t StoredKeyHash(const CStoredKey& stored);
  // Asks the memory for the record of recordId ahead of MatchKey (a hint, see viewBase_).
  void PrefetchKey(unsigned int recordId) const;
  // Where records lie, from one of recordId's texts viewed in place.
  void NoteViewBase(const CStoredKey& stored, unsigned int recordId) const {
    viewBase_ = reinterpret_cast<uintptr_t>(stored.record) - recordId;
  }
  int SortRunsByWholeKey(Node* items, int count);
  int SortBatchOfRuns(Node* items, const Run* runs, int runCount, CKeyStore<U>* fetched, unsigned int* ids,
                      KeyedNode* keyed);
  static bool ApplyRunOrder(Node* items, int count, const RunOrderSlice& plan);
  // Whether items holds the entries as they stand, unit for unit and in their order.
  bool SameAsEntries(const Node* items, int count) const;
  // Fetches the whole keys of the records ids (count of them, reordered here) into keys in
  // recordId order, the order of their records in the owner's data file: 0, or the first
  // failure.
  int FetchInRecordOrder(unsigned int* ids, size_t count, CKeyStore<U>* keys) const;

  int open_;
  IEntryTable* owner_;
  IKeySource* keys_;  // the owner's keys in place, when it offers them
  // Where the last key viewed in place lay, less its record id: in a memory-mapped data file,
  // where every record lies. Only prefetches use it, so a wrong guess costs nothing but time.
  mutable uintptr_t viewBase_;
  typedef CChunkedArray<Node, kEntriesPerChunk> Entries;
  Entries entries_;
  // Beside entries_ while hashed_: per entry the hash of its whole key, 0 where not known.
  CChunkedArray<uint32_t> hashes_;
  bool hashed_;
  // The prefixes ascend (runs sorted by whole key included), so that a run lies between its
  // lower and upper bound. InsertSorted keeps it so: its search ends inside the run of its
  // prefix, or at its edge, wherever the prefixes ascend.
  bool prefixOrdered_;
  // The entries are in (prefix, recordId) order, and all canonical (IsCanonical): InsertSorted
  // then finds its place by a search that visits one chunk, with the result of the full search.
  bool ordered_;
  bool canonical_;
  int dirty_;
  CMyString<char> fileName_;  // the copy of the path, unless it is shared
  const char* name_;          // the path: fileName_'s, the shared one, or "" without a name
  int keyKind_;
  int rememberedCount_;
  bool loaded_;  // the entries are those Open read from the file, none or more, changed or not
  // The file holds exactly what Close would write for the entries as Open read them (header
  // and entries, nothing behind them): a Sort that leaves them in their order need not write.
  bool fileMatches_;
};

typedef CTextIndexT<char> CTextIndex;
typedef CTextIndexT<unsigned short> CTextIndexW;

}  // namespace vdb

#endif

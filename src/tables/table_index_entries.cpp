// Keeping a table's index entries: inserting and removing keys and hash pairs, ordinals, the
// flag write of a delete, the records' ids.
#include "tables/table_base.h"

#include <initializer_list>
#include <type_traits>

#include "entries/record_codec.h"
#include "foundation/coding.h"
#include "tables/index_use.h"

namespace vdb {

template <class Interface>
int CTableBase<Interface>::InsertTextKey(bool title, const unsigned short* key, int id, bool sorted, int length,
                                         unsigned short high) {
  return UseTextIndex(
      title, key,
      [&](auto* index, const auto* unitKey, int) {
        typename std::remove_pointer<decltype(index)>::type::Node node{};
        index->MakeNode(unitKey, static_cast<unsigned int>(id), &node);
        return sorted ? index->InsertSorted(node, unitKey) : index->Append(node, unitKey);
      },
      length, high);
}

// The deletes' way: the entry for id in the run of the key's prefix (the entry that a search
// for the whole key and a walk forward to the id would reach, without reading any record).
template <class Interface>
int CTableBase<Interface>::RemoveTextKey(bool title, const unsigned short* key, int id, int near, int slack) {
  return UseTextIndex(title, key, [&](auto* index, const auto* unitKey, int) {
    int position = 0;
    int found = index->FindIdNear(unitKey, static_cast<unsigned int>(id), near, slack, &position);
    return found != 0 ? found : index->RemoveAt(static_cast<unsigned int>(position));
  });
}

template <class Interface>
int CTableBase<Interface>::FindTextKey(bool title, const unsigned short* key, int id, int* near) {
  return UseTextIndex(title, key, [&](auto* index, const auto* unitKey, int) {
    int position = 0;
    int found = index->FindId(unitKey, static_cast<unsigned int>(id), &position);
    if (near != nullptr) *near = found == 0 ? position : -1;
    return found;
  });
}

template <class Interface>
int CTableBase<Interface>::RemoveTextId(bool title, const unsigned short* key, int id) {
  return UseTextIndex(title, key, [&](auto* index, const auto*, int) {
    typename std::remove_pointer<decltype(index)>::type::Node node{};
    // An appended entry sits at the end, a sorted one anywhere: search from the end.
    for (int at = index->GetCount() - 1; at >= 0; --at) {
      int got = index->GetAt(static_cast<unsigned int>(at), &node);
      if (got != 0) return got;
      if (node.recordId == static_cast<unsigned int>(id)) return index->RemoveAt(static_cast<unsigned int>(at));
    }
    return static_cast<int>(VDB_ERR_NOT_FOUND);
  });
}

template <class Interface>
int CTableBase<Interface>::InsertHashKey(unsigned int key, int id, bool sorted) {
  CHashIndex* index = hashIndexes_.Get(static_cast<int>((key >> 8) & 0xFF));
  return UseHashIndex(index, [&]() -> int {
    return sorted ? index->InsertSorted(key, static_cast<unsigned int>(id)) : index->Append(key, static_cast<unsigned int>(id));
  });
}

// mustExist: the deletes' way (the pair must be in the run of its key); otherwise, undoing an
// add, the pair is searched wherever it lies.
namespace {

// The position of the pair (key, id) in the run of key: 0, or the code of the failed search.
int LocateHashPair(const CHashIndex* index, unsigned int key, int id, unsigned int* at) {
  unsigned int first = 0, k = 0, v = 0;
  int n = 0;
  int found = index->Find(key, &first, &n);
  if (found != 0) return found;
  for (; n > 0; --n, ++first) {
    int got = index->GetAt(first, &k, &v);
    if (got != 0) return got;
    if (v == static_cast<unsigned int>(id)) {
      *at = first;
      return VDB_OK;
    }
  }
  return static_cast<int>(VDB_ERR_INTERNAL);
}

}  // namespace

template <class Interface>
int CTableBase<Interface>::FindHashPair(unsigned int key, int id) {
  CHashIndex* index = hashIndexes_.Get(static_cast<int>((key >> 8) & 0xFF));
  return UseHashIndex(index, [&]() -> int {
    unsigned int at = 0;
    return LocateHashPair(index, key, id, &at);
  });
}

template <class Interface>
int CTableBase<Interface>::RemoveHashKey(unsigned int key, int id, bool mustExist) {
  CHashIndex* index = hashIndexes_.Get(static_cast<int>((key >> 8) & 0xFF));
  return UseHashIndex(index, [&]() -> int {
    unsigned int k = 0, v = 0;
    if (mustExist) {
      unsigned int at = 0;
      int found = LocateHashPair(index, key, id, &at);
      return found != 0 ? found : index->RemoveAt(at);
    }
    for (int at = index->GetCount() - 1; at >= 0; --at) {
      int got = index->GetAt(static_cast<unsigned int>(at), &k, &v);
      if (got != 0) return got;
      if (k == key && v == static_cast<unsigned int>(id)) return index->RemoveAt(static_cast<unsigned int>(at));
    }
    return static_cast<int>(VDB_ERR_NOT_FOUND);
  });
}

template <class Interface>
int CTableBase<Interface>::LookupOrdinal(int p, int* id) {
  *id = 0;
  if (p < 0) return VDB_ERR_INTERNAL;
  const bool hash = sortMode_ == 2 && HasHash();
  if (!hash && sortMode_ != 0 && sortMode_ != 1) return VDB_ERR_INTERNAL;
  CIndexSet<CTextIndex>& set = sortMode_ == 1 ? titleIndexes_ : artistIndexes_;
  int bucket = 0, place = 0;
  ordinalStarts_.Locate(sortMode_, p, [this](int b) { return ModeCount(b); }, &bucket, &place);
  // The entry's index may be loaded here for the first time, and its file may hold another
  // count than the count list promised: both uses drop the starts summed from that count.
  if (hash) {
    if (bucket >= kBuckets) return VDB_ERR_INTERNAL;
    CHashIndex* index = hashIndexes_.Get(bucket);
    return UseHashIndex(index, [&]() -> int {
      unsigned int key = 0, value = 0;
      int got = index->GetAt(static_cast<unsigned int>(place), &key, &value);
      if (got == 0) *id = static_cast<int>(value);
      if (got == 0 && index->GetAt(static_cast<unsigned int>(place) + kOrdinalPrefetchAhead, &key, &value) == 0) {
        PrefetchRecord(static_cast<int>(value));
      }
      return got;
    });
  }
  auto fetch = [&](auto* index) {
    return CountedUse(index, [&]() -> int {
      typename std::remove_pointer<decltype(index)>::type::Node node{};
      int got = index->GetAt(static_cast<unsigned int>(place), &node);
      if (got != 0) return got;
      *id = static_cast<int>(node.recordId);
      // The record is read next: its key's hash costs little now and spares a FindKey the read.
      index->LearnKeyHash(place);
      if (index->GetAt(static_cast<unsigned int>(place) + kOrdinalPrefetchAhead, &node) == 0) {
        PrefetchRecord(static_cast<int>(node.recordId));
      }
      return VDB_OK;
    });
  };
  if (bucket < kBuckets) return fetch(set.Get(bucket));
  return fetch(sortMode_ == 1 ? titleWideIndex_ : artistWideIndex_);
}

template <class Interface>
int CTableBase<Interface>::WriteFlags(int id, int flags) {
  char field[4];
  EncodeFixed32(field, static_cast<uint32_t>(flags));
  if (!dataFile_->Seek(id + kRecordFlagsOffset)) return VDB_ERR_READ;
  return dataFile_->Write(field, 1) ? VDB_OK : VDB_ERR_WRITE;
}

template <class Interface>
void CTableBase<Interface>::DropTail(int size) {
  if (!dataFile_->Truncate(size)) appendBlocked_ = true;
}

template <class Interface>
int CTableBase<Interface>::NextRecordId(int* id) {
  if (appendBlocked_) return VDB_ERR_WRITE;
  return dataFile_->GetSize(id) ? VDB_OK : VDB_ERR_READ;
}

#define VEXODB_TABLE_INDEX_ENTRY_MEMBERS(I) \
  template int CTableBase<I>::InsertTextKey(bool title, const unsigned short* key, int id, bool sorted, int length, \
                                            unsigned short high); \
  template int CTableBase<I>::RemoveTextKey(bool title, const unsigned short* key, int id, int near, int slack); \
  template int CTableBase<I>::FindTextKey(bool title, const unsigned short* key, int id, int* near); \
  template int CTableBase<I>::RemoveTextId(bool title, const unsigned short* key, int id); \
  template int CTableBase<I>::InsertHashKey(unsigned int key, int id, bool sorted); \
  template int CTableBase<I>::FindHashPair(unsigned int key, int id); \
  template int CTableBase<I>::RemoveHashKey(unsigned int key, int id, bool mustExist); \
  template int CTableBase<I>::LookupOrdinal(int p, int* id); \
  template int CTableBase<I>::WriteFlags(int id, int flags); \
  template void CTableBase<I>::DropTail(int size); \
  template int CTableBase<I>::NextRecordId(int* id);

VEXODB_TABLE_INDEX_ENTRY_MEMBERS(ICdTable)
VEXODB_TABLE_INDEX_ENTRY_MEMBERS(ITrackTable)

}  // namespace vdb

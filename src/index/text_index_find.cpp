// Searching a text index: Find by whole key, FindId by record id, and the key hashes that let
// Find pass over the entries of a prefix that cannot match without reading their records.
#include <algorithm>
#include <cstdint>
#include <new>

#include "VdbErr.h"
#include "index/text_index.h"
#include "index/text_key_order.h"

namespace vdb {

using textkey::ComparePrefixToKey;
using textkey::KeyHash;

template <class U>
void CTextIndexT<U>::DropKeyHashes() {
  hashes_.RemoveAll();
  hashed_ = false;
}

// One hash per entry, as far as its label can be had (0 where not); false (and no hashes)
// without memory. The labels are read in record order, the order of the records in the data
// file, so that neighbouring records come from one read of the file rather than one each: a
// search that follows costs about one label read.
template <class U>
bool CTextIndexT<U>::StartKeyHashes() {
  if (hashed_) return true;
  for (int i = entries_.GetCount(); i > 0; --i) {
    if (!hashes_.Append(0)) {
      DropKeyHashes();
      return false;
    }
  }
  hashed_ = true;
  FillKeyHashes();
  return true;
}

// Without memory for the reading order the hashes stay unknown, to be filled by the searches.
template <class U>
void CTextIndexT<U>::FillKeyHashes() {
  struct Place {
    unsigned int recordId;
    int position;
  };
  int count = entries_.GetCount();
  Place* places = new (std::nothrow) Place[static_cast<size_t>(count)];
  if (places == nullptr) return;
  int at = 0;
  entries_.VisitFrom(0, [&](const Node& node) {
    places[at] = Place{node.recordId, at};
    ++at;
    return true;
  });
  std::sort(places, places + count, [](const Place& a, const Place& b) { return a.recordId < b.recordId; });
  String label;
  for (int i = 0; i < count; ++i) {
    if (FetchLabel(places[i].recordId, 1, &label)) hashes_.SetAt(places[i].position, KeyHash(label.GetString()));
  }
  delete[] places;
}

template <class U>
int CTextIndexT<U>::CountKnownKeyHashes() const {
  int known = 0;
  if (hashed_) hashes_.VisitFrom(0, [&known](uint32_t hash) {
      known += hash != 0 ? 1 : 0;
      return true;
    });
  return known;
}

template <class U>
int CTextIndexT<U>::Find(const U* key, int* index) {
  if (index != nullptr) *index = 0;
  if (key == nullptr || index == nullptr) return VDB_ERR_ARGUMENT;
  if (!open_) return VDB_ERR_NOT_OPEN;
  const CChunkedArray<Node>& items = entries_;
  int count = entries_.GetCount();
  int lo = 0;
  int hi = count - 1;
  int found = -1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int order = ComparePrefixToKey(items.At(mid), key);
    if (order == 0) {
      found = mid;
      break;
    }
    if (order > 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  if (found < 0) return VDB_ERR_NOT_FOUND;
  while (found > 0 && ComparePrefixToKey(items.At(found - 1), key) == 0) --found;
  // Only the labels can tell the entries of one prefix apart: exact, case-sensitive. An entry
  // whose key hash is known and differs from the key's cannot match, and its record is not
  // read; every label that is read leaves its hash for the searches to come.
  StartKeyHashes();
  uint32_t wanted = KeyHash(key);
  String label;
  int result = VDB_ERR_NOT_FOUND;
  int i = found;
  for (; i < count && ComparePrefixToKey(items.At(i), key) == 0; ++i) {
    uint32_t known = hashed_ ? hashes_.At(i) : 0;
    if (known != 0 && known != wanted) continue;
    if (!FetchLabel(items.At(i).recordId, 1, &label)) return VDB_ERR_NOT_FOUND;
    if (hashed_) hashes_.SetAt(i, KeyHash(label.GetString()));
    if (String::Compare(label.GetString(), key) == 0) {
      *index = i;
      result = VDB_OK;
      ++i;
      break;
    }
  }
  // The rest of the run gets its hashes now, in one walk, so that later searches of this
  // prefix read one record each. A label that cannot be had here leaves its hash unknown.
  for (; hashed_ && i < count && ComparePrefixToKey(items.At(i), key) == 0; ++i) {
    if (hashes_.At(i) == 0 && FetchLabel(items.At(i).recordId, 1, &label)) hashes_.SetAt(i, KeyHash(label.GetString()));
  }
  return result;
}

template <class U>
int CTextIndexT<U>::FindId(const U* key, unsigned int recordId, int* index) const {
  if (index != nullptr) *index = 0;
  if (key == nullptr || index == nullptr) return VDB_ERR_ARGUMENT;
  if (!open_) return VDB_ERR_NOT_OPEN;
  // The first entry whose prefix is not below the key's.
  int lo = 0;
  int hi = entries_.GetCount();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (ComparePrefixToKey(entries_.At(mid), key) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The end of the prefix's run.
  int end = lo;
  for (hi = entries_.GetCount(); end < hi;) {
    int mid = end + (hi - end) / 2;
    if (ComparePrefixToKey(entries_.At(mid), key) <= 0) {
      end = mid + 1;
    } else {
      hi = mid;
    }
  }
  // A run is in recordId order unless it was sorted by whole key: a binary search by id finds
  // the entry at once; where it does not, the run is walked.
  int first = lo;
  for (hi = end; first < hi;) {
    int mid = first + (hi - first) / 2;
    if (entries_.At(mid).recordId < recordId) {
      first = mid + 1;
    } else {
      hi = mid;
    }
  }
  auto isTheEntry = [&](int i) {
    return i < entries_.GetCount() && entries_.At(i).recordId == recordId && ComparePrefixToKey(entries_.At(i), key) == 0;
  };
  if (isTheEntry(first)) {
    *index = first;
    return VDB_OK;
  }
  // The run's bounds are known: the walk compares record ids only.
  int at = lo;
  int found = entries_.VisitFrom(lo, [&](const Node& node) { return at++ < end && node.recordId != recordId; });
  if (found >= end || !isTheEntry(found)) return VDB_ERR_NOT_FOUND;
  *index = found;
  return VDB_OK;
}

#define VEXODB_TEXT_INDEX_FIND_MEMBERS(U)                                   \
  template void CTextIndexT<U>::DropKeyHashes();                            \
  template bool CTextIndexT<U>::StartKeyHashes();                           \
  template void CTextIndexT<U>::FillKeyHashes();                            \
  template int CTextIndexT<U>::CountKnownKeyHashes() const;                 \
  template int CTextIndexT<U>::Find(const U*, int*);                        \
  template int CTextIndexT<U>::FindId(const U*, unsigned int, int*) const;

VEXODB_TEXT_INDEX_FIND_MEMBERS(char)
VEXODB_TEXT_INDEX_FIND_MEMBERS(unsigned short)

}  // namespace vdb

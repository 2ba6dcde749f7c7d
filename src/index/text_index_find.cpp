// Searching a text index: Find by whole key, FindId by record id, and the key hashes that let
// Find pass over the entries of a prefix that cannot match without reading their records.
#include <cstdint>
#include <cstring>

#include "VdbErr.h"
#include "foundation/prefetch.h"
#include "index/text_index.h"
#include "index/text_key_order.h"

namespace vdb {

using textkey::ComparePrefixToKey;
using textkey::KeyHash;
using textkey::UnitValue;

template <class U>
void CTextIndexT<U>::DropKeyHashes() {
  hashes_.RemoveAll();
  hashed_ = false;
}

// One unknown hash (0) per entry; false (and no hashes) without memory.
template <class U>
bool CTextIndexT<U>::StartKeyHashes() {
  if (hashed_) return true;
  if (!hashes_.AppendCopies(0, entries_.GetCount())) {
    DropKeyHashes();
    return false;
  }
  hashed_ = true;
  return true;
}

template <class U>
void CTextIndexT<U>::KeepKeyHashes(int position, const U* key) {
  if (!hashed_) return;
  // Without memory for the hash they are given up: they only save record reads.
  if (!hashes_.InsertAt(key != nullptr ? KeyHash(key) : 0, position)) DropKeyHashes();
}

template <class U>
void CTextIndexT<U>::LearnKeyHash(int position) {
  if (keys_ == nullptr || !open_ || position < 0 || position >= entries_.GetCount()) return;
  if (!StartKeyHashes() || hashes_.At(position) != 0) return;
  const unsigned int recordId = entries_.At(position).recordId;
  CStoredKey stored;
  if (recordId == 0 || keys_->PeekKey(recordId, keyKind_, &stored) != 1) return;
  NoteViewBase(stored, recordId);
  hashes_.SetAt(position, StoredKeyHash(stored));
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

// The first three lines of a record: they hold its header and, unless it lists many ids,
// its title and the start of its artist.
template <class U>
void CTextIndexT<U>::PrefetchKey(unsigned int recordId) const {
  if (viewBase_ == 0) return;
  // Integer arithmetic: the guess may point anywhere, and a prefetch never faults.
  PrefetchBytes(reinterpret_cast<const void*>(viewBase_ + recordId), 3 * 64);
}

template <class U>
uint32_t CTextIndexT<U>::StoredKeyHash(const CStoredKey& stored) {
  uint32_t h = textkey::kKeyHashStart;
  if (sizeof(U) == 1 && !stored.wide) {
    // A narrow record in a narrow index: the label is the stored bytes themselves.
    const unsigned char* units = reinterpret_cast<const unsigned char*>(stored.units);
    for (int64_t i = 0; i < stored.length; ++i) h = textkey::KeyHashStep(h, units[i]);
  } else {
    for (int64_t i = 0; i < stored.length; ++i) {
      h = textkey::KeyHashStep(h, UnitValue(StoredUnitAt(stored, i, static_cast<U*>(nullptr))));
    }
  }
  return textkey::KeyHashEnd(h);
}

template <class U>
int CTextIndexT<U>::MatchKey(unsigned int recordId, const U* key, int64_t keyLength, uint32_t* hash) {
  if (keys_ != nullptr && recordId != 0) {
    CStoredKey stored;
    int peeked = keys_->PeekKey(recordId, keyKind_, &stored);
    if (peeked == 0) return -1;
    if (peeked == 1) {
      NoteViewBase(stored, recordId);
      // The label's units as the label callback would give them, hashed and compared.
      *hash = StoredKeyHash(stored);
      if (stored.length != keyLength) return 0;
      if (sizeof(U) == 1 && !stored.wide) {
        return std::memcmp(stored.units, key, static_cast<size_t>(keyLength)) == 0 ? 1 : 0;
      }
      for (int64_t i = 0; i < keyLength; ++i) {
        if (key[i] != StoredUnitAt(stored, i, static_cast<U*>(nullptr))) return 0;
      }
      return 1;
    }
  }
  String label;
  try {
    if (!FetchLabel(recordId, 1, &label)) return -1;
    *hash = KeyHash(label.GetString());
    return String::Compare(label.GetString(), key) == 0 ? 1 : 0;
  } catch (...) {
    return -1;
  }
}

// The run of key's prefix, found as the list was always searched: a binary search for any
// entry of the prefix, then back to the first of the run around it and on to its end. Where
// the prefixes are known to ascend, the run lies between its lower and upper bound; otherwise
// the ways back and on are walked, a block at a time. False when no entry has the prefix.
template <class U>
void CTextIndexT<U>::AscendingRun(const U* key, int* first, int* end) const {
  Node probe;
  MakeNode(key, 0, &probe);
  *first = entries_.LowerBound(probe, [](const Node& a, const Node& b) { return textkey::ComparePrefixes(a, b) < 0; });
  *end = entries_.LowerBound(probe, [](const Node& a, const Node& b) { return textkey::ComparePrefixes(a, b) <= 0; });
}

template <class U>
bool CTextIndexT<U>::FindRun(const U* key, int* first, int* end) const {
  const Entries& items = entries_;
  const int count = entries_.GetCount();
  if (prefixOrdered_) {
    AscendingRun(key, first, end);
    return *first < *end;
  }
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
  if (found < 0) return false;
  *end = items.VisitFrom(found, [&](const Node& node) { return ComparePrefixToKey(node, key) == 0; });
  const int kBlock = 64;
  while (found > 0) {
    int from = found > kBlock ? found - kBlock : 0;
    int differs = -1;  // the last entry before found whose prefix is another
    int at = from;
    items.VisitFrom(from, [&](const Node& node) {
      if (at >= found) return false;
      if (ComparePrefixToKey(node, key) != 0) differs = at;
      ++at;
      return true;
    });
    if (differs >= 0) {
      found = differs + 1;
      break;
    }
    found = from;
  }
  *first = found;
  return true;
}

template <class U>
int CTextIndexT<U>::Find(const U* key, int* index) {
  if (index != nullptr) *index = 0;
  if (key == nullptr || index == nullptr) return VDB_ERR_ARGUMENT;
  if (!open_) return VDB_ERR_NOT_OPEN;
  // Only the whole keys can tell the entries of one prefix apart: exact, case-sensitive. An
  // entry whose key hash is known and differs from the key's cannot match, and its record is
  // not read. A search reads the records of its run only as far as its match, and leaves their
  // hashes for the searches to come: the work a run costs is what its searches reach of it.
  StartKeyHashes();
  int first = 0;
  int end = 0;
  if (!FindRun(key, &first, &end)) return VDB_ERR_NOT_FOUND;
  const uint32_t wanted = KeyHash(key);
  int64_t keyLength = 0;
  while (key[keyLength] != 0) ++keyLength;
  const int kBatch = 64;
  // Records are asked of the memory this many ahead of their turn.
  const int kAhead = 8;
  int positions[kBatch];
  unsigned int ids[kBatch];
  for (int i = first; i < end;) {
    // The next entries whose records must be read: their hash is not known, or is the key's.
    int c = 0;
    int next = end;
    if (hashed_) {
      int at = i;
      hashes_.VisitFrom(i, [&](uint32_t hash) {
        if (at >= end) return false;
        if (hash == 0 || hash == wanted) positions[c++] = at;
        ++at;
        return c < kBatch;
      });
      next = at < end ? at : end;
    } else {
      for (; c < kBatch && i + c < end; ++c) positions[c] = i + c;
      next = i + c;
    }
    // Their record ids: looked up one by one when they are few, else in one walk.
    if (c <= 2) {
      for (int j = 0; j < c; ++j) ids[j] = entries_.At(positions[j]).recordId;
    } else {
      int j = 0;
      int at = positions[0];
      entries_.VisitFrom(at, [&](const Node& node) {
        if (at++ == positions[j]) ids[j++] = node.recordId;
        return j < c;
      });
    }
    for (int j = 0; j < c && j < kAhead; ++j) PrefetchKey(ids[j]);
    for (int j = 0; j < c; ++j) {
      if (j + kAhead < c) PrefetchKey(ids[j + kAhead]);
      uint32_t hash = 0;
      int matched = MatchKey(ids[j], key, keyLength, &hash);
      if (matched < 0) return VDB_ERR_NOT_FOUND;
      if (hashed_) hashes_.SetAt(positions[j], hash);
      if (matched == 1) {
        *index = positions[j];
        return VDB_OK;
      }
    }
    i = next;
  }
  return VDB_ERR_NOT_FOUND;
}

template <class U>
int CTextIndexT<U>::FindId(const U* key, unsigned int recordId, int* index) const {
  if (index != nullptr) *index = 0;
  if (key == nullptr || index == nullptr) return VDB_ERR_ARGUMENT;
  if (!open_) return VDB_ERR_NOT_OPEN;
  if (ordered_ && canonical_) {
    // In (prefix, recordId) order each search below has a single answer, and the entry, where
    // there is one, lies at the lower bound of the key's prefix and the id: found by one search
    // that probes the chunks' first entries and then a single chunk. The entry is looked for to
    // be removed, which moves the chunk's entries behind it: the whole chunk is asked for at
    // once, as for an insert.
    Node probe;
    MakeNode(key, recordId, &probe);
    int at = 0;
    Node there{};
    if (!entries_.InsertionPointAndElement(
            probe, [](const Node& a, const Node& b) { return textkey::CompareByPrefixAndId(a, b) < 0; }, &at, &there) ||
        textkey::CompareByPrefixAndId(there, probe) != 0) {
      return VDB_ERR_NOT_FOUND;
    }
    *index = at;
    return VDB_OK;
  }
  // The run of the key's prefix.
  int lo = 0;
  int end = 0;
  if (prefixOrdered_) {
    AscendingRun(key, &lo, &end);
  } else {
    // The first entry whose prefix is not below the key's, then the end of the prefix's run.
    int hi = entries_.GetCount();
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (ComparePrefixToKey(entries_.At(mid), key) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    end = lo;
    for (hi = entries_.GetCount(); end < hi;) {
      int mid = end + (hi - end) / 2;
      if (ComparePrefixToKey(entries_.At(mid), key) <= 0) {
        end = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  // A run is in recordId order unless it was sorted by whole key: a search by id finds
  // the entry at once; where it does not, the run is walked.
  const int first = entries_.SearchByIds(lo, end, [recordId](const unsigned int* ids, int n) {
    int j = 0;
    while (j < n && ids[j] < recordId) ++j;
    return j;
  });
  auto isTheEntry = [&](int i) {
    return i < entries_.GetCount() && entries_.At(i).recordId == recordId && ComparePrefixToKey(entries_.At(i), key) == 0;
  };
  if (isTheEntry(first)) {
    *index = first;
    return VDB_OK;
  }
  // A long run is searched by the record's label as if Sort had put it in label order, as it
  // does; where the entry is not where the labels say (the run was never sorted, or entries
  // were added since, or a label cannot be had), the run is walked. A walk reads the entries'
  // record ids one chunk after the other, a label search waits for records: after a bulk load
  // of 1,000,000 discs, walking runs of up to 16,384 entries made deletes faster than walking
  // those of up to 4,096 or 65,536, or 512.
  const int kWalked = 16384;
  int labelled = 0;
  if (end - lo > kWalked && SearchRunByLabel(lo, end, recordId, &labelled) && isTheEntry(labelled)) {
    *index = labelled;
    return VDB_OK;
  }
  // The run's bounds are known: the walk compares record ids only.
  int found = entries_.FindRecordId(lo, end, recordId);
  if (found >= end || !isTheEntry(found)) return VDB_ERR_NOT_FOUND;
  *index = found;
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::FindIdNear(const U* key, unsigned int recordId, int near, int slack, int* index) const {
  if (key != nullptr && index != nullptr && open_ && near >= 0 && slack >= 0 && near < entries_.GetCount()) {
    // Entries alike in prefix and record id are alike byte for byte: any of them will do.
    int at = near >= slack ? near - slack : 0;
    int found = entries_.VisitFrom(at, [&](const Node& node) {
      return at++ <= near && !(node.recordId == recordId && ComparePrefixToKey(node, key) == 0);
    });
    if (found <= near) {
      *index = found;
      return VDB_OK;
    }
  }
  return FindId(key, recordId, index);
}

namespace {

// strcmp of a record's whole label, viewed in place as its narrow key, two spaces and its
// narrow other text (the label the owner gives of them), against wanted (length units).
int CompareViewedLabel(const CStoredKey& key, const CStoredKey& other, const char* wanted, size_t length) {
  const char* pieces[3] = {key.units, "  ", other.units};
  const size_t sizes[3] = {static_cast<size_t>(key.length), 2, static_cast<size_t>(other.length)};
  size_t at = 0;
  for (int p = 0; p < 3; ++p) {
    const size_t n = sizes[p] < length - at ? sizes[p] : length - at;
    const int order = std::memcmp(pieces[p], wanted + at, n);
    if (order != 0) return order;
    if (n < sizes[p]) return 1;  // wanted ends first
    at += n;
  }
  return at < length ? -1 : 0;
}

}  // namespace

// The order of the label of recordId against wanted (length units), as CompareKeys of the
// label the owner gives: in place where the record's texts can be viewed narrow in a narrow
// index, else through the label. False when the label cannot be had.
template <class U>
bool CTextIndexT<U>::CompareLabel(unsigned int recordId, const String& wanted, String* label, int* order) const {
  if (sizeof(U) == 1) {
    CStoredKey key, other;
    const int peeked = PeekLabelTexts(recordId, &key, &other);
    if (peeked == 0) return false;
    if (peeked == 1) NoteViewBase(key, recordId);
    if (peeked == 1 && !key.wide && !other.wide) {
      *order = CompareViewedLabel(key, other, reinterpret_cast<const char*>(wanted.GetString()),
                                  static_cast<size_t>(wanted.GetLength()));
      return true;
    }
  }
  if (!FetchLabel(recordId, 0, label)) return false;
  *order = textkey::CompareKeys(label->GetString(), wanted.GetString());
  return true;
}

// The search asks about several entries at once (Entries::SearchByIds): their records are
// asked for together before their labels are compared in order, so that a round waits for
// memory about once instead of once a probe.
template <class U>
bool CTextIndexT<U>::SearchRunByLabel(int first, int end, unsigned int recordId, int* at) const {
  String wanted;
  String label;
  if (!FetchLabel(recordId, 0, &wanted)) return false;
  const int found = entries_.SearchByIds(first, end, [&](const unsigned int* ids, int n) {
    for (int j = 0; j < n; ++j) PrefetchKey(ids[j]);
    for (int j = 0; j < n; ++j) {
      int order = 0;
      if (!CompareLabel(ids[j], wanted, &label, &order)) return -1;
      if (order > 0 || (order == 0 && ids[j] >= recordId)) return j;
    }
    return n;
  });
  if (found < 0) return false;
  *at = found;
  return true;
}

#define VEXODB_TEXT_INDEX_FIND_MEMBERS(U)                                   \
  template void CTextIndexT<U>::DropKeyHashes();                            \
  template bool CTextIndexT<U>::StartKeyHashes();                           \
  template void CTextIndexT<U>::KeepKeyHashes(int, const U*);               \
  template int CTextIndexT<U>::MatchKey(unsigned int, const U*, int64_t, uint32_t*); \
  template void CTextIndexT<U>::PrefetchKey(unsigned int) const;            \
  template void CTextIndexT<U>::AscendingRun(const U*, int*, int*) const;   \
  template bool CTextIndexT<U>::FindRun(const U*, int*, int*) const;        \
  template int CTextIndexT<U>::CountKnownKeyHashes() const;                 \
  template void CTextIndexT<U>::LearnKeyHash(int);                          \
  template uint32_t CTextIndexT<U>::StoredKeyHash(const CStoredKey&);       \
  template int CTextIndexT<U>::Find(const U*, int*);                        \
  template int CTextIndexT<U>::FindId(const U*, unsigned int, int*) const;              \
  template int CTextIndexT<U>::FindIdNear(const U*, unsigned int, int, int, int*) const; \
  template bool CTextIndexT<U>::SearchRunByLabel(int, int, unsigned int, int*) const; \
  template bool CTextIndexT<U>::CompareLabel(unsigned int, const String&, String*, int*) const;

VEXODB_TEXT_INDEX_FIND_MEMBERS(char)
VEXODB_TEXT_INDEX_FIND_MEMBERS(unsigned short)

}  // namespace vdb

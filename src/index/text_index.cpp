#include "index/text_index.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "foundation/coding.h"
#include "foundation/disk_file.h"
#include "foundation/errors.h"
#include "index/heap_sort.h"
#include "index/index_file.h"
#include "index/node_pool.h"

namespace vdb {

template <class U>
const int CTextIndexT<U>::kHeaderSize;
template <class U>
const int CTextIndexT<U>::kEntrySize;
template <class U>
const int CTextIndexT<U>::kKeyBatch;

namespace {

const char kMagic[4] = {'T', 'I', 'D', 'X'};
const uint16_t kVersion = 1000;
const int kPrefixUnits = 6;
const int kCountOffset = 12;

// The two key widths differ only here: how a unit is compared, stored, and which label
// callback of the owner table delivers whole keys.
inline unsigned int UnitValue(char unit) { return static_cast<unsigned char>(unit); }
inline unsigned int UnitValue(unsigned short unit) { return unit; }

inline void EncodeUnit(char* out, char unit) { *out = unit; }
inline void EncodeUnit(char* out, unsigned short unit) { EncodeFixed16(out, unit); }
inline void DecodeUnit(const char* in, char* unit) { *unit = *in; }
inline void DecodeUnit(const char* in, unsigned short* unit) { *unit = DecodeFixed16(in); }

inline int CallLabel(IEntryTable* table, int id, int keyKind, int keyOnly, CMyString<char>* label) {
  return table->GetLabelNarrow(id, keyKind, keyOnly, label);
}
inline int CallLabel(IEntryTable* table, int id, int keyKind, int keyOnly, CMyString<unsigned short>* label) {
  return table->GetLabel(id, keyKind, keyOnly, label);
}

// The bounded comparison of two prefixes: unsigned units, ending at the first zero unit or
// after six units. Nodes are packed, so their units are read through the member itself.
template <class U>
int ComparePrefixes(const TIndexNode<U>& a, const TIndexNode<U>& b) {
  for (int i = 0; i < kPrefixUnits; ++i) {
    unsigned int ua = UnitValue(a.prefix[i]);
    unsigned int ub = UnitValue(b.prefix[i]);
    if (ua != ub) return ua < ub ? -1 : 1;
    if (ua == 0) return 0;
  }
  return 0;
}

// The same against a zero-terminated key; the key is never read past its terminator.
template <class U>
int ComparePrefixToKey(const TIndexNode<U>& a, const U* key) {
  for (int i = 0; i < kPrefixUnits; ++i) {
    unsigned int ua = UnitValue(a.prefix[i]);
    unsigned int ub = UnitValue(key[i]);
    if (ua != ub) return ua < ub ? -1 : 1;
    if (ua == 0) return 0;
  }
  return 0;
}

// Behind equal prefixes: the whole sort keys (cached, or asked of the owner). A key that
// cannot be had makes the two nodes neither less nor greater.
template <class U>
int CompareWholeKeys(const TIndexNode<U>& a, const TIndexNode<U>& b) {
  typedef CMyString<U> String;
  String fetchedA;
  String fetchedB;
  const String* keyA = a.cachedKey;
  const String* keyB = b.cachedKey;
  if (keyA == nullptr) {
    if (a.owner == nullptr || !a.owner->FetchLabel(a.recordId, 0, &fetchedA)) return 0;
    keyA = &fetchedA;
  }
  if (keyB == nullptr) {
    if (b.owner == nullptr || !b.owner->FetchLabel(b.recordId, 0, &fetchedB)) return 0;
    keyB = &fetchedB;
  }
  return String::Compare(keyA->GetString(), keyB->GetString());
}

// The node ordering: prefixes, then recordIds (normal order) or whole keys (while the owner
// sorts runs by whole key, and for nodes without owner).
template <class U>
int CompareNodes(const TIndexNode<U>& a, const TIndexNode<U>& b) {
  int byPrefix = ComparePrefixes(a, b);
  if (byPrefix != 0) return byPrefix;
  if (a.owner == nullptr || b.owner == nullptr || a.owner->IsFullCompare()) return CompareWholeKeys(a, b);
  if (a.recordId != b.recordId) return a.recordId < b.recordId ? -1 : 1;
  return 0;
}

template <class U>
bool NodeLess(const TIndexNode<U>* a, const TIndexNode<U>* b) {
  return CompareNodes(*a, *b) < 0;
}

// A node's place in the (prefix, recordId) order as two numbers compared in turn: the prefix
// units up to the first zero, most significant first, then the recordId. Sorting these keys
// is several times faster than comparing the nodes themselves, which lie scattered in memory.
template <class U>
struct TPrefixIdKey {
  uint64_t high;
  uint64_t low;
  TIndexNode<U>* node;
};

template <class U>
TPrefixIdKey<U> MakePrefixIdKey(TIndexNode<U>* node) {
  const int bits = 8 * static_cast<int>(sizeof(U));
  uint64_t units[kPrefixUnits] = {};
  for (int i = 0; i < kPrefixUnits; ++i) {
    units[i] = UnitValue(node->prefix[i]);
    if (units[i] == 0) break;
  }
  TPrefixIdKey<U> key = {0, 0, node};
  // Narrow: six bytes in high, the id in low. Wide: four units in high, two and the id in low.
  int inHigh = bits == 8 ? kPrefixUnits : 4;
  for (int i = 0; i < inHigh; ++i) key.high = key.high << bits | units[i];
  for (int i = inHigh; i < kPrefixUnits; ++i) key.low = key.low << bits | units[i];
  key.low = key.low << 32 | node->recordId;
  return key;
}

template <class U>
bool PrefixIdKeyLess(const TPrefixIdKey<U>& a, const TPrefixIdKey<U>& b) {
  return a.high != b.high ? a.high < b.high : a.low < b.low;
}

// Orders items by prefix, then recordId. Where two items are equal in that order (the same
// record twice under one prefix) the heapsort decides, as it always has.
template <class U>
void SortNodesByPrefixAndId(TIndexNode<U>** items, int count) {
  if (items == nullptr || count < 2) return;
  std::unique_ptr<TPrefixIdKey<U>[]> keys(new (std::nothrow) TPrefixIdKey<U>[static_cast<size_t>(count)]);
  bool byHeap = keys == nullptr;
  if (!byHeap) {
    for (int k = 0; k < count; ++k) keys[k] = MakePrefixIdKey(items[k]);
    std::sort(keys.get(), keys.get() + count, PrefixIdKeyLess<U>);
    for (int k = 1; k < count && !byHeap; ++k) byHeap = !PrefixIdKeyLess(keys[k - 1], keys[k]);
  }
  if (byHeap) {
    HeapSort(items, count, NodeLess<U>);
    return;
  }
  for (int k = 0; k < count; ++k) items[k] = keys[k].node;
}

template <class U>
void DeleteNode(TIndexNode<U>* node) {
  delete node->cachedKey;
  node->cachedKey = nullptr;
  CNodePool<U>::Return(node);
}

// A pool node holding a copy of source (its own copy of a cached key), or null without memory.
template <class U>
TIndexNode<U>* CopyNode(const TIndexNode<U>& source) {
  TIndexNode<U>* node = CNodePool<U>::Take();
  if (node == nullptr) return nullptr;
  std::memcpy(static_cast<void*>(node), &source, sizeof(TIndexNode<U>));
  node->cachedKey = nullptr;
  if (source.cachedKey != nullptr) {
    try {
      node->cachedKey = new CMyString<U>(*source.cachedKey);
    } catch (...) {
      CNodePool<U>::Return(node);
      return nullptr;
    }
  }
  return node;
}

template <class U>
void EncodeHeader(char* out, uint32_t count) {
  std::memset(out, 0, CTextIndexT<U>::kHeaderSize);
  std::memcpy(out, kMagic, 4);
  EncodeFixed32(out + 4, CTextIndexT<U>::kHeaderSize);
  EncodeFixed16(out + 8, kVersion);
  EncodeFixed16(out + 10, sizeof(U));
  EncodeFixed32(out + kCountOffset, count);
}

// Either unit size is accepted: the entries are read with this index's own entry size.
template <class U>
bool HeaderIsOurs(const char* header) {
  uint16_t unitSize = DecodeFixed16(header + 10);
  return std::memcmp(header, kMagic, 4) == 0 && (unitSize == 1 || unitSize == 2) &&
         DecodeFixed32(header + 4) == static_cast<uint32_t>(CTextIndexT<U>::kHeaderSize) &&
         DecodeFixed16(header + 8) >= kVersion;
}

template <class U>
void EncodeEntry(char* out, const TIndexNode<U>& node) {
  for (int i = 0; i < kPrefixUnits; ++i) EncodeUnit(out + i * sizeof(U), node.prefix[i]);
  EncodeFixed32(out + kPrefixUnits * sizeof(U), node.recordId);
}

template <class U>
void DecodeEntry(const char* in, TIndexNode<U>* node) {
  for (int i = 0; i < kPrefixUnits; ++i) {
    U unit;
    DecodeUnit(in + i * sizeof(U), &unit);
    node->prefix[i] = unit;
  }
  node->recordId = DecodeFixed32(in + kPrefixUnits * sizeof(U));
}

// Whole keys compared unit by unit as unsigned values, as the string class orders them;
// strcmp compares its bytes as unsigned char.
inline int CompareKeys(const char* a, const char* b) { return std::strcmp(a, b); }
inline int CompareKeys(const unsigned short* a, const unsigned short* b) {
  return CMyString<unsigned short>::Compare(a, b);
}

// The units of key from start on, as many as 64 bits hold, most significant first and zero
// behind the key's end. Between keys that agree before start, these numbers order as the keys
// do; only keys whose numbers are equal need comparing whole. key holds at least start units.
template <class U>
uint64_t PackUnitsFrom(const U* key, int start) {
  const int bits = 8 * static_cast<int>(sizeof(U));
  uint64_t packed = 0;
  const U* at = key + start;
  for (int i = 0; i < 64 / bits; ++i) {
    uint64_t unit = UnitValue(*at);
    if (unit != 0) ++at;
    packed = packed << bits | unit;
  }
  return packed;
}

// How many units the keys of all the items share at their start.
template <class Keyed>
int SharedUnits(const Keyed* items, int count) {
  const auto* first = items[0].key;
  int shared = 0;
  while (first[shared] != 0) ++shared;
  for (int k = 1; k < count && shared > 0; ++k) {
    int i = 0;
    while (i < shared && items[k].key[i] == first[i]) ++i;
    shared = i;
  }
  return shared;
}

}  // namespace

template <class U>
CTextIndexT<U>::CTextIndexT(IEntryTable* owner, const char* path, int keyKind)
    : open_(0), owner_(owner), entries_(), dirty_(0), keyKind_(keyKind), rememberedCount_(0), fullCompare_(0) {
  try {
    if (path != nullptr) fileName_ = path;
  } catch (CMyString<char>::MYSTR_EXCEPTION) {
    fileName_.Clear();  // Create and Open then answer that there is no file name
  }
}

template <class U>
CTextIndexT<U>::~CTextIndexT() {
  if (open_) Close();
  DeleteAll();
}

template <class U>
void CTextIndexT<U>::DeleteAll() {
  int count = entries_.GetCount();
  for (int i = 0; i < count; ++i) DeleteNode(entries_.At(i));
  entries_.RemoveAll();
}

template <class U>
int CTextIndexT<U>::Create() {
  if (!HasFileName()) return VDB_ERR_OPEN;
  if (open_) {
    open_ = 0;
    return VDB_ERR_OPEN;
  }
  dirty_ = 0;
  char header[kHeaderSize];
  EncodeHeader<U>(header, 0);
  int result = WriteIndexFile(fileName_.GetString(), header, kHeaderSize);
  if (result != VDB_OK) return result;
  rememberedCount_ = entries_.GetCount();
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::Open() {
  if (!HasFileName()) return VDB_ERR_OPEN;
  if (open_) {
    Detach();
    return VDB_ERR_OPEN;
  }
  // Entries in memory are newer than the file.
  if (dirty_ || entries_.GetCount() > 0) {
    open_ = 1;
    return VDB_OK;
  }
  dirty_ = 0;
  CDiskFile file;
  char* buffer = nullptr;
  int filled = 0;
  int result = CatchToCode([&]() -> int {
    char header[kHeaderSize];
    Check(ReadIndexHeader(&file, fileName_.GetString(), header, kHeaderSize));
    Require(HeaderIsOurs<U>(header), VDB_ERR_OPEN);
    uint32_t count = DecodeFixed32(header + kCountOffset);
    if (count == 0) return VDB_OK;
    Check(CheckEntriesFit(&file, kHeaderSize, count, kEntrySize));
    int64_t bytes = static_cast<int64_t>(count) * kEntrySize;
    buffer = new (std::nothrow) char[static_cast<size_t>(bytes)];
    Require(buffer != nullptr, VDB_ERR_MEMORY);
    Require(file.Read(buffer, static_cast<unsigned int>(bytes)) != 0, VDB_ERR_READ);
    for (; filled < static_cast<int>(count); ++filled) {
      Node* node = CNodePool<U>::Take();
      Require(node != nullptr, VDB_ERR_MEMORY);
      DecodeEntry(buffer + static_cast<size_t>(filled) * kEntrySize, node);
      node->cachedKey = nullptr;
      node->owner = this;
      if (!entries_.Append(node)) {
        DeleteNode(node);
        throw VDB_ERR_MEMORY;
      }
    }
    return VDB_OK;
  });
  file.Close();
  delete[] buffer;
  if (result != VDB_OK) {
    // Nothing read before the failure may pass for the file's content.
    DeleteAll();
  }
  open_ = result == VDB_OK;
  // A file that could not be read says nothing about how many entries it holds: the count
  // known before (from the count list) stays.
  if (result == VDB_OK) rememberedCount_ = entries_.GetCount();
  return result;
}

template <class U>
int CTextIndexT<U>::Detach() {
  if (open_) {
    open_ = 0;
    rememberedCount_ = entries_.GetCount();
  }
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::Close() {
  int count = entries_.GetCount();
  // An index whose entries were never loaded still knows its count from the count list;
  // closing it must not forget that.
  if (open_ || dirty_ || count > 0) rememberedCount_ = count;
  int result = VDB_OK;
  if (dirty_) {
    size_t bytes = static_cast<size_t>(kHeaderSize) + static_cast<size_t>(count) * kEntrySize;
    result = ReplaceIndexFile(fileName_.GetString(), bytes, [&](char* buffer) {
      EncodeHeader<U>(buffer, static_cast<uint32_t>(count));
      for (int i = 0; i < count; ++i) EncodeEntry(buffer + kHeaderSize + static_cast<size_t>(i) * kEntrySize, *entries_.At(i));
    });
  }
  // Also after a failure: the entries are dropped and the index is unloaded.
  open_ = 0;
  dirty_ = 0;
  DeleteAll();
  return result;
}

template <class U>
int CTextIndexT<U>::OpenCount() {
  int result = Open();
  if (result != VDB_OK) return result;
  rememberedCount_ = entries_.GetCount();
  Detach();
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::SetCount(int count) {
  rememberedCount_ = count;
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::GetCount() const {
  return open_ ? entries_.GetCount() : rememberedCount_;
}

template <class U>
int CTextIndexT<U>::InsertSorted(const Node& node) {
  if (!open_) return VDB_ERR_NOT_OPEN;
  int count = entries_.GetCount();
  int position = 0;
  if (count > 0) {
    const CChunkedArray<Node*>& items = entries_;
    int lo = 0;
    int hi = count - 1;
    int mid = 0;
    position = -1;
    while (lo <= hi) {
      mid = lo + (hi - lo) / 2;
      // One three-way comparison answers both questions of the search.
      int order = CompareNodes(*items.At(mid), node);
      if (order < 0) {
        lo = mid + 1;
      } else if (order > 0) {
        hi = mid - 1;
      } else {
        position = mid;  // same prefix and recordId: before the entry met
        break;
      }
    }
    if (position < 0) position = CompareNodes(node, *items.At(mid)) < 0 ? mid : mid + 1;
  }
  Node* copy = CopyNode(node);
  if (copy == nullptr) return VDB_ERR_MEMORY;
  if (!entries_.InsertAt(copy, position)) {
    DeleteNode(copy);
    return VDB_ERR_MEMORY;
  }
  dirty_ = 1;
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::Append(const Node& node) {
  if (!open_) return VDB_ERR_NOT_OPEN;
  Node* copy = CopyNode(node);
  if (copy == nullptr) return VDB_ERR_MEMORY;
  if (!entries_.Append(copy)) {
    DeleteNode(copy);
    return VDB_ERR_MEMORY;
  }
  dirty_ = 1;
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::GetAt(unsigned int index, Node* node) const {
  if (!open_) return VDB_ERR_NOT_OPEN;
  if (index >= static_cast<unsigned int>(entries_.GetCount()) || node == nullptr) return VDB_ERR_ARGUMENT;
  const Node& source = *entries_.At(static_cast<int>(index));
  if (node == &source) return VDB_OK;
  node->recordId = source.recordId;
  node->owner = source.owner;
  for (int i = 0; i < kPrefixUnits; ++i) node->prefix[i] = source.prefix[i];
  delete node->cachedKey;
  node->cachedKey = nullptr;
  if (source.cachedKey != nullptr) {
    try {
      node->cachedKey = new String(*source.cachedKey);
    } catch (...) {
      return VDB_ERR_MEMORY;
    }
  }
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::RemoveAt(unsigned int index) {
  if (!open_) return VDB_ERR_NOT_OPEN;
  if (index >= static_cast<unsigned int>(entries_.GetCount())) return VDB_ERR_ARGUMENT;
  Node* node = entries_.At(static_cast<int>(index));
  if (!entries_.RemoveAt(static_cast<int>(index))) return VDB_ERR_MEMORY;
  DeleteNode(node);
  dirty_ = 1;
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::Find(const U* key, int* index) {
  if (index != nullptr) *index = 0;
  if (key == nullptr || index == nullptr) return VDB_ERR_ARGUMENT;
  if (!open_) return VDB_ERR_NOT_OPEN;
  const CChunkedArray<Node*>& items = entries_;
  int count = entries_.GetCount();
  int lo = 0;
  int hi = count - 1;
  int found = -1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int order = ComparePrefixToKey(*items.At(mid), key);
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
  while (found > 0 && ComparePrefixToKey(*items.At(found - 1), key) == 0) --found;
  // Only the labels can tell the entries of one prefix apart: exact, case-sensitive.
  String label;
  for (int i = found; i < count && ComparePrefixToKey(*items.At(i), key) == 0; ++i) {
    if (!FetchLabel(items.At(i)->recordId, 1, &label)) return VDB_ERR_NOT_FOUND;
    if (String::Compare(label.GetString(), key) == 0) {
      *index = i;
      return VDB_OK;
    }
  }
  return VDB_ERR_NOT_FOUND;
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
    if (ComparePrefixToKey(*entries_.At(mid), key) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The end of the prefix's run.
  int end = lo;
  for (hi = entries_.GetCount(); end < hi;) {
    int mid = end + (hi - end) / 2;
    if (ComparePrefixToKey(*entries_.At(mid), key) <= 0) {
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
    if (entries_.At(mid)->recordId < recordId) {
      first = mid + 1;
    } else {
      hi = mid;
    }
  }
  auto isTheEntry = [&](int i) {
    return i < entries_.GetCount() && entries_.At(i)->recordId == recordId && ComparePrefixToKey(*entries_.At(i), key) == 0;
  };
  if (isTheEntry(first)) {
    *index = first;
    return VDB_OK;
  }
  int found = entries_.VisitFrom(
      lo, [&](const Node* node) { return ComparePrefixToKey(*node, key) == 0 && node->recordId != recordId; });
  if (!isTheEntry(found)) return VDB_ERR_NOT_FOUND;
  *index = found;
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::FetchWholeKey(Node* node, String* label, CKeyStore<U>* keys) {
  if (node->owner == nullptr || node->recordId == 0) return VDB_ERR_READ;
  if (!node->owner->FetchLabel(node->recordId, 0, label)) return VDB_ERR_READ;
  // The buffer holds the label and its terminator (a unit behind an early zero would not count:
  // keys are compared up to their first zero), so it need not be measured.
  size_t units = label->GetSize() > 0 ? static_cast<size_t>(label->GetSize()) - 1 : 0;
  return keys->Put(node, label->GetString(), units) ? VDB_OK : VDB_ERR_MEMORY;
}

template <class U>
void CTextIndexT<U>::FreeWholeKeys(Node** items, int first, int end) {
  for (int i = first; i < end; ++i) {
    Node* node = items[i];
    delete node->cachedKey;
    node->cachedKey = nullptr;
  }
}

template <class U>
void CTextIndexT<U>::DropCachedKeys() {
  for (int i = 0; i < entries_.GetCount(); ++i) {
    Node* node = entries_.At(i);
    delete node->cachedKey;
    node->cachedKey = nullptr;
  }
}

template <class U>
int CTextIndexT<U>::CountCachedKeys() const {
  int cached = 0;
  for (int i = 0; i < entries_.GetCount(); ++i) cached += entries_.At(i)->cachedKey != nullptr ? 1 : 0;
  return cached;
}

template <class U>
int CTextIndexT<U>::FetchInRecordOrder(IdAndNode* items, size_t count, CKeyStore<U>* keys) {
  if (!keys->Reserve(count)) return VDB_ERR_MEMORY;
  std::sort(items, items + count, [](const IdAndNode& a, const IdAndNode& b) { return a.recordId < b.recordId; });
  String label;
  for (size_t k = 0; k < count; ++k) {
    int result = FetchWholeKey(items[k].node, &label, keys);
    if (result != VDB_OK) return result;
  }
  return VDB_OK;
}

template <class U>
void CTextIndexT<U>::FetchWholeKeys(CTextIndexT* const* indexes, int count, CKeyStore<U>* keys) {
  std::vector<IdAndNode> nodes;
  try {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += indexes[i] != nullptr ? indexes[i]->entries_.GetCount() : 0;
    nodes.reserve(total);
    for (int i = 0; i < count; ++i) {
      if (indexes[i] == nullptr) continue;
      const CChunkedArray<Node*>& entries = indexes[i]->entries_;
      for (int k = 0; k < entries.GetCount(); ++k) {
        Node* node = entries.At(k);
        if (node->cachedKey == nullptr) nodes.push_back(IdAndNode{node->recordId, node});
      }
    }
  } catch (...) {
    return;  // no memory to plan the pass: each Sort fetches its own keys
  }
  FetchInRecordOrder(nodes.data(), nodes.size(), keys);  // a failure is met again by the Sort
}

template <class U>
int CTextIndexT<U>::Sort(const CKeyStore<U>* ahead) {
  if (!open_) return VDB_ERR_NOT_OPEN;
  fullCompare_ = 0;
  int count = entries_.GetCount();
  // Sorted in one contiguous copy of the list, which is written back only on success.
  Node** items = count > 0 ? new (std::nothrow) Node*[static_cast<size_t>(count)] : nullptr;
  int result = VDB_ERR_MEMORY;
  if (count == 0 || items != nullptr) {
    entries_.CopyOut(items);
    SortNodesByPrefixAndId(items, count);
    result = SortRunsByWholeKey(items, count, ahead);
  }
  if (result == VDB_OK) {
    entries_.CopyIn(items);
    dirty_ = 1;
  } else {
    DropCachedKeys();
  }
  delete[] items;
  return result;
}

namespace {

// The end of the run of equal prefixes that begins at i.
template <class U>
int RunEnd(TIndexNode<U>* const* items, int count, int i) {
  int j = i + 1;
  while (j < count && ComparePrefixes(*items[j], *items[i]) == 0) ++j;
  return j;
}

}  // namespace

// Each run of equal prefixes, in prefix and recordId order so far, is sorted by whole key;
// entries with equal whole keys stay in recordId order. The keys that were not fetched ahead
// are fetched for a batch of runs at a time in recordId order, which is the order of the
// records in the owner's data file, so that the owner reads forward instead of jumping back at
// every run; each batch's keys are freed once its runs are sorted. The runs are found once, in
// one pass over the entries.
template <class U>
int CTextIndexT<U>::SortRunsByWholeKey(Node** items, int count, const CKeyStore<U>* ahead) {
  if (count < 2) {
    FreeWholeKeys(items, 0, count);
    return VDB_OK;
  }
  std::unique_ptr<Run[]> runs(new (std::nothrow) Run[static_cast<size_t>(count / 2 + 1)]);
  if (runs == nullptr) return VDB_ERR_MEMORY;
  int runCount = 0;
  int longest = 0;
  for (int i = 0; i < count;) {
    int end = RunEnd(items, count, i);
    if (end - i == 1) {
      FreeWholeKeys(items, i, end);
    } else {
      runs[runCount++] = Run{i, end};
      if (end - i > longest) longest = end - i;
    }
    i = end;
  }
  if (runCount == 0) return VDB_OK;
  int room = longest > kKeyBatch ? longest : (count < kKeyBatch ? count : kKeyBatch);
  std::unique_ptr<IdAndNode[]> byId(new (std::nothrow) IdAndNode[static_cast<size_t>(room)]);
  std::unique_ptr<KeyedNode[]> keyed(new (std::nothrow) KeyedNode[static_cast<size_t>(room)]);
  if (byId == nullptr || keyed == nullptr) return VDB_ERR_MEMORY;
  CKeyStore<U> fetched;
  for (int r = 0; r < runCount;) {
    // A batch: whole runs, as many as fit.
    int last = r;
    int nodes = 0;
    while (last < runCount && (nodes == 0 || nodes + runs[last].end - runs[last].first <= room)) {
      nodes += runs[last].end - runs[last].first;
      ++last;
    }
    int result = SortBatchOfRuns(items, runs.get() + r, last - r, ahead, &fetched, byId.get(), keyed.get());
    if (result != VDB_OK) return result;
    fetched.Clear();
    r = last;
  }
  return VDB_OK;
}

// The runs given: the whole keys that neither their entries nor ahead hold fetched into
// fetched in recordId order, then each run sorted. byId and keyed have room for every entry of
// those runs together.
template <class U>
int CTextIndexT<U>::SortBatchOfRuns(Node** items, const Run* runs, int runCount, const CKeyStore<U>* ahead,
                                    CKeyStore<U>* fetched, IdAndNode* byId, KeyedNode* keyed) {
  // Each entry's key as its node or ahead holds it; those of neither are fetched below.
  int total = 0;
  int n = 0;
  bool cached = false;  // some entry holds its own key, which is freed once its run is sorted
  for (int r = 0; r < runCount; ++r) {
    for (int k = runs[r].first; k < runs[r].end; ++k) {
      Node* node = items[k];
      const U* key = nullptr;
      if (node->cachedKey != nullptr) {
        key = node->cachedKey->GetString();
        cached = true;
      } else if (ahead != nullptr) {
        key = ahead->Get(node);
      }
      keyed[total++] = KeyedNode{0, key, node, node->recordId};
      if (key == nullptr) byId[n++] = IdAndNode{node->recordId, node};
    }
  }
  if (n > 0) {
    int result = FetchInRecordOrder(byId, static_cast<size_t>(n), fetched);
    if (result != VDB_OK) return result;
    for (int k = 0; k < total; ++k) {
      if (keyed[k].key == nullptr) keyed[k].key = fetched->Get(keyed[k].node);
    }
  }
  fullCompare_ = 1;
  KeyedNode* part = keyed;
  for (int r = 0; r < runCount; ++r) {
    Node** run = items + runs[r].first;
    int size = runs[r].end - runs[r].first;
    // Most keys of a run differ soon behind what they all share: compared as packed numbers
    // there, they need not be read again while they are sorted. Equal whole keys are ordered
    // by recordId, the order they arrive in: the sort is stable without the memory a merging
    // sort would ask for at every run.
    int shared = SharedUnits(part, size);
    for (int k = 0; k < size; ++k) part[k].next = PackUnitsFrom(part[k].key, shared);
    std::sort(part, part + size, [](const KeyedNode& a, const KeyedNode& b) {
      if (a.next != b.next) return a.next < b.next;
      int order = CompareKeys(a.key, b.key);
      return order != 0 ? order < 0 : a.recordId < b.recordId;
    });
    for (int k = 0; k < size; ++k) run[k] = part[k].node;
    if (cached) FreeWholeKeys(run, 0, size);
    part += size;
  }
  fullCompare_ = 0;
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::SortByPrefixAndId() {
  if (!open_) return VDB_ERR_NOT_OPEN;
  fullCompare_ = 0;
  int count = entries_.GetCount();
  if (count < 2) return VDB_OK;
  Node** items = new (std::nothrow) Node*[static_cast<size_t>(count)];
  if (items == nullptr) return VDB_ERR_MEMORY;
  entries_.CopyOut(items);
  SortNodesByPrefixAndId(items, count);
  entries_.CopyIn(items);
  delete[] items;
  dirty_ = 1;
  return VDB_OK;
}

template <class U>
void CTextIndexT<U>::MakeNode(const U* key, unsigned int recordId, Node* node) {
  if (node == nullptr) return;
  int i = 0;
  if (key != nullptr) {
    for (; i < kPrefixUnits && key[i] != 0; ++i) node->prefix[i] = key[i];
  }
  for (; i < kPrefixUnits; ++i) node->prefix[i] = 0;
  node->recordId = recordId;
  node->cachedKey = nullptr;
  node->owner = this;
}

template <class U>
bool CTextIndexT<U>::FetchLabel(unsigned int recordId, int keyOnly, String* label) const {
  if (owner_ == nullptr || recordId == 0 || label == nullptr) return false;
  try {
    return CallLabel(owner_, static_cast<int>(recordId), keyKind_, keyOnly, label) != 0;
  } catch (...) {
    return false;  // the owner's label never comes through as an exception
  }
}

template class CTextIndexT<char>;
template class CTextIndexT<unsigned short>;

}  // namespace vdb

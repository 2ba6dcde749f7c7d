// What a table answers from its indexes and records: counts, first-letter ranges, key lookups
// and labels.
#include "tables/table_base.h"

#include <cstring>
#include <initializer_list>

#include "entries/record_peek.h"
#include "foundation/conversions.h"
#include "foundation/errors.h"
#include "foundation/scratch_buffer.h"

namespace vdb {

namespace {

template <class Index>
int CountOf(const Index* index) {
  return index != nullptr ? index->GetCount() : 0;
}

}  // namespace

template <class Interface>
int CTableBase<Interface>::Reserved(void* p) {
  return p != nullptr ? VDB_ERR_NOT_SUPPORTED : VDB_ERR_ARGUMENT;
}

template <class Interface>
int CTableBase<Interface>::GetCount() {
  return count_;
}

template <class Interface>
int CTableBase<Interface>::GetSortMode() {
  return sortMode_;
}

// The ordinal of the first entry of text bucket b (kBuckets and past: the wide bucket) under
// the sort mode, artist (0) or title (1): the counts before it, kept between lookups.
template <class Interface>
int CTableBase<Interface>::BucketStart(int b) {
  return static_cast<int>(ordinalStarts_.Start(sortMode_, b < kBuckets ? b : kBuckets, [this](int k) { return ModeCount(k); }));
}

template <class Interface>
int CTableBase<Interface>::GetInitialRange(unsigned short unit, int* count) {
  if (count != nullptr) *count = 0;
  if (count == nullptr || !IsOpen() || (sortMode_ != 0 && sortMode_ != 1)) return -1;
  const unsigned short key[2] = {unit, 0};
  int bucket = KeyBucket(key);
  int first = BucketStart(bucket);
  const CIndexSet<CTextIndex>& set = sortMode_ == 1 ? titleIndexes_ : artistIndexes_;
  *count = bucket < kBuckets ? set.CountOf(bucket) : CountOf(sortMode_ == 1 ? titleWideIndex_ : artistWideIndex_);
  return first;
}

template <class Interface>
int CTableBase<Interface>::FindKey(const unsigned short* key) {
  if (key == nullptr || !IsOpen() || (sortMode_ != 0 && sortMode_ != 1)) return -1;
  bool title = sortMode_ == 1;
  int bucket = 0;
  int position = 0;
  int result = CatchToCode([&]() -> int {
    return UseTextIndex(title, key, [&](auto* index, const auto* unitKey, int keyBucket) {
      bucket = keyBucket;
      return index->Find(unitKey, &position);
    });
  });
  // Where the bucket starts, once its first load (which may change its count) is behind it.
  return result == VDB_OK ? BucketStart(bucket) + position : -1;
}

namespace {

// A label from its record's title and artist: the key alone, or key, two spaces and the
// other text, put together on the stack for the common short label.
template <class T>
void AssignLabel(const CMyString<T>& title, const CMyString<T>& artist, int mode, int keyOnly, CMyString<T>* label) {
  const CMyString<T>& key = mode == 1 ? title : artist;
  const CMyString<T>& other = mode == 1 ? artist : title;
  if (keyOnly) {
    *label = key;
    return;
  }
  size_t a = static_cast<size_t>(key.GetLength());
  size_t b = static_cast<size_t>(other.GetLength());
  CScratchBuffer<T, 256> work;
  if (!work.Reserve(a + b + 3)) throw VDB_ERR_MEMORY;
  T* text = work.Get();
  std::memcpy(text, key.GetString(), a * sizeof(T));
  text[a] = 0x20;
  text[a + 1] = 0x20;
  std::memcpy(text + a + 2, other.GetString(), b * sizeof(T));
  text[a + 2 + b] = 0;
  *label = text;
}

// The same from the title and artist viewed in the record (PeekRecordKeys), each unit as a
// label of this width takes it.
template <class T>
void AssignLabel(const CStoredKey& title, const CStoredKey& artist, int mode, int keyOnly, CMyString<T>* label) {
  const CStoredKey& key = mode == 1 ? title : artist;
  const CStoredKey& other = mode == 1 ? artist : title;
  size_t a = static_cast<size_t>(key.length);
  size_t b = keyOnly ? 0 : static_cast<size_t>(other.length);
  CScratchBuffer<T, 256> work;
  if (!work.Reserve(a + b + 3)) throw VDB_ERR_MEMORY;
  T* text = work.Get();
  for (size_t i = 0; i < a; ++i) *text++ = StoredUnitAt(key, static_cast<int64_t>(i), static_cast<T*>(nullptr));
  if (!keyOnly) {
    *text++ = 0x20;
    *text++ = 0x20;
    for (size_t i = 0; i < b; ++i) *text++ = StoredUnitAt(other, static_cast<int64_t>(i), static_cast<T*>(nullptr));
  }
  *text = 0;
  *label = work.Get();
}

}  // namespace

// The label from the texts viewed in the record: 1 done, 0 the record cannot give it, -1 when
// they cannot be viewed (the data file then stands at the record again, to be read).
template <class Interface>
template <class T>
int CTableBase<Interface>::PeekLabel(int id, int mode, int keyOnly, CMyString<T>* label) {
  const TableLayout& layout = GetLayout();
  CStoredKey title, artist;
  int peeked = PeekRecordKeys(dataFile_, layout.recordMagic, layout.recordHeaderSize, layout.recordIdCountOffset, id, &title,
                              &artist);
  if (peeked == 1) AssignLabel(title, artist, mode, keyOnly, label);
  if (peeked < 0 && !dataFile_->Seek(id)) return 0;
  return peeked;
}

template <class Interface>
int CTableBase<Interface>::GetLabel(int id, int mode, int keyOnly, CMyString<unsigned short>* label) {
  if (label == nullptr || !IsOpen() || !dataFile_->Seek(id)) return 0;
  int result = CatchToCode([&]() -> int {
    int peeked = mode == 0 || mode == 1 ? PeekLabel(id, mode, keyOnly, label) : -1;
    if (peeked >= 0) return peeked == 1 ? VDB_OK : static_cast<int>(VDB_ERR_READ);
    CMyString<unsigned short> title, artist;
    Check(ReadKeys(&title, &artist));
    if (mode != 0 && mode != 1) return VDB_ERR_ARGUMENT;
    AssignLabel(title, artist, mode, keyOnly, label);
    return VDB_OK;
  });
  return result == VDB_OK ? 1 : 0;
}

// A narrow record's texts are taken as stored: converting them to units and back through the
// code page gives the same bytes. A wide record's label is converted, unit by unit.
template <class Interface>
int CTableBase<Interface>::GetLabelNarrow(int id, int mode, int keyOnly, CMyString<char>* label) {
  if (label == nullptr || !IsOpen() || !dataFile_->Seek(id)) return 0;
  if (mode != 0 && mode != 1) return 0;
  int result = CatchToCode([&]() -> int {
    int peeked = PeekLabel(id, mode, keyOnly, label);
    if (peeked >= 0) return peeked == 1 ? VDB_OK : static_cast<int>(VDB_ERR_READ);
    bool wide = false;
    Check(ReadNarrowLabel(mode, keyOnly, label, &wide));
    if (!wide) return VDB_OK;
    CMyString<unsigned short> units;
    if (!GetLabel(id, mode, keyOnly, &units)) return VDB_ERR_READ;
    *label = WideToNarrow(units);
    return VDB_OK;
  });
  return result == VDB_OK ? 1 : 0;
}

// The id is taken as the label operations take it: one beyond the largest int fails to seek.
template <class Interface>
int CTableBase<Interface>::PeekKey(unsigned int id, int keyKind, CStoredKey* key) {
  if (key == nullptr || !IsOpen() || (keyKind != 0 && keyKind != 1)) return 0;
  const TableLayout& layout = GetLayout();
  CStoredKey title;
  return PeekRecordKeys(dataFile_, layout.recordMagic, layout.recordHeaderSize, layout.recordIdCountOffset,
                        static_cast<int>(id), keyKind == 1 ? key : &title, keyKind == 1 ? nullptr : key);
}

template <class Interface>
int CTableBase<Interface>::PeekLabelTexts(unsigned int id, int keyKind, CStoredKey* key, CStoredKey* other) {
  if (key == nullptr || other == nullptr || !IsOpen() || (keyKind != 0 && keyKind != 1)) return 0;
  const TableLayout& layout = GetLayout();
  return PeekRecordKeys(dataFile_, layout.recordMagic, layout.recordHeaderSize, layout.recordIdCountOffset,
                        static_cast<int>(id), keyKind == 1 ? key : other, keyKind == 1 ? other : key);
}

#define VEXODB_TABLE_LOOKUP_MEMBERS(I) \
  template int CTableBase<I>::Reserved(void* p); \
  template int CTableBase<I>::GetCount(); \
  template int CTableBase<I>::GetSortMode(); \
  template int CTableBase<I>::BucketStart(int b); \
  template int CTableBase<I>::GetInitialRange(unsigned short unit, int* count); \
  template int CTableBase<I>::FindKey(const unsigned short* key); \
  template int CTableBase<I>::GetLabel(int id, int mode, int keyOnly, CMyString<unsigned short>* label); \
  template int CTableBase<I>::GetLabelNarrow(int id, int mode, int keyOnly, CMyString<char>* label); \
  template int CTableBase<I>::PeekKey(unsigned int id, int keyKind, CStoredKey* key); \
  template int CTableBase<I>::PeekLabelTexts(unsigned int id, int keyKind, CStoredKey* key, CStoredKey* other);

VEXODB_TABLE_LOOKUP_MEMBERS(ICdTable)
VEXODB_TABLE_LOOKUP_MEMBERS(ITrackTable)

}  // namespace vdb

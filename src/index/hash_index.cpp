#include "index/hash_index.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/coding.h"
#include "foundation/disk_file.h"
#include "foundation/errors.h"
#include "index/heap_sort.h"
#include "index/index_file.h"

namespace vdb {

const int CHashIndex::kHeaderSize;

namespace {

const char kMagic[4] = {'H', 'I', 'D', 'X'};
const uint16_t kVersion = 1000;
const int kPairSize = 8;
const int kCountOffset = 10;

void EncodeHeader(char* out, uint32_t count) {
  std::memset(out, 0, CHashIndex::kHeaderSize);
  std::memcpy(out, kMagic, 4);
  EncodeFixed32(out + 4, CHashIndex::kHeaderSize);
  EncodeFixed16(out + 8, kVersion);
  EncodeFixed32(out + kCountOffset, count);
}

bool HeaderIsOurs(const char* header) {
  return std::memcmp(header, kMagic, 4) == 0 && DecodeFixed32(header + 4) == static_cast<uint32_t>(CHashIndex::kHeaderSize) &&
         DecodeFixed16(header + 8) >= kVersion;
}

}  // namespace

CHashIndex::CHashIndex(ICdTable* owner, const char* path)
    : owner_(owner), open_(0), dirty_(0), entries_(16), rememberedCount_(0) {
  try {
    if (path != nullptr) fileName_ = path;
  } catch (CMyString<char>::MYSTR_EXCEPTION) {
    fileName_.Clear();  // Create and Open then answer that there is no file name
  }
}

CHashIndex::~CHashIndex() {
  if (open_) Close();
}

int CHashIndex::Create() {
  if (!HasFileName() || open_) return VDB_ERR_OPEN;
  dirty_ = 0;
  char header[kHeaderSize];
  EncodeHeader(header, 0);
  int result = WriteIndexFile(fileName_.GetString(), header, kHeaderSize);
  if (result != VDB_OK) return result;
  open_ = 1;
  return Close();
}

int CHashIndex::Open() {
  if (!HasFileName() || open_) return VDB_ERR_OPEN;
  dirty_ = 0;
  CDiskFile file;
  int result = CatchToCode([&]() -> int {
    char header[kHeaderSize];
    Check(ReadIndexHeader(&file, fileName_.GetString(), header, kHeaderSize));
    Require(HeaderIsOurs(header), VDB_ERR_OPEN);
    uint32_t count = DecodeFixed32(header + kCountOffset);
    if (count == 0) return VDB_OK;
    Check(CheckEntriesFit(&file, kHeaderSize, count, kPairSize));
    // The pairs are read straight into the list's storage and decoded in place.
    Require(entries_.Resize(static_cast<int>(count)), VDB_ERR_MEMORY);
    char* raw = reinterpret_cast<char*>(entries_.GetData());
    Require(file.Read(raw, count * kPairSize) != 0, VDB_ERR_READ);
    for (uint32_t i = 0; i < count; ++i) {
      const char* at = raw + static_cast<size_t>(i) * kPairSize;
      CKeyValuePair pair;
      pair.key = DecodeFixed32(at);
      pair.value = DecodeFixed32(at + 4);
      *entries_.ElementAt(static_cast<int>(i)) = pair;
    }
    return VDB_OK;
  });
  file.Close();
  if (result != VDB_OK) entries_.RemoveAll();  // nothing read before the failure may count
  open_ = result == VDB_OK;
  return result;
}

int CHashIndex::Close() {
  if (!open_) return VDB_OK;
  int result = Write();
  // Also after a failure: the changes are dropped, the index is closed.
  open_ = 0;
  entries_.RemoveAll();
  return result;
}

int CHashIndex::Flush() {
  if (!open_) return VDB_OK;
  int result = Write();
  if (result != VDB_OK) {
    // The file may be incomplete: what is in memory no longer tells what is on disk.
    open_ = 0;
    entries_.RemoveAll();
  }
  return result;
}

int CHashIndex::Write() {
  int count = entries_.GetCount();
  rememberedCount_ = count;
  if (!dirty_) return VDB_OK;
  dirty_ = 0;
  size_t bytes = static_cast<size_t>(kHeaderSize) + static_cast<size_t>(count) * kPairSize;
  return ReplaceIndexFile(fileName_.GetString(), bytes, [&](char* buffer) {
    EncodeHeader(buffer, static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
      const CKeyValuePair* pair = entries_.GetAt(i);
      char* at = buffer + kHeaderSize + static_cast<size_t>(i) * kPairSize;
      EncodeFixed32(at, pair->key);
      EncodeFixed32(at + 4, pair->value);
    }
  });
}

int CHashIndex::OpenCount() {
  int result = Open();
  if (result != VDB_OK) return result;
  rememberedCount_ = entries_.GetCount();
  return Close();
}

int CHashIndex::SetCount(int count) {
  rememberedCount_ = count;
  return VDB_OK;
}

int CHashIndex::GetCount() const { return open_ ? entries_.GetCount() : rememberedCount_; }

int CHashIndex::Append(unsigned int key, unsigned int value) {
  if (!open_) return VDB_ERR_NOT_OPEN;
  CKeyValuePair pair = {key, value};
  if (!entries_.Append(pair)) return VDB_ERR_MEMORY;
  dirty_ = 1;
  return VDB_OK;
}

int CHashIndex::InsertSorted(unsigned int key, unsigned int value) {
  if (!open_) return VDB_ERR_NOT_OPEN;
  int count = entries_.GetCount();
  if (count == 0) return Append(key, value);
  int lo = 0;
  int hi = count - 1;
  int mid = 0;
  int position = -1;
  while (lo <= hi) {
    mid = lo + (hi - lo) / 2;
    const CKeyValuePair* at = entries_.GetAt(mid);
    if (at->key < key) {
      lo = mid + 1;
    } else if (at->key > key) {
      hi = mid - 1;
    } else {
      // The pair met by the search is suppressed; others of the run are not looked at.
      if (at->value == value) return VDB_OK;
      position = mid;
      break;
    }
  }
  if (position < 0) position = key >= entries_.GetAt(mid)->key ? mid + 1 : mid;
  CKeyValuePair pair = {key, value};
  if (!entries_.InsertAt(pair, position)) return VDB_ERR_MEMORY;
  dirty_ = 1;
  return VDB_OK;
}

int CHashIndex::GetAt(unsigned int index, unsigned int* key, unsigned int* value) const {
  if (!open_) return VDB_ERR_NOT_OPEN;
  if (index >= static_cast<unsigned int>(entries_.GetCount()) || key == nullptr || value == nullptr) return VDB_ERR_ARGUMENT;
  const CKeyValuePair* pair = entries_.GetAt(static_cast<int>(index));
  *key = pair->key;
  *value = pair->value;
  return VDB_OK;
}

int CHashIndex::RemoveAt(unsigned int index) {
  if (!open_) return VDB_ERR_NOT_OPEN;
  if (index >= static_cast<unsigned int>(entries_.GetCount())) return VDB_ERR_ARGUMENT;
  if (!entries_.RemoveAt(static_cast<int>(index))) return VDB_ERR_MEMORY;
  dirty_ = 1;
  return VDB_OK;
}

int CHashIndex::Find(unsigned int key, unsigned int* first, int* count) const {
  if (first != nullptr) *first = 0;
  if (count != nullptr) *count = 0;
  if (!open_) return VDB_ERR_NOT_OPEN;
  if (first == nullptr || count == nullptr) return VDB_ERR_ARGUMENT;
  int lo = 0;
  int hi = entries_.GetCount() - 1;
  int found = -1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    unsigned int at = entries_.GetAt(mid)->key;
    if (at < key) {
      lo = mid + 1;
    } else if (at > key) {
      hi = mid - 1;
    } else {
      found = mid;
      break;
    }
  }
  if (found < 0) return VDB_ERR_NOT_FOUND;
  while (found > 0 && entries_.GetAt(found - 1)->key == key) --found;
  int end = found;
  while (end < entries_.GetCount() && entries_.GetAt(end)->key == key) ++end;
  *first = static_cast<unsigned int>(found);
  *count = end - found;
  return VDB_OK;
}

int CHashIndex::Sort() {
  if (!open_) return VDB_ERR_NOT_OPEN;
  HeapSort(entries_.GetData(), entries_.GetCount(),
           [](const CKeyValuePair& a, const CKeyValuePair& b) { return a.key < b.key; });
  dirty_ = 1;
  return VDB_OK;
}

}  // namespace vdb

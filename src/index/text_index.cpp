#include "index/text_index.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/coding.h"
#include "foundation/disk_file.h"
#include "foundation/errors.h"
#include "index/index_file.h"
#include "index/text_index_format.h"
#include "index/text_key_order.h"

namespace vdb {

template <class U>
const int CTextIndexT<U>::kHeaderSize;
template <class U>
const int CTextIndexT<U>::kEntrySize;
template <class U>
const int CTextIndexT<U>::kKeyBatch;

using textkey::CompareByPrefixAndId;
using textkey::kPrefixUnits;

template <class U>
CTextIndexT<U>::CTextIndexT(IEntryTable* owner, const char* path, int keyKind)
    : CTextIndexT(owner, SharedPath{nullptr}, keyKind) {
  try {
    if (path != nullptr) fileName_ = path;
  } catch (CMyString<char>::MYSTR_EXCEPTION) {
    fileName_.Clear();  // Create and Open then answer that there is no file name
  }
  name_ = fileName_.GetString();
}

template <class U>
CTextIndexT<U>::CTextIndexT(IEntryTable* owner, SharedPath path, int keyKind)
    : CTextIndexT(owner, dynamic_cast<IKeySource*>(owner), path, keyKind) {}

template <class U>
CTextIndexT<U>::CTextIndexT(IEntryTable* owner, IKeySource* keys, SharedPath path, int keyKind)
    : open_(0),
      owner_(owner),
      keys_(keys),
      viewBase_(0),
      entries_(),
      hashes_(),
      hashed_(false),
      prefixOrdered_(true),
      ordered_(true),
      canonical_(true),
      dirty_(0),
      name_(path.path != nullptr ? path.path : ""),
      keyKind_(keyKind),
      rememberedCount_(0),
      loaded_(false),
      fileMatches_(false) {}

template <class U>
CTextIndexT<U>::~CTextIndexT() {
  if (open_) Close();
  DeleteAll();
}

template <class U>
void CTextIndexT<U>::DeleteAll() {
  loaded_ = false;
  fileMatches_ = false;
  entries_.RemoveAll();
  DropKeyHashes();
  prefixOrdered_ = true;
  ordered_ = true;
  canonical_ = true;
}

template <class U>
int CTextIndexT<U>::Create() {
  if (!HasFileName()) return VDB_ERR_OPEN;
  if (open_) {
    open_ = 0;
    return VDB_ERR_OPEN;
  }
  dirty_ = 0;
  int result = CreateFile(name_);
  if (result != VDB_OK) return result;
  rememberedCount_ = entries_.GetCount();
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::CreateFile(const char* path) {
  if (path == nullptr || *path == 0) return VDB_ERR_OPEN;
  char header[kHeaderSize];
  textfile::EncodeHeader<U>(header, 0);
  return WriteIndexFile(path, header, kHeaderSize);
}

template <class U>
bool CTextIndexT<U>::HoldsNoEntries(const char* path) {
  char header[kHeaderSize];
  textfile::EncodeHeader<U>(header, 0);
  return CDiskFile::HoldsOnly(path, header, kHeaderSize);
}

template <class U>
void CTextIndexT<U>::AssumeEmptyFileRead() {
  if (open_ || dirty_ || loaded_ || entries_.GetCount() > 0) return;  // not a fresh object
  loaded_ = true;
  fileMatches_ = true;
}

template <class U>
int CTextIndexT<U>::Open() {
  if (!HasFileName()) return VDB_ERR_OPEN;
  if (open_) {
    Detach();
    return VDB_ERR_OPEN;
  }
  // Entries in memory are newer than the file, or what it held when it was read (an index
  // with no entries too: its file is not read again for each use).
  if (dirty_ || loaded_ || entries_.GetCount() > 0) {
    open_ = 1;
    return VDB_OK;
  }
  dirty_ = 0;
  CDiskFile file;
  char* buffer = nullptr;
  int result = CatchToCode([&]() -> int {
    char header[kHeaderSize];
    Check(ReadIndexHeader(&file, name_, header, kHeaderSize));
    Require(textfile::HeaderIsValid(header), VDB_ERR_OPEN);
    uint32_t count = DecodeFixed32(header + textfile::kCountOffset);
    char canonical[kHeaderSize];
    textfile::EncodeHeader<U>(canonical, count);
    const bool matches = HoldsExactly(file, header, canonical, kHeaderSize, count, kEntrySize);
    if (count == 0) {
      fileMatches_ = matches;
      return VDB_OK;
    }
    Check(CheckEntriesFit(&file, kHeaderSize, count, kEntrySize));
    int64_t bytes = static_cast<int64_t>(count) * kEntrySize;
    buffer = new (std::nothrow) char[static_cast<size_t>(bytes)];
    Require(buffer != nullptr, VDB_ERR_MEMORY);
    Require(file.Read(buffer, static_cast<unsigned int>(bytes)) != 0, VDB_ERR_READ);
    Node previous = {};
    for (uint32_t k = 0; k < count; ++k) {
      Node node;
      textfile::DecodeEntry(buffer + static_cast<size_t>(k) * kEntrySize, &node);
      if (!textkey::IsCanonical(node)) canonical_ = false;
      if (k > 0 && CompareByPrefixAndId(previous, node) > 0) ordered_ = false;
      if (k > 0 && textkey::ComparePrefixes(previous, node) > 0) prefixOrdered_ = false;
      Require(entries_.Append(node), VDB_ERR_MEMORY);
      previous = node;
    }
    fileMatches_ = matches;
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
  if (result == VDB_OK) {
    rememberedCount_ = entries_.GetCount();
    loaded_ = true;
  }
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
    char header[kHeaderSize];
    textfile::EncodeHeader<U>(header, static_cast<uint32_t>(count));
    result = ReplaceIndexFile(name_, header, kHeaderSize, static_cast<size_t>(count), kEntrySize,
                              [&](char* out, size_t first, size_t n) {
                                entries_.EncodeRange(static_cast<int>(first), static_cast<int>(n), out);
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

// The entry goes in at position; so does its key's hash while the entries carry hashes (or,
// without memory for it, the hashes are given up: they only save record reads).
template <class U>
int CTextIndexT<U>::Insert(const Node& node, int position, const U* key) {
  if (!entries_.InsertAt(node, position)) return VDB_ERR_MEMORY;
  if (!textkey::IsCanonical(node)) canonical_ = false;
  KeepKeyHashes(position, key);
  dirty_ = 1;
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::InsertSorted(const Node& node, const U* key) {
  if (!open_) return VDB_ERR_NOT_OPEN;
  int count = entries_.GetCount();
  int position = 0;
  if (ordered_ && canonical_ && textkey::IsCanonical(node)) {
    // In an ordered list the full search below ends at the first entry not less than the node
    // or, where entries equal the node, before one of them: alike byte for byte, so either
    // place gives the same list.
    position = entries_.InsertionPoint(node, [](const Node& a, const Node& b) { return CompareByPrefixAndId(a, b) < 0; });
  } else if (count > 0) {
    const Entries& items = entries_;
    int lo = 0;
    int hi = count - 1;
    int mid = 0;
    position = -1;
    while (lo <= hi) {
      mid = lo + (hi - lo) / 2;
      // One three-way comparison answers both questions of the search.
      int order = CompareByPrefixAndId(items.At(mid), node);
      if (order < 0) {
        lo = mid + 1;
      } else if (order > 0) {
        hi = mid - 1;
      } else {
        position = mid;  // same prefix and recordId: before the entry met
        break;
      }
    }
    if (position < 0) position = CompareByPrefixAndId(node, items.At(mid)) < 0 ? mid : mid + 1;
  }
  return Insert(node, position, key);
}

template <class U>
int CTextIndexT<U>::Append(const Node& node, const U* key) {
  if (!open_) return VDB_ERR_NOT_OPEN;
  int count = entries_.GetCount();
  bool stillOrdered = true;
  bool stillAscending = true;
  if (count > 0) {
    // One comparison of the prefixes answers both.
    const Node last = entries_.Last();
    const int byPrefix = textkey::ComparePrefixes(last, node);
    stillAscending = byPrefix <= 0;
    stillOrdered = byPrefix < 0 || (byPrefix == 0 && last.recordId <= node.recordId);
  }
  int result = Insert(node, count, key);
  if (result == VDB_OK && !stillOrdered) ordered_ = false;
  if (result == VDB_OK && !stillAscending) prefixOrdered_ = false;
  return result;
}

template <class U>
int CTextIndexT<U>::GetAt(unsigned int index, Node* node) const {
  if (!open_) return VDB_ERR_NOT_OPEN;
  if (index >= static_cast<unsigned int>(entries_.GetCount()) || node == nullptr) return VDB_ERR_ARGUMENT;
  *node = entries_.At(static_cast<int>(index));
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::RemoveAt(unsigned int index) {
  if (!open_) return VDB_ERR_NOT_OPEN;
  if (index >= static_cast<unsigned int>(entries_.GetCount())) return VDB_ERR_ARGUMENT;
  entries_.RemoveAt(static_cast<int>(index));
  if (hashed_) hashes_.RemoveAt(static_cast<int>(index));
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
}

template <class U>
bool CTextIndexT<U>::FetchLabel(unsigned int recordId, int keyOnly, String* label) const {
  if (owner_ == nullptr || recordId == 0 || label == nullptr) return false;
  try {
    return textkey::CallLabel(owner_, static_cast<int>(recordId), keyKind_, keyOnly, label) != 0;
  } catch (...) {
    return false;  // the owner's label never comes through as an exception
  }
}

#define VEXODB_TEXT_INDEX_MEMBERS(U)                                                  \
  template CTextIndexT<U>::CTextIndexT(IEntryTable*, const char*, int);              \
  template CTextIndexT<U>::CTextIndexT(IEntryTable*, SharedPath, int);                \
  template CTextIndexT<U>::CTextIndexT(IEntryTable*, IKeySource*, SharedPath, int);   \
  template CTextIndexT<U>::~CTextIndexT();                                            \
  template int CTextIndexT<U>::Create();                                              \
  template int CTextIndexT<U>::CreateFile(const char*);                               \
  template bool CTextIndexT<U>::HoldsNoEntries(const char*);                          \
  template void CTextIndexT<U>::AssumeEmptyFileRead();                                \
  template int CTextIndexT<U>::Open();                                                \
  template int CTextIndexT<U>::Detach();                                              \
  template int CTextIndexT<U>::Close();                                               \
  template int CTextIndexT<U>::OpenCount();                                           \
  template int CTextIndexT<U>::SetCount(int);                                         \
  template int CTextIndexT<U>::GetCount() const;                                      \
  template int CTextIndexT<U>::InsertSorted(const Node&, const U*);                   \
  template int CTextIndexT<U>::Append(const Node&, const U*);                         \
  template int CTextIndexT<U>::GetAt(unsigned int, Node*) const;                      \
  template int CTextIndexT<U>::RemoveAt(unsigned int);                                \
  template void CTextIndexT<U>::MakeNode(const U*, unsigned int, Node*);              \
  template bool CTextIndexT<U>::FetchLabel(unsigned int, int, String*) const;

VEXODB_TEXT_INDEX_MEMBERS(char)
VEXODB_TEXT_INDEX_MEMBERS(unsigned short)

}  // namespace vdb

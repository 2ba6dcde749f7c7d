#include "tables/table_base.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "entries/record_codec.h"
#include "foundation/coding.h"
#include "foundation/conversions.h"
#include "foundation/errors.h"
#include "foundation/scratch_buffer.h"
#include "platform/path_ops.h"

namespace vdb {
namespace {

const unsigned short kEmptyText[1] = {0};

const unsigned short* TextOrEmpty(const unsigned short* text) { return text != nullptr ? text : kEmptyText; }

// Opens a text index for one use, runs work, ends the use; the work's code comes first.
template <class Index, class Work>
int Bracket(Index* index, Work&& work) {
  int result = index->Open();
  if (result != 0) return result;
  result = CatchToCode(work);
  int detached = index->Detach();
  return result != 0 ? result : detached;
}

template <class Index>
int CountOf(const Index* index) {
  return index != nullptr ? index->GetCount() : 0;
}

}  // namespace

template <class Interface>
CTableBase<Interface>::CTableBase(IDataBase* owner, const TableLayout& layout)
    : owner_(owner),
      sortMode_(0),
      dataFile_(nullptr),
      count_(0),
      dirty_(0),
      artistIndexes_(kBuckets),
      artistWideIndex_(nullptr),
      titleIndexes_(kBuckets),
      titleWideIndex_(nullptr),
      hashIndexes_(kBuckets),
      layout_(layout),
      marked_(false),
      keepMarker_(false),
      appendBlocked_(false),
      rebuilding_(false),
      createTried_(0),
      absentBeforeCreate_() {}

template <class Interface>
CTableBase<Interface>::~CTableBase() {
  DestroyIndexes();
  delete dataFile_;
}

template <class Interface>
CMyString<char> CTableBase<Interface>::PathOf(const char* name) const {
  return directory_ + CMyString<char>(name);
}

// ---------------------------------------------------------------------------------------------
// Index set

template <class Interface>
void CTableBase<Interface>::BuildIndexSet(const char* directory) {
  Require(directory != nullptr, VDB_ERR_ARGUMENT);
  CMyString<char> path(directory);
  if (path.Right(1) != CMyString<char>("\\") && path.Right(1) != CMyString<char>("/")) path += CMyString<char>("\\");
  directory_ = path;
  indexPaths_.Build(directory_, layout_);
  // One index object per bucket file of a family, made by make(path of the file).
  auto fillSet = [this](auto* set, auto* block, CIndexPaths::Family family, auto make) {
    Require(block->Reserve(kBuckets), VDB_ERR_MEMORY);
    for (int b = 0; b < kBuckets; ++b) {
      Require(set->Append(make(block, SharedPath{indexPaths_.Bucket(family, b)})), VDB_ERR_MEMORY);
    }
  };
  auto text = [this](int keyKind) {
    return [this, keyKind](auto* block, SharedPath file) { return block->Add(this, file, keyKind); };
  };
  fillSet(&titleIndexes_, &titleBlock_, CIndexPaths::kTitle, text(1));
  fillSet(&artistIndexes_, &artistBlock_, CIndexPaths::kArtist, text(0));
  Require(wideBlock_.Reserve(2), VDB_ERR_MEMORY);
  artistWideIndex_ = wideBlock_.Add(this, SharedPath{indexPaths_.ArtistWide()}, 0);
  titleWideIndex_ = wideBlock_.Add(this, SharedPath{indexPaths_.TitleWide()}, 1);
  if (!HasHash()) return;
  fillSet(&hashIndexes_, &hashBlock_, CIndexPaths::kHash,
          [this](CIndexBlock<CHashIndex>* block, SharedPath file) { return block->Add(HashOwner(), file); });
}

// Destroys every index object without writing anything.
template <class Interface>
void CTableBase<Interface>::DestroyIndexes() {
  artistBlock_.Clear();
  titleBlock_.Clear();
  hashBlock_.Clear();
  wideBlock_.Clear();  // the wide artist index first
  artistIndexes_.RemoveAll();
  titleIndexes_.RemoveAll();
  hashIndexes_.RemoveAll();
  artistWideIndex_ = nullptr;
  titleWideIndex_ = nullptr;
  indexPaths_.Clear();
}

// Visits every index object in the order in which Create makes their files.
template <class Interface>
template <class Fn>
void CTableBase<Interface>::ForEachInFileOrder(Fn&& fn) {
  for (int b = 0; b < kBuckets; ++b) {
    fn(*artistIndexes_.GetAt(b));
    fn(*titleIndexes_.GetAt(b));
    if (HasHash()) fn(*hashIndexes_.GetAt(b));
  }
  fn(artistWideIndex_);
  fn(titleWideIndex_);
}

template <class Interface>
int CTableBase<Interface>::CreateIndexFiles() {
  createTried_ = 0;
  ForEachInFileOrder([this](auto* index) {
    NoteCreating(index->GetFileName());
    Check(index->Create());
  });
  return VDB_OK;
}

template <class Interface>
void CTableBase<Interface>::NoteCreating(const char* path) {
  if (createTried_ < kCreatedFiles) absentBeforeCreate_[createTried_++] = !PathExists(path);
}

// Removes the files that Create made (a file that was there before stays). Needs no memory.
template <class Interface>
void CTableBase<Interface>::RemoveCreatedFiles() {
  if (createTried_ == 0) return;  // the index set may be incomplete: Create made no file
  int i = 0;
  ForEachInFileOrder([this, &i](auto* index) {
    if (i < createTried_ && absentBeforeCreate_[i]) RemoveFileAt(index->GetFileName());
    ++i;
  });
  if (i < createTried_ && absentBeforeCreate_[i]) RemoveInDirectory(layout_.dataFileName);
  createTried_ = 0;
}

template <class Interface>
void CTableBase<Interface>::UndoCreate() {
  RemoveCreatedFiles();
  Abandon();
}

// Count list slots: artist buckets, wide artist, title buckets, wide title, hash buckets.
template <class Interface>
int CTableBase<Interface>::CountAt(int slot) const {
  if (slot < kBuckets) return (*artistIndexes_.GetAt(slot))->GetCount();
  if (slot == kBuckets) return artistWideIndex_->GetCount();
  slot -= kBuckets + 1;
  if (slot < kBuckets) return (*titleIndexes_.GetAt(slot))->GetCount();
  if (slot == kBuckets) return titleWideIndex_->GetCount();
  return (*hashIndexes_.GetAt(slot - kBuckets - 1))->GetCount();
}

template <class Interface>
void CTableBase<Interface>::ApplyCounts(const CDynArray<int>& values) {
  for (int b = 0; b < kBuckets; ++b) (*artistIndexes_.GetAt(b))->SetCount(*values.GetAt(b));
  artistWideIndex_->SetCount(*values.GetAt(kBuckets));
  for (int b = 0; b < kBuckets; ++b) (*titleIndexes_.GetAt(b))->SetCount(*values.GetAt(kBuckets + 1 + b));
  titleWideIndex_->SetCount(*values.GetAt(2 * kBuckets + 1));
  if (!HasHash()) return;
  for (int b = 0; b < kBuckets; ++b) (*hashIndexes_.GetAt(b))->SetCount(*values.GetAt(2 * kBuckets + 2 + b));
}

template <class Interface>
int CTableBase<Interface>::ReadCountList(CDynArray<int>* values) {
  const int slots = IndexObjectCount();
  const unsigned int bytes = static_cast<unsigned int>(slots) * 4;
  CDiskFile file;
  Require(file.Open(PathOf(layout_.countListName).GetString(), OPEN_READ), VDB_ERR_OPEN);
  int size = 0;
  Require(file.GetSize(&size), VDB_ERR_OPEN);
  Require(size == static_cast<int>(bytes), VDB_ERR_INCONSISTENT);
  char* buffer = new (std::nothrow) char[bytes];
  Require(buffer != nullptr, VDB_ERR_MEMORY);
  int result = VDB_OK;
  if (!file.Read(buffer, bytes)) {
    result = VDB_ERR_READ;
  } else {
    values->RemoveAll();
    for (int i = 0; i < slots && result == VDB_OK; ++i) {
      int value = static_cast<int>(DecodeFixed32(buffer + 4 * i));
      // No index holds a negative count: such a list is damaged, even where its counts add
      // up, and the index files are counted instead.
      if (value < 0) {
        result = VDB_ERR_INCONSISTENT;
      } else if (!values->Append(value)) {
        result = VDB_ERR_MEMORY;
      }
    }
  }
  delete[] buffer;
  return result;
}

template <class Interface>
int CTableBase<Interface>::OpenCounts() {
  ForEachInFileOrder([](auto* index) { Check(index->OpenCount()); });
  return VDB_OK;
}

template <class Interface>
bool CTableBase<Interface>::CountsMatch() const {
  long long artists = 0, titles = 0, hashes = 0;
  for (int b = 0; b < kBuckets; ++b) {
    artists += CountAt(b);
    titles += CountAt(kBuckets + 1 + b);
    if (HasHash()) hashes += CountAt(2 * kBuckets + 2 + b);
  }
  artists += CountAt(kBuckets);
  titles += CountAt(2 * kBuckets + 1);
  if (artists != count_ || titles != count_) return false;
  return !HasHash() || hashes == count_;
}

template <class Interface>
int CTableBase<Interface>::WriteCountList() {
  const int slots = IndexObjectCount();
  CMyString<char> path = PathOf(layout_.countListName);  // before anything that must be freed
  char* buffer = new (std::nothrow) char[static_cast<size_t>(slots) * 4];
  if (buffer == nullptr) return VDB_ERR_MEMORY;
  for (int i = 0; i < slots; ++i) EncodeFixed32(buffer + 4 * i, static_cast<uint32_t>(CountAt(i)));
  int result = VDB_OK;
  CDiskFile file;
  if (!file.Open(path.GetString(), OPEN_CREATE)) {
    result = VDB_ERR_CREATE;
  } else if (!file.Write(buffer, static_cast<unsigned int>(slots) * 4)) {
    result = VDB_ERR_WRITE;
  }
  if (file.IsOpen() && !file.Close() && result == VDB_OK) result = VDB_ERR_WRITE;
  delete[] buffer;
  return result;
}

// True when no count list is left behind.
template <class Interface>
bool CTableBase<Interface>::RemoveCountList() {
  return RemoveInDirectory(layout_.countListName);
}

// True when no file of that name is left in the directory. Needs no memory: the path is built
// on the stack.
template <class Interface>
bool CTableBase<Interface>::RemoveInDirectory(const char* name) {
  char path[PATH_MAX];
  int length = directory_.GetLength();
  size_t nameLength = std::strlen(name);
  if (static_cast<size_t>(length) + nameLength >= sizeof path) return false;
  std::memcpy(path, directory_.GetString(), static_cast<size_t>(length));
  std::memcpy(path + length, name, nameLength + 1);
  return RemoveFileAt(path);
}

template <class Interface>
template <class Index>
int CTableBase<Interface>::CloseIndex(Index* index) {
  int result = index->Close();
  if (result != 0) MarkIndexesDamaged();
  return result;
}

template <class Interface>
int CTableBase<Interface>::CloseIndexes() {
  int result = VDB_OK;
  auto keep = [&result](int code) {
    if (result == VDB_OK) result = code;
  };
  for (int b = 0; b < artistIndexes_.GetCount(); ++b) keep(CloseIndex(*artistIndexes_.GetAt(b)));
  if (artistWideIndex_ != nullptr) keep(CloseIndex(artistWideIndex_));
  for (int b = 0; b < titleIndexes_.GetCount(); ++b) keep(CloseIndex(*titleIndexes_.GetAt(b)));
  if (titleWideIndex_ != nullptr) keep(CloseIndex(titleWideIndex_));
  for (int b = 0; b < hashIndexes_.GetCount(); ++b) keep(CloseIndex(*hashIndexes_.GetAt(b)));
  return result;
}

// ---------------------------------------------------------------------------------------------
// Data file header

template <class Interface>
int CTableBase<Interface>::ReadDataHeader(char* header) {
  if (!dataFile_->Read(header, static_cast<unsigned int>(layout_.dataHeaderSize))) return VDB_ERR_OPEN;
  if (std::memcmp(header, layout_.dataMagic, 4) != 0) return VDB_ERR_OPEN;
  if (static_cast<int>(DecodeFixed32(header + 4)) != layout_.dataHeaderSize) return VDB_ERR_OPEN;
  if (DecodeFixed16(header + 8) < 1000) return VDB_ERR_OPEN;
  return VDB_OK;
}

template <class Interface>
int CTableBase<Interface>::RewriteHeader() {
  const int size = layout_.dataHeaderSize;
  char* header = new (std::nothrow) char[static_cast<size_t>(size)];
  if (header == nullptr) return VDB_ERR_MEMORY;
  int result = VDB_OK;
  if (!dataFile_->Seek(0)) {
    result = layout_.closeSeekError;
  } else if (!dataFile_->Read(header, static_cast<unsigned int>(size))) {
    result = VDB_ERR_READ;
  } else if (std::memcmp(header, layout_.dataMagic, 4) != 0 || static_cast<int>(DecodeFixed32(header + 4)) != size ||
             DecodeFixed16(header + 8) < 1000) {
    result = layout_.closeSeekError == VDB_ERR_CLOSE ? VDB_ERR_INCONSISTENT : VDB_ERR_READ;
  } else {
    EncodeFixed32(header + layout_.countOffset, static_cast<uint32_t>(count_));
    if (!dataFile_->Seek(0)) {
      result = layout_.closeSeekError;
    } else if (!dataFile_->Write(header, static_cast<unsigned int>(size))) {
      result = VDB_ERR_WRITE;
    }
  }
  delete[] header;
  return result;
}

template <class Interface>
void CTableBase<Interface>::MarkChanged() {
  if (!marked_) {
    char marker[4];
    EncodeFixed32(marker, 0xFFFFFFFFu);
    Require(dataFile_->Seek(layout_.countOffset) && dataFile_->Write(marker, 4), VDB_ERR_WRITE);
    marked_ = true;
  }
  dirty_ = 1;
}

template <class Interface>
void CTableBase<Interface>::MarkIndexesDamaged() {
  keepMarker_ = true;
  if (dataFile_ != nullptr) CatchToCode([this]() -> int {
      MarkChanged();
      return 0;
    });
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

template <class Interface>
void CTableBase<Interface>::Abandon() {
  DestroyIndexes();
  if (dataFile_ != nullptr) {
    if (dataFile_->IsOpen()) dataFile_->Close();
    delete dataFile_;
    dataFile_ = nullptr;
  }
  count_ = 0;
  dirty_ = 0;
  marked_ = false;
  keepMarker_ = false;
  appendBlocked_ = false;
  rebuilding_ = false;
  createTried_ = 0;
}

template <class Interface>
int CTableBase<Interface>::Create(const char* directory) {
  if (IsOpen()) return VDB_ERR_ALREADY_OPEN;
  int result = CatchToCode([&]() -> int {
    count_ = 0;
    dirty_ = 0;
    BuildIndexSet(directory);
    Check(CreateIndexFiles());
    OpenDataFile(true);
    const int size = layout_.dataHeaderSize;
    char* header = new (std::nothrow) char[static_cast<size_t>(size)];
    Require(header != nullptr, VDB_ERR_MEMORY);
    std::memset(header, 0, static_cast<size_t>(size));
    std::memcpy(header, layout_.dataMagic, 4);
    EncodeFixed32(header + 4, static_cast<uint32_t>(size));
    EncodeFixed16(header + 8, 1000);
    bool written = dataFile_->Write(header, static_cast<unsigned int>(size));
    delete[] header;
    Require(written, VDB_ERR_CREATE);
    return VDB_OK;
  });
  if (result != VDB_OK) UndoCreate();
  return result;
}

// Opens the data file read+write as dataFile_ (created empty when create): throws -4, or -1
// (create) / -2 (open) when the file cannot be had.
template <class Interface>
void CTableBase<Interface>::OpenDataFile(bool create) {
  CMyString<char> path = PathOf(layout_.dataFileName);  // before anything that must be freed
  CDiskFile* file = new (std::nothrow) CDiskFile();
  Require(file != nullptr, VDB_ERR_MEMORY);
  if (create) NoteCreating(path.GetString());
  if (!(create ? file->CreateForUpdate(path.GetString()) : file->Open(path.GetString(), OPEN_READWRITE))) {
    delete file;
    throw create ? VDB_ERR_CREATE : VDB_ERR_OPEN;
  }
  file->SetRandomFill(layout_.readAhead);
  dataFile_ = file;
}

template <class Interface>
int CTableBase<Interface>::StartOpen(const char* directory) {
  dirty_ = 0;
  count_ = 0;
  BuildIndexSet(directory);
  CDynArray<int> values(16);
  if (CatchToCode([&]() -> int { return ReadCountList(&values); }) == VDB_OK) {
    ApplyCounts(values);
  } else {
    Check(OpenCounts());
  }
  OpenDataFile(false);
  char* header = new (std::nothrow) char[static_cast<size_t>(layout_.dataHeaderSize)];
  Require(header != nullptr, VDB_ERR_MEMORY);
  int result = ReadDataHeader(header);
  if (result == VDB_OK) count_ = static_cast<int>(DecodeFixed32(header + layout_.countOffset));
  delete[] header;
  Check(result);
  return VDB_OK;
}

// A failed Open changes no file: everything it built is dropped without writing.
template <class Interface>
int CTableBase<Interface>::Open(const char* directory) {
  if (IsOpen()) return VDB_ERR_ALREADY_OPEN;
  int result = CatchToCode([&]() -> int {
    StartOpen(directory);
    Require(CountsMatch(), VDB_ERR_INCONSISTENT);
    return VDB_OK;
  });
  if (result != VDB_OK) Abandon();
  return result;
}

template <class Interface>
int CTableBase<Interface>::Close() {
  if (!IsOpen()) {
    Abandon();
    return VDB_OK;
  }
  int result = CatchToCode([this]() -> int { return WriteCountList(); });
  // A count list that was not written whole must not vouch for the index files: without one,
  // Open counts the entries of every index file itself.
  if (result != VDB_OK && !RemoveCountList()) MarkIndexesDamaged();
  int indexes = CloseIndexes();
  if (result == VDB_OK) result = indexes;
  if (dirty_ && !keepMarker_) {
    dirty_ = 0;
    int header = RewriteHeader();
    if (header != VDB_OK) result = header;
  }
  if (keepMarker_) RemoveCountList();
  if (!dataFile_->Close() && result == VDB_OK) result = VDB_ERR_CLOSE;
  Abandon();
  return result;
}

template <class Interface>
int CTableBase<Interface>::Repair(const char* directory, IProgress* progress) {
  if (directory == nullptr || progress == nullptr) return VDB_ERR_ARGUMENT;
  if (IsOpen()) return VDB_ERR_ALREADY_OPEN;
  if (Open(directory) == VDB_OK) {
    Close();
    return VDB_OK;
  }
  CProgressReporter reporter(progress);
  int result = CatchToCode([&]() -> int {
    dirty_ = 0;
    count_ = 0;
    BuildIndexSet(directory);
    // Without a count list a half-finished rebuild cannot pass for a consistent table.
    RemoveCountList();
    Check(CreateIndexFiles());
    OpenDataFile(false);
    int fileSize = 0;
    Require(dataFile_->GetSize(&fileSize), VDB_ERR_READ);
    char* header = new (std::nothrow) char[static_cast<size_t>(layout_.dataHeaderSize)];
    Require(header != nullptr, VDB_ERR_MEMORY);
    int headerResult = ReadDataHeader(header);
    if (headerResult == VDB_OK) count_ = static_cast<int>(DecodeFixed32(header + layout_.countOffset));
    delete[] header;
    Check(headerResult);
    if (count_ == 0) return VDB_OK;
    // Until the scan completes, the header must not vouch for the indexes being rebuilt.
    MarkChanged();
    // The rebuilt indexes are filled in bulk: hash files written once, by Close, and text
    // entries appended in record order and then sorted once by prefix and id, which gives the
    // very lists that inserting them one by one would.
    rebuilding_ = true;
    int live = 0;
    int scan = CatchToCode([&]() -> int { return ScanRecords(&reporter, fileSize, &live); });
    rebuilding_ = false;
    int sorted = SortRebuiltIndexes();
    if (scan == VDB_OK) scan = sorted;
    if (scan != VDB_OK) {
      keepMarker_ = true;
      return scan;
    }
    count_ = live;
    dirty_ = 1;
    return VDB_OK;
  });
  if (IsOpen()) {
    Close();
  } else {
    Abandon();
  }
  return result;
}

// Walks the records from the end of the header. A record cut short at the end of the file is
// an add that never completed: the scan ends there as complete and cuts it off.
template <class Interface>
int CTableBase<Interface>::ScanRecords(CProgressReporter* reporter, int fileSize, int* live) {
  const int headerSize = layout_.recordHeaderSize;
  char header[64];
  Require(dataFile_->Seek(layout_.dataHeaderSize), VDB_ERR_READ);
  for (;;) {
    int p = 0;
    Require(dataFile_->Tell(&p), VDB_ERR_READ);
    if (static_cast<unsigned int>(p) >= static_cast<unsigned int>(fileSize)) return VDB_OK;
    reporter->Report(p, fileSize);
    if (fileSize - p < headerSize) {
      Require(dataFile_->Truncate(p), VDB_ERR_WRITE);
      return VDB_OK;
    }
    Require(dataFile_->Read(header, static_cast<unsigned int>(headerSize)), VDB_ERR_READ);
    Require(std::memcmp(header, layout_.recordMagic, 4) == 0 && DecodeFixed16(header + 8) >= 1000, VDB_ERR_READ);
    uint32_t recordSize = DecodeFixed32(header + kRecordLengthOffset);
    if (static_cast<int64_t>(p) + recordSize > fileSize) return CutOffTornTail(p, fileSize);
    Require(dataFile_->Seek(p), VDB_ERR_READ);
    int code = VDB_OK;
    IEntry* entry = LoadRecord(&code);
    if (entry == nullptr) return code;
    int behind = 0;
    int result = dataFile_->Tell(&behind) ? VDB_OK : VDB_ERR_READ;
    if (result == VDB_OK && (DecodeFixed32(header + kRecordFlagsOffset) & ENTRY_FLAG_DELETED) == 0) {
      ++*live;
      result = IndexRecord(entry, p);
    }
    delete entry;
    Check(result);
    Require(dataFile_->Seek(behind), VDB_ERR_READ);
  }
}

// A record at position whose length reaches past the end of the file is an add that never
// completed only when nothing behind it looks like a record: a damaged length in the middle
// must not cut off the records that follow it. Those stop the scan as damage instead.
template <class Interface>
int CTableBase<Interface>::CutOffTornTail(int position, int fileSize) {
  const size_t magicSize = 4;
  char chunk[4096];
  int from = position + 1;
  while (static_cast<int64_t>(from) + static_cast<int64_t>(magicSize) <= fileSize) {
    const int length = std::min<int>(static_cast<int>(sizeof chunk), fileSize - from);
    Require(dataFile_->Seek(from) && dataFile_->Read(chunk, static_cast<unsigned int>(length)), VDB_ERR_READ);
    for (int i = 0; i + static_cast<int>(magicSize) <= length; ++i) {
      if (std::memcmp(chunk + i, layout_.recordMagic, magicSize) == 0) return VDB_ERR_READ;
    }
    // A magic may straddle two chunks: the next one starts three bytes early.
    if (from + length >= fileSize) break;
    from += length - static_cast<int>(magicSize) + 1;
  }
  Require(dataFile_->Truncate(position), VDB_ERR_WRITE);
  return VDB_OK;
}

// ---------------------------------------------------------------------------------------------
// Shared operations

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

template <class Interface>
int CTableBase<Interface>::GetInitialRange(unsigned short unit, int* count) {
  if (count != nullptr) *count = 0;
  if (count == nullptr || !IsOpen() || (sortMode_ != 0 && sortMode_ != 1)) return -1;
  const CDynArray<CTextIndex*>& set = sortMode_ == 1 ? titleIndexes_ : artistIndexes_;
  const unsigned short key[2] = {unit, 0};
  int bucket = KeyBucket(key);
  int first = 0;
  for (int b = 0; b < bucket && b < kBuckets; ++b) first += CountOf(*set.GetAt(b));
  *count = bucket < kBuckets ? CountOf(*set.GetAt(bucket)) : CountOf(sortMode_ == 1 ? titleWideIndex_ : artistWideIndex_);
  return first;
}

template <class Interface>
template <class Fn>
int CTableBase<Interface>::UseTextIndex(bool title, const unsigned short* key, Fn&& fn) {
  // Codes only, never exceptions: the callers undo their partial work by these results.
  return CatchToCode([&]() -> int {
    const unsigned short* text = TextOrEmpty(key);
    int bucket = KeyBucket(text);
    if (bucket < kBuckets) {
      CTextIndex* index = *(title ? titleIndexes_ : artistIndexes_).GetAt(bucket);
      CScratchBuffer<char, 256> narrow;
      Require(WideToNarrow(text, &narrow), VDB_ERR_MEMORY);
      return Bracket(index, [&]() -> int { return fn(index, narrow.Get(), bucket); });
    }
    CTextIndexW* index = title ? titleWideIndex_ : artistWideIndex_;
    return Bracket(index, [&]() -> int { return fn(index, text, bucket); });
  });
}

template <class Interface>
int CTableBase<Interface>::FindKey(const unsigned short* key) {
  if (key == nullptr || !IsOpen() || (sortMode_ != 0 && sortMode_ != 1)) return -1;
  bool title = sortMode_ == 1;
  int ordinal = -1;
  int result = CatchToCode([&]() -> int {
    return UseTextIndex(title, key, [&](auto* index, const auto* unitKey, int bucket) {
      int position = 0;
      int found = index->Find(unitKey, &position);
      if (found != 0) return found;
      const CDynArray<CTextIndex*>& set = title ? titleIndexes_ : artistIndexes_;
      int first = 0;
      for (int b = 0; b < bucket && b < kBuckets; ++b) first += CountOf(*set.GetAt(b));
      ordinal = first + position;
      return 0;
    });
  });
  return result == VDB_OK ? ordinal : -1;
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

}  // namespace

template <class Interface>
int CTableBase<Interface>::GetLabel(int id, int mode, int keyOnly, CMyString<unsigned short>* label) {
  if (label == nullptr || !IsOpen() || !dataFile_->Seek(id)) return 0;
  int result = CatchToCode([&]() -> int {
    CMyString<unsigned short> title, artist;
    Check(ReadKeys(&title, &artist));
    if (mode != 0 && mode != 1) return VDB_ERR_ARGUMENT;
    AssignLabel(title, artist, mode, keyOnly, label);
    return VDB_OK;
  });
  return result == VDB_OK ? 1 : 0;
}

// A narrow record's texts are taken as stored: converting them to units and back through the
// code page gives the same bytes. A wide record's label is converted.
template <class Interface>
int CTableBase<Interface>::GetLabelNarrow(int id, int mode, int keyOnly, CMyString<char>* label) {
  if (label == nullptr || !IsOpen() || !dataFile_->Seek(id)) return 0;
  if (mode != 0 && mode != 1) return 0;
  int result = CatchToCode([&]() -> int {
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

// ---------------------------------------------------------------------------------------------
// Index entry maintenance

template <class Interface>
int CTableBase<Interface>::SortRebuiltIndexes() {
  int result = VDB_OK;
  auto sortOne = [&result](auto* index) {
    int sorted = Bracket(index, [&]() -> int { return index->SortByPrefixAndId(); });
    if (result == VDB_OK) result = sorted;
  };
  for (int b = 0; b < kBuckets; ++b) {
    sortOne(*artistIndexes_.GetAt(b));
    sortOne(*titleIndexes_.GetAt(b));
  }
  sortOne(artistWideIndex_);
  sortOne(titleWideIndex_);
  return result;
}

template <class Interface>
int CTableBase<Interface>::InsertTextKey(bool title, const unsigned short* key, int id, bool sorted) {
  if (rebuilding_) sorted = false;  // sorted once at the end of the rebuild
  return UseTextIndex(title, key, [&](auto* index, const auto* unitKey, int) {
    typename std::remove_pointer<decltype(index)>::type::Node node{};
    index->MakeNode(unitKey, static_cast<unsigned int>(id), &node);
    return sorted ? index->InsertSorted(node, unitKey) : index->Append(node, unitKey);
  });
}

// The deletes' way: the entry for id in the run of the key's prefix (the entry that a search
// for the whole key and a walk forward to the id would reach, without reading any record).
template <class Interface>
int CTableBase<Interface>::RemoveTextKey(bool title, const unsigned short* key, int id) {
  return UseTextIndex(title, key, [&](auto* index, const auto* unitKey, int) {
    int position = 0;
    int found = index->FindId(unitKey, static_cast<unsigned int>(id), &position);
    return found != 0 ? found : index->RemoveAt(static_cast<unsigned int>(position));
  });
}

template <class Interface>
int CTableBase<Interface>::FindTextKey(bool title, const unsigned short* key, int id) {
  return UseTextIndex(title, key, [&](auto* index, const auto* unitKey, int) {
    int position = 0;
    return index->FindId(unitKey, static_cast<unsigned int>(id), &position);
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
  CHashIndex* index = *hashIndexes_.GetAt(static_cast<int>((key >> 8) & 0xFF));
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
  CHashIndex* index = *hashIndexes_.GetAt(static_cast<int>((key >> 8) & 0xFF));
  return UseHashIndex(index, [&]() -> int {
    unsigned int at = 0;
    return LocateHashPair(index, key, id, &at);
  });
}

template <class Interface>
int CTableBase<Interface>::RemoveHashKey(unsigned int key, int id, bool mustExist) {
  CHashIndex* index = *hashIndexes_.GetAt(static_cast<int>((key >> 8) & 0xFF));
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
  if (sortMode_ == 2 && HasHash()) {
    int c = 0;
    for (int b = 0; b < kBuckets; ++b) {
      CHashIndex* index = *hashIndexes_.GetAt(b);
      int d = c + index->GetCount();
      if (p < d) {
        return UseHashIndex(index, [&]() -> int {
          unsigned int key = 0, value = 0;
          int got = index->GetAt(static_cast<unsigned int>(p - c), &key, &value);
          if (got == 0) *id = static_cast<int>(value);
          return got;
        });
      }
      c = d;
    }
    return VDB_ERR_INTERNAL;
  }
  if (sortMode_ != 0 && sortMode_ != 1) return VDB_ERR_INTERNAL;
  const CDynArray<CTextIndex*>& set = sortMode_ == 1 ? titleIndexes_ : artistIndexes_;
  auto fetch = [&](auto* index, int position) {
    return Bracket(index, [&]() -> int {
      typename std::remove_pointer<decltype(index)>::type::Node node{};
      int got = index->GetAt(static_cast<unsigned int>(position), &node);
      if (got == 0) *id = static_cast<int>(node.recordId);
      return got;
    });
  };
  int c = 0;
  for (int b = 0; b < kBuckets; ++b) {
    CTextIndex* index = *set.GetAt(b);
    int d = c + index->GetCount();
    if (p < d) return fetch(index, p - c);
    c = d;
  }
  return fetch(sortMode_ == 1 ? titleWideIndex_ : artistWideIndex_, p - c);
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

// ---------------------------------------------------------------------------------------------
// Bulk passes

template <class Interface>
int CTableBase<Interface>::SaveAll(IProgress* progress) {
  if (progress == nullptr) return VDB_ERR_ARGUMENT;
  if (!IsOpen()) return VDB_ERR_NOT_OPEN;
  CProgressReporter reporter(progress);
  return CatchToCode([&]() -> int {
    reporter.ReportMillionths(0);
    const double n = titleIndexes_.GetCount() + artistIndexes_.GetCount() + hashIndexes_.GetCount() + 2;
    double k = 0;
    auto step = [&](auto* index) {
      Check(CloseIndex(index));
      reporter.Report(++k, n);
    };
    for (int b = 0; b < artistIndexes_.GetCount(); ++b) step(*artistIndexes_.GetAt(b));
    for (int b = 0; b < titleIndexes_.GetCount(); ++b) step(*titleIndexes_.GetAt(b));
    step(titleWideIndex_);
    step(artistWideIndex_);
    for (int b = 0; b < hashIndexes_.GetCount(); ++b) step(*hashIndexes_.GetAt(b));
    return VDB_OK;
  });
}

namespace {

// Loads the indexes (their Sort would) and plans the whole-key order of all their runs in few
// passes over the records. When an index cannot be loaded nothing is planned: each Sort fetches
// its own keys, and the one of that index meets the failure itself.
template <class Index, class Order>
void PlanRunOrder(Index* const* indexes, int count, Order* order) {
  order->Clear();
  for (int i = 0; i < count; ++i) {
    if (indexes[i] == nullptr || indexes[i]->Open() != VDB_OK) return;
    indexes[i]->Detach();
  }
  order->Build(indexes, count);
}

}  // namespace

template <class Interface>
int CTableBase<Interface>::SortAll(IProgress* progress) {
  if (progress == nullptr) return VDB_ERR_ARGUMENT;
  if (!IsOpen()) return VDB_ERR_NOT_OPEN;
  CProgressReporter reporter(progress);
  return CatchToCode([&]() -> int {
    double t = 0;
    for (int i = 0; i < IndexObjectCount(); ++i) t += CountAt(i);
    if (t == 0) return VDB_OK;
    // Sorting rewrites index files: until Close, the header must not vouch for them.
    MarkChanged();
    reporter.ReportMillionths(0);
    Require(artistIndexes_.GetCount() == titleIndexes_.GetCount(), VDB_ERR_INTERNAL);
    auto sortOne = [&](auto* index, const auto* plan) {
      Require(index != nullptr, VDB_ERR_INTERNAL);
      Check(index->Open());
      int sorted = index->Sort(plan);
      int closed = CloseIndex(index);
      Check(sorted != 0 ? sorted : closed);
    };
    double s = 0;
    const int buckets = artistIndexes_.GetCount();
    CRunOrder<char> artistOrder;
    CRunOrder<char> titleOrder;
    PlanRunOrder(artistIndexes_.GetAt(0), buckets, &artistOrder);
    PlanRunOrder(titleIndexes_.GetAt(0), buckets, &titleOrder);
    for (int i = 0; i < buckets; ++i) {
      CTextIndex* artist = *artistIndexes_.GetAt(i);
      CTextIndex* title = *titleIndexes_.GetAt(i);
      Require(artist != nullptr && title != nullptr, VDB_ERR_INTERNAL);
      int artistCount = artist->GetCount();
      sortOne(artist, artistOrder.SliceOf(i));
      reporter.Report(s + artistCount, t);
      int titleCount = title->GetCount();
      sortOne(title, titleOrder.SliceOf(i));
      s += artistCount + titleCount;
      reporter.Report(s, t);
    }
    artistOrder.Clear();
    titleOrder.Clear();
    Require(artistWideIndex_ != nullptr && titleWideIndex_ != nullptr, VDB_ERR_INTERNAL);
    CRunOrder<unsigned short> wideOrder;
    PlanRunOrder(&artistWideIndex_, 1, &wideOrder);
    s += artistWideIndex_->GetCount();
    sortOne(artistWideIndex_, wideOrder.SliceOf(0));
    reporter.Report(s, t);
    PlanRunOrder(&titleWideIndex_, 1, &wideOrder);
    s += titleWideIndex_->GetCount();
    sortOne(titleWideIndex_, wideOrder.SliceOf(0));
    reporter.Report(s, t);
    for (int b = 0; b < hashIndexes_.GetCount(); ++b) {
      CHashIndex* index = *hashIndexes_.GetAt(b);
      Require(index != nullptr, VDB_ERR_INTERNAL);
      s += index->GetCount();
      if (!index->IsOpen()) Check(index->Open());
      int sorted = index->Sort();
      int closed = CloseIndex(index);
      Check(sorted != 0 ? sorted : closed);
      reporter.Report(s, t);
    }
    return VDB_OK;
  });
}

template class CTableBase<ICdTable>;
template class CTableBase<ITrackTable>;

}  // namespace vdb

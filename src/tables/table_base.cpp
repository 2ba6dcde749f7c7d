#include "tables/table_base.h"

#include <climits>
#include <cstring>
#include <initializer_list>
#include <new>

#include "foundation/coding.h"
#include "foundation/errors.h"
#include "platform/path_ops.h"

namespace vdb {

template <class Interface>
CTableBase<Interface>::CTableBase(IDataBase* owner, const TableLayout& layout)
    : owner_(owner),
      sortMode_(0),
      dataFile_(nullptr),
      count_(0),
      dirty_(0),
      artistWideIndex_(nullptr),
      titleWideIndex_(nullptr),
      layout_(layout),
      marked_(false),
      keepMarker_(false),
      appendBlocked_(false),
      spool_(nullptr),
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
  ordinalStarts_.Drop();
  Require(directory != nullptr, VDB_ERR_ARGUMENT);
  CMyString<char> path(directory);
  if (path.Right(1) != CMyString<char>("\\") && path.Right(1) != CMyString<char>("/")) path += CMyString<char>("\\");
  directory_ = path;
  indexPaths_.Build(directory_, layout_);
  // Each set takes its room once; an object is built there at its bucket's first use.
  auto fill = [this](auto* set, CIndexPaths::Family family, auto build) {
    Require(set->Reset(kBuckets, indexPaths_.Bucket(family, 0), indexPaths_.Stride(family), build, this), VDB_ERR_MEMORY);
  };
  fill(&titleIndexes_, CIndexPaths::kTitle, [](void* where, void* table, const char* path) {
    CTableBase* self = static_cast<CTableBase*>(table);
    return new (where) CTextIndex(self, self->KeySource(), SharedPath{path}, 1);
  });
  fill(&artistIndexes_, CIndexPaths::kArtist, [](void* where, void* table, const char* path) {
    CTableBase* self = static_cast<CTableBase*>(table);
    return new (where) CTextIndex(self, self->KeySource(), SharedPath{path}, 0);
  });
  Require(wideBlock_.Reserve(2), VDB_ERR_MEMORY);
  artistWideIndex_ = wideBlock_.Add(this, KeySource(), SharedPath{indexPaths_.ArtistWide()}, 0);
  titleWideIndex_ = wideBlock_.Add(this, KeySource(), SharedPath{indexPaths_.TitleWide()}, 1);
  if (!HasHash()) return;
  fill(&hashIndexes_, CIndexPaths::kHash, [](void* where, void* table, const char* path) {
    return new (where) CHashIndex(static_cast<CTableBase*>(table)->HashOwner(), SharedPath{path});
  });
}

// Destroys every index object without writing anything. The paths stay for the next Open,
// Create or Repair of the table, which mostly names the same directory.
template <class Interface>
void CTableBase<Interface>::DestroyIndexes() {
  ordinalStarts_.Drop();
  artistIndexes_.Clear();
  titleIndexes_.Clear();
  hashIndexes_.Clear();
  wideBlock_.Clear();  // the wide artist index first
  artistWideIndex_ = nullptr;
  titleWideIndex_ = nullptr;
}

// Visits every index in the order in which Create makes their files: bucket(set, b) for the
// index of a bucket (built or not), wide(index) for the two wide ones.
template <class Interface>
template <class Bucket, class Wide>
void CTableBase<Interface>::ForEachInFileOrder(Bucket&& bucket, Wide&& wide) {
  for (int b = 0; b < kBuckets; ++b) {
    bucket(&artistIndexes_, b);
    bucket(&titleIndexes_, b);
    if (HasHash()) bucket(&hashIndexes_, b);
  }
  wide(artistWideIndex_);
  wide(titleWideIndex_);
}

// A bucket whose index is not built yet gets the file that its Create would write, without
// building it. Only Create, which removes what it made when it fails, notes which files were
// absent before: Repair keeps the files it rewrote whatever happens.
template <class Interface>
int CTableBase<Interface>::CreateIndexFiles(bool noteAbsent) {
  createTried_ = 0;
  ForEachInFileOrder(
      [this, noteAbsent](auto* set, int b) {
        if (noteAbsent) NoteCreating(set->Path(b));
        Check(set->Create(b));
      },
      [this, noteAbsent](auto* index) {
        if (noteAbsent) NoteCreating(index->GetFileName());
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
  auto remove = [this, &i](const char* path) {
    if (i < createTried_ && absentBeforeCreate_[i]) RemoveFileAt(path);
    ++i;
  };
  ForEachInFileOrder([&remove](auto* set, int b) { remove(set->Path(b)); },
                     [&remove](auto* index) { remove(index->GetFileName()); });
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
  if (slot < kBuckets) return artistIndexes_.CountOf(slot);
  if (slot == kBuckets) return artistWideIndex_->GetCount();
  slot -= kBuckets + 1;
  if (slot < kBuckets) return titleIndexes_.CountOf(slot);
  if (slot == kBuckets) return titleWideIndex_->GetCount();
  return hashIndexes_.CountOf(slot - kBuckets - 1);
}

template <class Interface>
void CTableBase<Interface>::ApplyCounts(const CDynArray<int>& values) {
  ordinalStarts_.Drop();
  for (int b = 0; b < kBuckets; ++b) artistIndexes_.SetCount(b, *values.GetAt(b));
  artistWideIndex_->SetCount(*values.GetAt(kBuckets));
  for (int b = 0; b < kBuckets; ++b) titleIndexes_.SetCount(b, *values.GetAt(kBuckets + 1 + b));
  titleWideIndex_->SetCount(*values.GetAt(2 * kBuckets + 1));
  if (!HasHash()) return;
  for (int b = 0; b < kBuckets; ++b) hashIndexes_.SetCount(b, *values.GetAt(2 * kBuckets + 2 + b));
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
    if (!values->Resize(slots)) {
      result = VDB_ERR_MEMORY;
    } else {
      // No index holds a negative count: such a list is damaged, even where its counts add
      // up, and the index files are counted instead.
      int* out = values->ElementAt(0);
      uint32_t signs = 0;
      for (int i = 0; i < slots; ++i) {
        uint32_t value = DecodeFixed32(buffer + 4 * i);
        out[i] = static_cast<int>(value);
        signs |= value;
      }
      if ((signs & 0x80000000u) != 0) result = VDB_ERR_INCONSISTENT;
    }
  }
  delete[] buffer;
  return result;
}

template <class Interface>
int CTableBase<Interface>::OpenCounts() {
  // Most buckets of most tables are empty: those files are read without building an object.
  ForEachInFileOrder(
      [](auto* set, int b) {
        if (!set->CountEmptyFile(b)) Check(set->Get(b)->OpenCount());
      },
      [](auto* index) { Check(index->OpenCount()); });
  return VDB_OK;
}

template <class Interface>
bool CTableBase<Interface>::CountsMatch() const {
  long long artists = artistWideIndex_->GetCount(), titles = titleWideIndex_->GetCount(), hashes = 0;
  for (int b = 0; b < kBuckets; ++b) {
    artists += artistIndexes_.CountOf(b);
    titles += titleIndexes_.CountOf(b);
  }
  if (artists != count_ || titles != count_) return false;
  if (!HasHash()) return true;
  for (int b = 0; b < kBuckets; ++b) hashes += hashIndexes_.CountOf(b);
  return hashes == count_;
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
int CTableBase<Interface>::CloseIndexes() {
  int result = VDB_OK;
  auto keep = [&result](int code) {
    if (result == VDB_OK) result = code;
  };
  // An index never built has nothing to write: closing it would change nothing.
  auto closeSet = [&](auto* set) {
    for (int b = 0; b < set->GetCount(); ++b) {
      if (auto* index = set->BuiltToClose(b)) keep(CloseIndex(index));
    }
  };
  closeSet(&artistIndexes_);
  if (artistWideIndex_ != nullptr) keep(CloseIndex(artistWideIndex_));
  closeSet(&titleIndexes_);
  if (titleWideIndex_ != nullptr) keep(CloseIndex(titleWideIndex_));
  closeSet(&hashIndexes_);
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

template class CTableBase<ICdTable>;
template class CTableBase<ITrackTable>;

}  // namespace vdb

#include "index/hash_index.h"

#include <atomic>
#include <cstddef>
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
// Where a pair in memory is its file form already (key, then value, each little-endian), the
// pairs move between the list and the file as they are.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const bool kPairsInFileForm = sizeof(CKeyValuePair) == kPairSize && offsetof(CKeyValuePair, key) == 0 &&
                              offsetof(CKeyValuePair, value) == 4;
#else
const bool kPairsInFileForm = false;
#endif
// One write of a small file costs less than two writes of a part of it.
int64_t wholeWriteLimit = 4096;
// Enough for every bucket of one table; hash files held open in the whole process. The count
// is shared by every manager, and managers may live in different threads.
int heldFileLimit = 256;
std::atomic<int> heldFiles(0);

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

CHashIndex::CHashIndex(ICdTable* owner, const char* path) : CHashIndex(owner, SharedPath{nullptr}) {
  try {
    if (path != nullptr) fileName_ = path;
  } catch (CMyString<char>::MYSTR_EXCEPTION) {
    fileName_.Clear();  // Create and Open then answer that there is no file name
  }
  name_ = fileName_.GetString();
}

CHashIndex::CHashIndex(ICdTable* owner, SharedPath path)
    : owner_(owner),
      open_(0),
      dirty_(0),
      entries_(16),
      name_(path.path != nullptr ? path.path : ""),
      rememberedCount_(0),
      diskCount_(-1),
      changedFrom_(0),
      fileMatches_(false),
      held_(nullptr),
      image_(nullptr),
      imageRoom_(0),
      imageValid_(0) {}

CHashIndex::~CHashIndex() {
  if (open_) Close();
  ReleaseFile();
  DropImage();
}

void CHashIndex::DropImage() {
  delete[] image_;
  image_ = nullptr;
  imageRoom_ = 0;
  imageValid_ = 0;
}

int CHashIndex::Create() {
  if (!HasFileName() || open_) return VDB_ERR_OPEN;
  dirty_ = 0;
  int result = CreateFile(name_);
  if (result != VDB_OK) return result;
  open_ = 1;
  return Close();
}

int CHashIndex::CreateFile(const char* path) {
  if (path == nullptr || *path == 0) return VDB_ERR_OPEN;
  char header[kHeaderSize];
  EncodeHeader(header, 0);
  return WriteIndexFile(path, header, kHeaderSize);
}

bool CHashIndex::HoldsNoEntries(const char* path) {
  char header[kHeaderSize];
  EncodeHeader(header, 0);
  return CDiskFile::HoldsOnly(path, header, kHeaderSize);
}

int CHashIndex::Open() {
  if (!HasFileName() || open_) return VDB_ERR_OPEN;
  dirty_ = 0;
  CDiskFile file;
  int result = CatchToCode([&]() -> int {
    char header[kHeaderSize];
    Check(ReadIndexHeader(&file, name_, header, kHeaderSize));
    Require(HeaderIsOurs(header), VDB_ERR_OPEN);
    uint32_t count = DecodeFixed32(header + kCountOffset);
    char canonical[kHeaderSize];
    EncodeHeader(canonical, count);
    fileMatches_ = HoldsExactly(file, header, canonical, kHeaderSize, count, kPairSize);
    if (count == 0) return VDB_OK;
    Check(CheckEntriesFit(&file, kHeaderSize, count, kPairSize));
    // The pairs are read straight into the list's storage and decoded in place.
    Require(entries_.Resize(static_cast<int>(count)), VDB_ERR_MEMORY);
    char* raw = reinterpret_cast<char*>(entries_.GetData());
    Require(file.Read(raw, count * kPairSize) != 0, VDB_ERR_READ);
    for (uint32_t i = 0; i < count && !kPairsInFileForm; ++i) {
      const char* at = raw + static_cast<size_t>(i) * kPairSize;
      CKeyValuePair pair;
      pair.key = DecodeFixed32(at);
      pair.value = DecodeFixed32(at + 4);
      *entries_.ElementAt(static_cast<int>(i)) = pair;
    }
    return VDB_OK;
  });
  file.Close();
  if (result != VDB_OK) {
    entries_.RemoveAll();  // nothing read before the failure may count
    fileMatches_ = false;
  }
  open_ = result == VDB_OK;
  diskCount_ = open_ ? entries_.GetCount() : -1;
  changedFrom_ = entries_.GetCount();
  imageValid_ = 0;
  return result;
}

int CHashIndex::Close() {
  if (!open_) return VDB_OK;
  int result = Write();
  ReleaseFile();
  // Also after a failure: the changes are dropped, the index is closed.
  open_ = 0;
  diskCount_ = -1;
  fileMatches_ = false;
  entries_.RemoveAll();
  DropImage();
  return result;
}

int CHashIndex::Flush() {
  if (!open_) return VDB_OK;
  int result = Write();
  if (result != VDB_OK) {
    // The file may be incomplete: what is in memory no longer tells what is on disk.
    ReleaseFile();
    open_ = 0;
    diskCount_ = -1;
    entries_.RemoveAll();
    DropImage();
  }
  return result;
}

void CHashIndex::SetWholeWriteLimit(int64_t bytes) { wholeWriteLimit = bytes; }

void CHashIndex::SetHeldFileLimit(int files) { heldFileLimit = files; }

// The file to write to: the one kept open, else one opened now (kept when the limit allows,
// else local), or null when it cannot be opened. Only this index changes the file while it
// holds it, so what the file holds is what this index last wrote.
CDiskFile* CHashIndex::FileForWriting(CDiskFile* local) {
  if (held_ != nullptr) return held_;
  CDiskFile* file = local;
  if (heldFiles < heldFileLimit) {
    CDiskFile* kept = new (std::nothrow) CDiskFile;
    if (kept != nullptr) file = kept;
  }
  // A file kept open is written over again and again: its writes may go through a map.
  if (!(file != local ? file->OpenForRewrite(name_) : file->OpenForOverwrite(name_))) {
    if (file != local) delete file;
    return nullptr;
  }
  if (file != local) {
    held_ = file;
    ++heldFiles;
  }
  return file;
}

// Closes the file kept open (the result of closing is not reported, as for any write-back).
void CHashIndex::ReleaseFile() {
  if (held_ == nullptr) return;
  held_->Close();
  delete held_;
  held_ = nullptr;
  --heldFiles;
}

int CHashIndex::Write() {
  int count = entries_.GetCount();
  rememberedCount_ = count;
  if (!dirty_) return VDB_OK;
  dirty_ = 0;
  int known = diskCount_;
  int from = known < 0 ? 0 : (changedFrom_ < count ? changedFrom_ : count);
  if (kHeaderSize + static_cast<int64_t>(count) * kPairSize <= wholeWriteLimit) from = 0;
  diskCount_ = -1;
  changedFrom_ = count;
  int result = WriteFrom(from, known);
  if (result == VDB_OK) diskCount_ = count;
  fileMatches_ = result == VDB_OK;
  return result;
}

// The image grows by doubling, so that adding pairs one by one moves it seldom; only the pairs
// from the first changed one on are encoded anew, and the header.
bool CHashIndex::EncodeImage() {
  const int count = entries_.GetCount();
  const size_t bytes = static_cast<size_t>(kHeaderSize) + static_cast<size_t>(count) * kPairSize;
  if (bytes > imageRoom_) {
    size_t room = imageRoom_ > 0 ? imageRoom_ : static_cast<size_t>(kHeaderSize) + 16 * kPairSize;
    while (room < bytes) room *= 2;
    char* larger = new (std::nothrow) char[room];
    if (larger == nullptr) return false;
    if (imageValid_ > 0) std::memcpy(larger, image_, static_cast<size_t>(kHeaderSize) + static_cast<size_t>(imageValid_) * kPairSize);
    delete[] image_;
    image_ = larger;
    imageRoom_ = room;
  }
  EncodeHeader(image_, static_cast<uint32_t>(count));
  char* pairs = image_ + kHeaderSize;
  if (kPairsInFileForm) {
    if (count > imageValid_) {
      std::memcpy(pairs + static_cast<size_t>(imageValid_) * kPairSize, entries_.GetData() + imageValid_,
                  static_cast<size_t>(count - imageValid_) * kPairSize);
    }
  } else {
    for (int i = imageValid_; i < count; ++i) {
      const CKeyValuePair* pair = entries_.GetAt(i);
      EncodeFixed32(pairs + static_cast<size_t>(i) * kPairSize, pair->key);
      EncodeFixed32(pairs + static_cast<size_t>(i) * kPairSize + 4, pair->value);
    }
  }
  imageValid_ = count;
  return true;
}

// Brings the file in step with the list. With from above 0 the file is taken to hold the
// first from pairs already, as it did when it held known pairs; only then (its size tells) are
// the pairs from there on and the header written. Otherwise the whole file is written over
// from the start.
// Either way the file ends up cut to its new length, and a failed write leaves it empty, so
// that it can never pass for an index. Without memory for the buffer: -4, and the file is as it
// was. The result of closing is not reported.
int CHashIndex::WriteFrom(int from, int known) {
  const int count = entries_.GetCount();
  const int64_t length = kHeaderSize + static_cast<int64_t>(count) * kPairSize;
  if (length > 0x7FFFFFFF) return VDB_ERR_WRITE;
  // Where the pairs in memory are their file form already, a tail goes to the file straight
  // from the list, which has just moved those bytes: the image serves the whole writes.
  const bool imaged = !kPairsInFileForm || from == 0;
  if (imaged && !EncodeImage()) return VDB_ERR_MEMORY;
  CDiskFile local;
  CDiskFile* file = FileForWriting(&local);
  if (file == nullptr) return VDB_ERR_CREATE;
  int result = VDB_OK;
  int size = 0;
  if (!file->GetSize(&size)) {
    result = VDB_ERR_WRITE;
  } else if (from > 0 && size != kHeaderSize + static_cast<int64_t>(known) * kPairSize) {
    from = 0;  // the file is not as this index left it: all of it is written
    if (!imaged && !EncodeImage()) {
      local.Close();  // nothing written
      return VDB_ERR_MEMORY;
    }
  }
  if (result == VDB_OK) {
    if (from == 0) {
      if (!file->WriteAt(0, image_, static_cast<unsigned int>(length))) result = VDB_ERR_WRITE;
    } else {
      char header[kHeaderSize];
      EncodeHeader(header, static_cast<uint32_t>(count));
      const unsigned int n = static_cast<unsigned int>(count - from) * kPairSize;
      const char* pairs = imaged ? image_ + kHeaderSize + static_cast<size_t>(from) * kPairSize
                                 : reinterpret_cast<const char*>(entries_.GetData() + from);
      // The order decides what a crash between the writes (or in the middle of the pairs)
      // leaves. The header goes last, so that the old header still describes the file: after
      // an append, the old list; after a removal, every pair that stays (one of them perhaps
      // twice). Only for a pair put in among the others does it go first: until the pairs are
      // all written the file is then too short for its header, and opening it fails, rather
      // than a shifted pair dropping out of a list that looks whole.
      bool headerFirst = count > known && from < known;
      bool ok = !headerFirst || file->WriteAt(0, header, kHeaderSize);
      ok = ok && (n == 0 || file->WriteAt(kHeaderSize + from * kPairSize, pairs, n));
      ok = ok && (headerFirst || file->WriteAt(0, header, kHeaderSize));
      if (!ok) result = VDB_ERR_WRITE;
    }
  }
  if (result == VDB_OK && size > length && !file->Truncate(static_cast<int>(length))) result = VDB_ERR_WRITE;
  if (result != VDB_OK) {
    file->Truncate(0);
    ReleaseFile();
  }
  local.Close();
  return result;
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
  Changed(entries_.GetCount() - 1);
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
  Changed(position);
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
  Changed(static_cast<int>(index));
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
  // Keys that ascend strictly are in the one order the sort can give them: a file that holds
  // them as they are stays as it is.
  if (!dirty_ && fileMatches_) {
    const int count = entries_.GetCount();
    bool ascending = true;
    for (int i = 1; i < count && ascending; ++i) ascending = entries_.GetAt(i - 1)->key < entries_.GetAt(i)->key;
    if (ascending) return VDB_OK;
  }
  HeapSort(entries_.GetData(), entries_.GetCount(),
           [](const CKeyValuePair& a, const CKeyValuePair& b) { return a.key < b.key; });
  Changed(0);
  return VDB_OK;
}

}  // namespace vdb

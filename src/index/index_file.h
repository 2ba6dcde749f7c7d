// The file steps that the hash and the text indexes share: opening a file and reading its
// header, checking that the file holds the entries its header announces before anything is
// allocated for them, telling whether a write would leave it as it is, and replacing a whole
// file.
#ifndef VEXODB_INDEX_INDEX_FILE_H
#define VEXODB_INDEX_INDEX_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "VdbErr.h"
#include "foundation/disk_file.h"

namespace vdb {

// Opens path for reading and reads the header: -2 when either fails.
inline int ReadIndexHeader(CDiskFile* file, const char* path, char* header, unsigned int headerSize) {
  if (!file->Open(path, OPEN_READ)) return VDB_ERR_OPEN;
  if (!file->Read(header, headerSize)) return VDB_ERR_OPEN;
  return VDB_OK;
}

// A damaged count must not make the index allocate what the file cannot hold: -5 (as the
// short read would be) unless header and count entries fit in the file. 64-bit arithmetic,
// so that no count overflows.
inline int CheckEntriesFit(CDiskFile* file, int headerSize, uint32_t count, int entrySize) {
  int size = 0;
  if (!file->GetSize(&size)) return VDB_ERR_READ;
  int64_t needed = static_cast<int64_t>(headerSize) + static_cast<int64_t>(count) * entrySize;
  return needed <= size ? VDB_OK : VDB_ERR_READ;
}

// Whether the file, read up to the end of its header, holds exactly the header a write of count
// entries would give (canonical) and those entries behind it, nothing more: a write of the same
// entries would then leave it as it is. No fault seam: nothing is read.
inline bool HoldsExactly(const CDiskFile& file, const char* header, const char* canonical, int headerSize,
                         uint32_t count, int entrySize) {
  return std::memcmp(header, canonical, static_cast<size_t>(headerSize)) == 0 &&
         file.BytesLeft() == static_cast<int64_t>(count) * entrySize;
}

// The code of an index file write from what CDiskFile::Replace answered.
inline int ReplaceResult(int written) { return written > 0 ? VDB_OK : written == 0 ? VDB_ERR_WRITE : VDB_ERR_CREATE; }

// Replaces the file at path by bytes, in one write: -1 when it cannot be created, -6 when the
// write fails. The file is written over from the start and cut to the new length, which gives
// the bytes of a file created anew without first freeing all of its blocks. A failed write
// leaves the file empty, so that it can never pass for an index. The result of closing is not
// reported.
inline int WriteIndexFile(const char* path, const char* bytes, size_t count) {
  if (count > 0x7FFFFFFF) return VDB_ERR_WRITE;
  return ReplaceResult(CDiskFile::Replace(path, bytes, static_cast<unsigned int>(count)));
}

// The bytes of an index file for CDiskFile::Replace: the header, then the entries, encoded a
// piece at a time into one buffer by encode(out, first, count), which writes entries first to
// first + count - 1 in their file form.
template <class Encode>
class CIndexFileSource final : public IByteSource {
 public:
  CIndexFileSource(const char* header, int headerSize, size_t count, int entrySize, size_t pieceEntries, char* buffer,
                   Encode& encode)
      : header_(header),
        headerSize_(headerSize),
        count_(count),
        entrySize_(entrySize),
        pieceEntries_(pieceEntries),
        buffer_(buffer),
        encode_(encode),
        next_(0),
        started_(false) {}

  const char* Next(unsigned int* count) override {
    size_t at = 0;
    if (!started_) {
      std::memcpy(buffer_, header_, static_cast<size_t>(headerSize_));
      at = static_cast<size_t>(headerSize_);
      started_ = true;
    }
    const size_t entries = count_ - next_ < pieceEntries_ ? count_ - next_ : pieceEntries_;
    if (entries > 0) encode_(buffer_ + at, next_, entries);
    next_ += entries;
    *count = static_cast<unsigned int>(at + entries * static_cast<size_t>(entrySize_));
    return buffer_;
  }

 private:
  const char* header_;
  int headerSize_;
  size_t count_;
  int entrySize_;
  size_t pieceEntries_;
  char* buffer_;
  Encode& encode_;
  size_t next_;
  bool started_;
};

// Replaces the file at path by the header and count entries of entrySize bytes, which
// encode(out, first, n) gives (see CIndexFileSource), written through one buffer of at most
// about 64 KiB: a large index is never put together whole in memory. Without memory for the
// buffer: -4, and the old file stays as it was. A small file (most buckets of a small table
// hold a few entries or none) is built on the stack.
template <class Encode>
int ReplaceIndexFile(const char* path, const char* header, int headerSize, size_t count, int entrySize, Encode encode) {
  const size_t kPieceBytes = 64 * 1024;
  const size_t bytes = static_cast<size_t>(headerSize) + count * static_cast<size_t>(entrySize);
  if (bytes > 0x7FFFFFFF) return VDB_ERR_MEMORY;
  const size_t most = kPieceBytes / static_cast<size_t>(entrySize);
  const size_t pieceEntries = count < most ? count : most;
  const size_t room = static_cast<size_t>(headerSize) + pieceEntries * static_cast<size_t>(entrySize);
  char small[512];
  char* buffer = room <= sizeof small ? small : new (std::nothrow) char[room];
  if (buffer == nullptr) return VDB_ERR_MEMORY;
  CIndexFileSource<Encode> source(header, headerSize, count, entrySize, pieceEntries, buffer, encode);
  const int written = CDiskFile::Replace(path, &source, static_cast<unsigned int>(bytes));
  if (buffer != small) delete[] buffer;
  return ReplaceResult(written);
}

}  // namespace vdb

#endif

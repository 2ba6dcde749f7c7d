// IDiskFile / CDiskFile: the random-access file every database file is read and written
// through. Three open modes, all exclusive; absolute positioning; reads that fail unless they
// deliver every byte. Operations answer a truth value and never throw.
//
// Because a file is held exclusively, CDiskFile is the only one changing it, so it keeps the
// position and size itself and serves small reads from a read-ahead buffer of its own. A file
// open for reading and writing (a table's data file, read at random places for as long as the
// table is open) is read through a memory map where the platform gives one, so that a read is
// a copy from memory, or no copy at all (ReadView), and a change to bytes it holds is a store
// into that map (PosixFile::MapForWriting). Every
// write goes to the file at once, except appends that its owner asks it to hold for the length
// of one operation (HoldAppends): those are collected and written in one call.
#ifndef VEXODB_FOUNDATION_DISK_FILE_H
#define VEXODB_FOUNDATION_DISK_FILE_H

#include <cstdint>

#include "foundation/prefetch.h"
#include "platform/fault_injection.h"
#include "platform/posix_file.h"

namespace vdb {

enum OPEN_MODE { OPEN_READ = 0, OPEN_CREATE = 1, OPEN_READWRITE = 2 };

class IDiskFile {
 public:
  virtual ~IDiskFile() {}
  virtual int Open(const char* name, int mode) = 0;
  virtual int Close() = 0;
  virtual int Seek(int position) = 0;
  virtual int Tell(int* position) = 0;
  virtual int GetSize(int* size) = 0;
  virtual int Write(const void* data, unsigned int count) = 0;
  virtual int Read(void* buffer, unsigned int count) = 0;
};

// The bytes of a whole file, handed out piece after piece to CDiskFile::Replace, so that a
// large file need not be put together in memory first.
class IByteSource {
 public:
  // The next piece: *count bytes (one or more) at the answer, valid until the next call.
  // Asked for only while the file still lacks bytes.
  virtual const char* Next(unsigned int* count) = 0;

 protected:
  ~IByteSource() {}
};

class CDiskFile final : public IDiskFile {
 public:
  CDiskFile()
      : position_(0),
        size_(0),
        diskSize_(0),
        buffer_(nullptr),
        bufferStart_(0),
        bufferLength_(0),
        fill_(kRandomFill),
        randomFill_(kRandomFill),
        holding_(false),
        held_(nullptr),
        heldLength_(0),
        heldRoom_(0) {}
  ~CDiskFile() override;
  CDiskFile(const CDiskFile&) = delete;
  CDiskFile& operator=(const CDiskFile&) = delete;

  int Open(const char* name, int mode) override;
  int Close() override;
  // Whether the file at path holds exactly the count bytes at bytes (at most 64), nothing more:
  // what an Open for reading, a Read of count bytes and a Close would find, behind the same
  // fault seams, without the buffers an open file keeps. False also when opening or reading
  // fails.
  static bool HoldsOnly(const char* path, const char* bytes, unsigned int count);
  // Replaces the file at path (made when missing) by the count bytes at bytes: what an
  // OpenForOverwrite, a Write, a GetSize, a Truncate to count where the file was longer, and a
  // Close do, behind the same fault seams, without the buffers an open file keeps. 1 when
  // written; 0 when the write failed, the file then cut to nothing so that it cannot pass for
  // what it held; -1 when the file could not be opened.
  static int Replace(const char* path, const void* bytes, unsigned int count);
  // The same for the count bytes that source hands out, written piece after piece: one write
  // seam and one full-disk check for all of them, as for one write.
  static int Replace(const char* path, IByteSource* source, unsigned int count);
  int Seek(int position) override {
    if (!file_.IsOpen() || fault::ShouldFail(fault::OP_SEEK) || position < 0) return 0;
    position_ = position;
    return 1;
  }
  int Tell(int* position) override;
  int GetSize(int* size) override;
  int Write(const void* data, unsigned int count) override;
  int Read(void* buffer, unsigned int count) override;

  // Read without a copy: 1 with *bytes pointing at the count bytes at the position, which stay
  // valid until the next operation on the file; 0 where Read would fail (the same checks and
  // fault seam); -1, with nothing done, when they cannot be had in place (too many for the
  // read-ahead buffer and no map): Read them instead.
  int ReadView(unsigned int count, const char** bytes) {
    // The common case first: bytes on disk that the map already covers, with nothing held.
    const int64_t end = position_ + static_cast<int64_t>(count);
    const char* at = bytes != nullptr && heldLength_ == 0 && end <= diskSize_ && end <= size_
                         ? file_.MappedView(position_, count)
                         : nullptr;
    if (at == nullptr) return ReadViewElsewhere(count, bytes);
    if (fault::ShouldFail(fault::OP_READ)) return 0;
    *bytes = at;
    position_ = end;
    return 1;
  }
  // Bytes from the position to the end of the file (negative past the end); no fault seam, as
  // for Tell.
  int64_t BytesLeft() const { return size_ - position_; }
  // A scan has read everything before position and will not come back: mapped pages before it
  // need not stay in memory (PosixFile::ReleaseViewsBefore). No fault seam; changes nothing.
  void ReleaseViewsBefore(int position) { file_.ReleaseViewsBefore(position); }
  // Seek and Write in one step, failing as Write does.
  int WriteAt(int position, const void* data, unsigned int count);
  // Cuts the file at size (not part of the interface: used to drop a record that an add or a
  // crash left incomplete). The position is not moved.
  int Truncate(int size);
  // Creates or empties the file like OPEN_CREATE, but open for reading and writing, so that a
  // newly created table works exactly like an opened one.
  int CreateForUpdate(const char* name);
  // Opens the file for writing, creating it when missing, without emptying it: for replacing
  // a whole file by writing it from the start and cutting it to its new length.
  int OpenForOverwrite(const char* name);
  // OpenForOverwrite for a file whose bytes are written over again and again while it is open
  // (a sorted list kept in step with its file): its writes may go through a memory map.
  int OpenForRewrite(const char* name);
  // Opens an existing file for reading and writing, read without a memory map: for a file
  // worked through once, whose pages need not stay mapped.
  int OpenForUpdate(const char* name);
  bool IsOpen() const { return file_.IsOpen(); }

  // From HoldAppends to ReleaseAppends, writes at the end of the file are collected in memory
  // and reach the file together (when the collection is full, before any other write or a
  // read that reaches them, and at ReleaseAppends or Close). Held bytes count in the size and
  // read back like written ones. A failed write of them keeps them held, so that the owner can
  // still read what it appended and cut it off again; ReleaseAppends answers false then, and
  // the file keeps them until they are written or cut off (Truncate).
  void HoldAppends() { holding_ = true; }
  // Bytes a read at a new place (not continuing a walk forward) fetches at least; kRandomFill
  // unless set, at most kBufferSize.
  void SetRandomFill(uint32_t bytes) { randomFill_ = bytes < kBufferSize ? bytes : kBufferSize; }
  int ReleaseAppends();
  // A hint that the record at position is read soon: its first cache lines are asked for from
  // the map, where the map reaches them and the file holds them. Changes nothing.
  void Prefetch(int64_t position) const {
    if (position < 0 || position + kPrefetchBytes > diskSize_) return;
    const char* at = file_.MappedView(position, kPrefetchBytes);
    if (at != nullptr) PrefetchBytes(at, kPrefetchBytes);
  }

 private:
  static const uint32_t kBufferSize = 64 * 1024;
  // What Prefetch asks for: a record's header and the start of its texts.
  static const uint32_t kPrefetchBytes = 128;
  static const uint32_t kRandomFill = 2 * 1024;
  // A miss at most this far past the buffer's end continues a forward walk, and each such
  // miss reads twice as far ahead as the one before, up to kBufferSize.
  static const uint32_t kForwardReach = 4 * 1024;
  // Appends held at most, in bytes; a longer write goes to the file itself.
  static const uint32_t kHeldSize = 64 * 1024;
  // The room first taken for held appends: most operations append a record or two.
  static const uint32_t kFirstHeldRoom = 4 * 1024;
  void DropBuffer() { bufferLength_ = 0; }
  int ReadViewElsewhere(unsigned int count, const char** bytes);
  int OpenAs(const char* name, int mode, bool mapped = true);
  bool WriteHeld();
  // Room for bytes held appends (at most kHeldSize), grown by doubling; what is held stays.
  // False without memory.
  bool MakeHeldRoom(uint32_t bytes);
  const char* Locate(unsigned int count, bool bufferIt, bool* failed);
  bool WriteOut(int64_t position, const void* data, unsigned int count, uint32_t* written);
  int64_t HeldStart() const { return size_ - heldLength_; }

  PosixFile file_;
  int64_t position_;
  int64_t size_;      // the file's size including held appends
  int64_t diskSize_;  // bytes the file has on disk
  char* buffer_;
  int64_t bufferStart_;
  uint32_t bufferLength_;
  uint32_t fill_;  // bytes the next miss reads ahead
  uint32_t randomFill_;
  bool holding_;
  char* held_;  // the held appends: the last heldLength_ bytes of the file
  uint32_t heldLength_;
  uint32_t heldRoom_;  // what held_ can take
};

// Holds a file's appends for the life of one operation (CDiskFile::HoldAppends); they are
// released at the latest when the hold ends.
class CAppendHold {
 public:
  explicit CAppendHold(CDiskFile* file) : file_(file) {
    if (file_ != nullptr) file_->HoldAppends();
  }
  ~CAppendHold() { Release(); }
  CAppendHold(const CAppendHold&) = delete;
  CAppendHold& operator=(const CAppendHold&) = delete;

  // Writes what was held: false when that write failed.
  bool Release() {
    CDiskFile* file = file_;
    file_ = nullptr;
    return file == nullptr || file->ReleaseAppends() != 0;
  }

 private:
  CDiskFile* file_;
};

}  // namespace vdb

#endif

#include "foundation/disk_file.h"

#include <cstring>
#include <new>

#include "platform/fault_injection.h"

namespace vdb {

CDiskFile::~CDiskFile() {
  if (file_.IsOpen()) Close();
  delete[] buffer_;
}

int CDiskFile::Open(const char* name, int mode) {
  if (mode < OPEN_READ || mode > OPEN_READWRITE) return 0;
  return OpenAs(name, mode);
}

int CDiskFile::CreateForUpdate(const char* name) { return OpenAs(name, PosixFile::MODE_CREATE_READWRITE); }

int CDiskFile::OpenForOverwrite(const char* name) { return OpenAs(name, PosixFile::MODE_OVERWRITE); }

int CDiskFile::OpenAs(const char* name, int mode) {
  if (name == nullptr || file_.IsOpen()) return 0;
  if (fault::ShouldFail(fault::OP_OPEN)) return 0;
  if (!file_.Open(name, mode)) return 0;
  int64_t size = 0;
  if (!file_.Size(&size)) {
    file_.Close();
    return 0;
  }
  position_ = 0;
  size_ = size;
  DropBuffer();
  return 1;
}

int CDiskFile::Close() {
  if (!file_.IsOpen()) return 0;
  bool failed = fault::ShouldFail(fault::OP_CLOSE);
  bool closed = file_.Close();
  DropBuffer();
  delete[] buffer_;
  buffer_ = nullptr;
  return closed && !failed;
}

int CDiskFile::Seek(int position) {
  if (!file_.IsOpen() || fault::ShouldFail(fault::OP_SEEK) || position < 0) return 0;
  position_ = position;
  return 1;
}

int CDiskFile::Tell(int* position) {
  if (!file_.IsOpen() || position == nullptr) return 0;
  *position = static_cast<int>(position_);
  return 1;
}

int CDiskFile::GetSize(int* size) {
  if (!file_.IsOpen() || size == nullptr || fault::ShouldFail(fault::OP_SIZE)) return 0;
  *size = static_cast<int>(size_);
  return 1;
}

int CDiskFile::Write(const void* data, unsigned int count) {
  if (data == nullptr || !file_.IsOpen() || fault::ShouldFail(fault::OP_WRITE)) return 0;
  if (position_ + static_cast<int64_t>(count) > PosixFile::kLimit) return 0;
  if (bufferLength_ > 0 && position_ < bufferStart_ + bufferLength_ && position_ + count > bufferStart_) DropBuffer();
  unsigned int accepted = fault::WritableBytes(count);
  uint32_t written = 0;
  bool ok = file_.WriteAt(position_, data, accepted, &written);
  position_ += written;
  if (position_ > size_) size_ = position_;
  return ok && accepted == count;
}

int CDiskFile::Read(void* buffer, unsigned int count) {
  if (buffer == nullptr || !file_.IsOpen() || fault::ShouldFail(fault::OP_READ)) return 0;
  if (position_ + static_cast<int64_t>(count) > size_) return 0;
  if (count == 0) return 1;
  if (count >= kBufferSize / 4) {
    if (!file_.ReadAt(position_, buffer, count)) return 0;
    position_ += count;
    return 1;
  }
  if (position_ < bufferStart_ || position_ + count > bufferStart_ + bufferLength_) {
    if (buffer_ == nullptr) buffer_ = new (std::nothrow) char[kBufferSize];
    if (buffer_ == nullptr) {  // no memory for the buffer: read directly
      if (!file_.ReadAt(position_, buffer, count)) return 0;
      position_ += count;
      return 1;
    }
    // A read that goes on forward from the buffer, where it ended or a little further (a
    // scan, or records visited in file order), reads further ahead the longer the walk goes
    // on; any other miss (a record looked up by id) fetches little more than one record.
    int64_t bufferEnd = bufferStart_ + bufferLength_;
    bool forward = bufferLength_ > 0 && position_ > bufferStart_ && position_ <= bufferEnd + kForwardReach;
    fill_ = !forward ? kRandomFill : (fill_ < kBufferSize / 2 ? 2 * fill_ : kBufferSize);
    uint32_t want = fill_;
    if (want < count) want = count;
    int64_t left = size_ - position_;
    uint32_t fill = left < want ? static_cast<uint32_t>(left) : want;
    DropBuffer();
    if (!file_.ReadAt(position_, buffer_, fill)) return 0;
    bufferStart_ = position_;
    bufferLength_ = fill;
  }
  std::memcpy(buffer, buffer_ + (position_ - bufferStart_), count);
  position_ += count;
  return 1;
}

int CDiskFile::Truncate(int size) {
  if (!file_.IsOpen() || size < 0 || fault::ShouldFail(fault::OP_WRITE)) return 0;
  if (!file_.Truncate(size)) return 0;
  size_ = size;
  DropBuffer();
  return 1;
}

}  // namespace vdb

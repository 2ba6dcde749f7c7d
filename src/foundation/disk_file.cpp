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

int CDiskFile::OpenForRewrite(const char* name) { return OpenAs(name, PosixFile::MODE_REWRITE); }

int CDiskFile::OpenForUpdate(const char* name) { return OpenAs(name, PosixFile::MODE_READWRITE, false); }

int CDiskFile::OpenAs(const char* name, int mode, bool mapped) {
  if (name == nullptr || file_.IsOpen()) return 0;
  if (fault::ShouldFail(fault::OP_OPEN)) return 0;
  if (!file_.Open(name, mode)) return 0;
  if (mapped && (mode == OPEN_READWRITE || mode == PosixFile::MODE_CREATE_READWRITE)) {
    file_.MapForReading();
    file_.MapForWriting();
  }
  if (mode == PosixFile::MODE_REWRITE) file_.MapForWriting();
  int64_t size = file_.OpenedSize();
  if (size > PosixFile::kLimit) {
    file_.Close();
    return 0;
  }
  position_ = 0;
  size_ = size;
  diskSize_ = size;
  holding_ = false;
  heldLength_ = 0;
  DropBuffer();
  return 1;
}

int CDiskFile::Close() {
  if (!file_.IsOpen()) return 0;
  bool held = WriteHeld();
  bool failed = fault::ShouldFail(fault::OP_CLOSE);
  bool closed = file_.Close();
  DropBuffer();
  delete[] buffer_;
  buffer_ = nullptr;
  delete[] held_;
  held_ = nullptr;
  heldLength_ = 0;
  heldRoom_ = 0;
  holding_ = false;
  return held && closed && !failed;
}

bool CDiskFile::HoldsOnly(const char* path, const char* bytes, unsigned int count) {
  char read[64];
  if (path == nullptr || count > sizeof read || fault::ShouldFail(fault::OP_OPEN)) return false;
  PosixFile file;
  if (!file.Open(path, PosixFile::MODE_READ)) return false;
  bool same = false;
  if (file.OpenedSize() == static_cast<int64_t>(count) && !fault::ShouldFail(fault::OP_READ)) {
    const char* at = file.View(0, count);
    if (at == nullptr && file.ReadAt(0, read, count)) at = read;
    same = at != nullptr && std::memcmp(at, bytes, count) == 0;
  }
  fault::ShouldFail(fault::OP_CLOSE);  // the close counts, though it changes nothing read
  file.Close();
  return same;
}

namespace {

// A block of memory as one piece.
class CBlockSource final : public IByteSource {
 public:
  CBlockSource(const void* bytes, unsigned int count) : bytes_(static_cast<const char*>(bytes)), count_(count) {}
  const char* Next(unsigned int* count) override {
    *count = count_;
    return bytes_;
  }

 private:
  const char* bytes_;
  unsigned int count_;
};

}  // namespace

int CDiskFile::Replace(const char* path, const void* bytes, unsigned int count) {
  CBlockSource block(bytes, count);
  return Replace(path, bytes != nullptr ? &block : nullptr, count);
}

int CDiskFile::Replace(const char* path, IByteSource* source, unsigned int count) {
  if (path == nullptr || fault::ShouldFail(fault::OP_OPEN)) return -1;
  PosixFile file;
  if (!file.Open(path, PosixFile::MODE_OVERWRITE)) return -1;
  int64_t size = file.OpenedSize();
  if (size > PosixFile::kLimit) return -1;
  bool ok = source != nullptr && count <= PosixFile::kLimit && !fault::ShouldFail(fault::OP_WRITE);
  if (ok) {
    const unsigned int accepted = fault::WritableBytes(count);
    uint32_t written = 0;
    while (ok && written < accepted) {
      unsigned int length = 0;
      const char* piece = source->Next(&length);
      ok = piece != nullptr && length > 0;
      if (!ok) break;
      if (length > accepted - written) length = accepted - written;
      uint32_t done = 0;
      ok = file.WriteAt(written, piece, length, &done);
      written += done;
    }
    ok = ok && accepted == count;
    if (written > size) size = written;
  }
  if (ok) ok = !fault::ShouldFail(fault::OP_SIZE);
  if (ok && size > count) ok = !fault::ShouldFail(fault::OP_WRITE) && file.Truncate(count);
  if (!ok && !fault::ShouldFail(fault::OP_WRITE)) file.Truncate(0);
  fault::ShouldFail(fault::OP_CLOSE);  // the close counts, though its result is not reported
  file.Close();
  return ok ? 1 : 0;
}

int CDiskFile::ReleaseAppends() {
  holding_ = false;
  return WriteHeld() ? 1 : 0;
}

bool CDiskFile::MakeHeldRoom(uint32_t bytes) {
  if (bytes <= heldRoom_) return true;
  uint32_t room = heldRoom_ > 0 ? heldRoom_ : kFirstHeldRoom;
  while (room < bytes) room *= 2;
  if (room > kHeldSize) room = kHeldSize;
  char* larger = new (std::nothrow) char[room];
  if (larger == nullptr) return false;
  if (heldLength_ > 0) std::memcpy(larger, held_, heldLength_);
  delete[] held_;
  held_ = larger;
  heldRoom_ = room;
  return true;
}

bool CDiskFile::WriteHeld() {
  if (heldLength_ == 0) return true;
  uint32_t written = 0;
  if (!WriteOut(HeldStart(), held_, heldLength_, &written)) return false;
  heldLength_ = 0;
  return true;
}

// One write to the file itself; a full disk takes only part of it.
bool CDiskFile::WriteOut(int64_t position, const void* data, unsigned int count, uint32_t* written) {
  if (bufferLength_ > 0 && position < bufferStart_ + bufferLength_ && position + count > bufferStart_) DropBuffer();
  unsigned int accepted = fault::WritableBytes(count);
  bool ok = file_.WriteAt(position, data, accepted, written);
  if (position + *written > diskSize_) diskSize_ = position + *written;
  return ok && accepted == count;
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
  if (holding_ && position_ == size_ && count <= kHeldSize) {
    if (heldLength_ + count > kHeldSize && !WriteHeld()) return 0;
    if (MakeHeldRoom(heldLength_ + count)) {  // without memory for it, the append is written at once
      std::memcpy(held_ + heldLength_, data, count);
      heldLength_ += count;
      position_ += count;
      size_ = position_;
      return 1;
    }
  }
  if (!WriteHeld()) return 0;
  uint32_t written = 0;
  bool ok = WriteOut(position_, data, count, &written);
  position_ += written;
  if (position_ > size_) size_ = position_;
  return ok;
}

int CDiskFile::WriteAt(int position, const void* data, unsigned int count) {
  if (!file_.IsOpen() || position < 0) return 0;
  position_ = position;
  return Write(data, count);
}

int CDiskFile::Read(void* buffer, unsigned int count) {
  if (buffer == nullptr || !file_.IsOpen() || fault::ShouldFail(fault::OP_READ)) return 0;
  if (position_ + static_cast<int64_t>(count) > size_) return 0;
  if (count == 0) return 1;
  bool failed = false;
  const char* at = Locate(count, count < kBufferSize / 4, &failed);
  if (at != nullptr) {
    std::memcpy(buffer, at, count);
  } else if (failed || !file_.ReadAt(position_, buffer, count)) {
    return 0;
  }
  position_ += count;
  return 1;
}

int CDiskFile::ReadViewElsewhere(unsigned int count, const char** bytes) {
  if (bytes == nullptr || !file_.IsOpen()) return 0;
  // Too many for the buffer: in place only from the map (or the held bytes), else not at all.
  if (count > kBufferSize) {
    int64_t end = position_ + static_cast<int64_t>(count);
    bool held = heldLength_ > 0 && end > HeldStart();
    if (end > size_ || (held && position_ < HeldStart())) return -1;
    if (!held && (end > diskSize_ || file_.View(position_, count) == nullptr)) return -1;
  }
  if (fault::ShouldFail(fault::OP_READ)) return 0;
  if (position_ + static_cast<int64_t>(count) > size_) return 0;
  bool failed = false;
  static const char kNothing = 0;
  const char* at = count == 0 ? &kNothing : Locate(count, true, &failed);
  if (at == nullptr) return failed ? 0 : -1;
  *bytes = at;
  position_ += count;
  return 1;
}

// Where the count bytes at the position (all within the size) can be read in place: the held
// appends, the map, or, when bufferIt, the read-ahead buffer, filled as needed. Null with
// *failed set when the file cannot deliver them; null alone when they are to be read directly.
const char* CDiskFile::Locate(unsigned int count, bool bufferIt, bool* failed) {
  *failed = false;
  if (heldLength_ > 0 && position_ + count > HeldStart()) {
    if (position_ >= HeldStart()) return held_ + (position_ - HeldStart());
    if (!WriteHeld()) {
      *failed = true;
      return nullptr;
    }
  }
  // Never past what the file holds: a page of the map beyond its end must not be touched.
  if (position_ + count <= diskSize_) {
    const char* mapped = file_.View(position_, count);
    if (mapped != nullptr) return mapped;
  }
  if (!bufferIt || count > kBufferSize) return nullptr;
  if (position_ < bufferStart_ || position_ + count > bufferStart_ + bufferLength_) {
    if (buffer_ == nullptr) buffer_ = new (std::nothrow) char[kBufferSize];
    if (buffer_ == nullptr) return nullptr;  // no memory for the buffer: read directly
    // A read that goes on forward from the buffer, where it ended or a little further (a
    // scan, or records visited in file order), reads further ahead the longer the walk goes
    // on; any other miss (a record looked up by id) fetches little more than one record.
    int64_t bufferEnd = bufferStart_ + bufferLength_;
    bool forward = bufferLength_ > 0 && position_ > bufferStart_ && position_ <= bufferEnd + kForwardReach;
    fill_ = !forward ? randomFill_ : (fill_ < kBufferSize / 2 ? 2 * fill_ : kBufferSize);
    uint32_t want = fill_;
    if (want < count) want = count;
    int64_t left = HeldStart() - position_;
    uint32_t fill = left < want ? static_cast<uint32_t>(left) : want;
    DropBuffer();
    if (!file_.ReadAt(position_, buffer_, fill)) {
      *failed = true;
      return nullptr;
    }
    bufferStart_ = position_;
    bufferLength_ = fill;
  }
  return buffer_ + (position_ - bufferStart_);
}

int CDiskFile::Truncate(int size) {
  if (!file_.IsOpen() || size < 0 || fault::ShouldFail(fault::OP_WRITE)) return 0;
  if (size > size_ && !WriteHeld()) return 0;  // growing: the held bytes go first
  int64_t start = HeldStart();
  if (heldLength_ > 0 && size >= start) {
    // Only held bytes are cut: what a failed write left on disk behind them goes too.
    if (diskSize_ > start) {
      if (!file_.Truncate(start)) return 0;
      diskSize_ = start;
    }
    heldLength_ = static_cast<uint32_t>(size - start);
    size_ = size;
    DropBuffer();
    return 1;
  }
  if (!file_.Truncate(size)) return 0;
  heldLength_ = 0;
  size_ = size;
  diskSize_ = size;
  DropBuffer();
  return 1;
}

}  // namespace vdb

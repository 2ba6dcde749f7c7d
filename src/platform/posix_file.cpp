#include "platform/posix_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "platform/memory_file_system.h"

namespace vdb {

namespace {
const int kLockAttempts = 20;
// A map reaches this far past what was asked of it at least (or as far again, if further),
// so that a growing file is mapped again only now and then. A map only stored into (a file
// of a few KiB kept open beside hundreds of others) reserves less.
const int64_t kMapReserve = 8 << 20;
const int64_t kStoreMapReserve = 64 << 10;
bool mappingAllowed = true;
bool storesAllowed = true;
// File systems where a page the file holds needs no new room when it is written to: a store
// into it cannot fail for a full disk (which would end the process). ext2, ext3 and ext4 share
// the first number.
const long kStoreSafeFileSystems[] = {0xEF53, 0x01021994};
}  // namespace

void PosixFile::AllowMapping(bool allowed) { mappingAllowed = allowed; }

void PosixFile::AllowStores(bool allowed) { storesAllowed = allowed; }

// Test builds may keep files in memory (MemoryFileSystem); its handles go there.
#if defined(VEXODB_TESTING)
#define VDB_MEMORY_FILE(call) \
  if (MemoryFileSystem::IsHandle(fd_)) return MemoryFileSystem::call
#else
#define VDB_MEMORY_FILE(call)
#endif

bool PosixFile::Open(const char* path, int mode) {
  if (path == nullptr || fd_ >= 0) return false;
#if defined(VEXODB_TESTING)
  if (MemoryFileSystem* fs = MemoryFileSystem::Installed()) return (fd_ = fs->Open(path, mode, &openedSize_)) >= 0;
#endif
  return OpenOnDisk(path, mode);
}

VDB_DISK_ONLY bool PosixFile::OpenOnDisk(const char* path, int mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case MODE_READ: flags |= O_RDONLY; break;
    case MODE_CREATE: flags |= O_WRONLY | O_CREAT; break;
    case MODE_READWRITE: flags |= O_RDWR; break;
    case MODE_CREATE_READWRITE: flags |= O_RDWR | O_CREAT; break;
    case MODE_OVERWRITE: flags |= O_WRONLY | O_CREAT; break;
    case MODE_REWRITE: flags |= O_RDWR | O_CREAT; break;
    default: return false;
  }
  // The path is rewritten on the stack: opening a file never needs memory of its own.
  char name[PATH_MAX];
  size_t length = std::strlen(path);
  if (length >= sizeof name) return false;
  for (size_t i = 0; i <= length; ++i) name[i] = path[i] == '\\' ? '/' : path[i];
  auto openWith = [&name](int with) {
    int opened;
    do {
      opened = ::open(name, with, 0644);
    } while (opened < 0 && errno == EINTR);
    return opened;
  };
  int fd = openWith(flags);
  // A file that may be written but not read is still rewritten, by writes alone.
  if (fd < 0 && errno == EACCES && mode == MODE_REWRITE) fd = openWith((flags & ~O_RDWR) | O_WRONLY);
  if (fd < 0) return false;
  // The lock is exclusive and not waited for, except for a moment. A file closed while some
  // other process briefly held a reference to it (a tool reading /proc, for one) can keep its
  // lock until that reference goes, a moment later: such a lock must not fail the open. A
  // holder that keeps the file still refuses it, after 20 ms.
  int locked;
  for (int attempt = 0;; ++attempt) {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
    if (locked == 0 || attempt >= kLockAttempts || (errno != EWOULDBLOCK && errno != EINTR)) break;
    if (errno == EWOULDBLOCK) {
      struct timespec pause = {0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
  }
  // A directory opens read-only here but is no file to the library (nor to the original
  // platform, which refuses to open one as a file). The size is taken under the lock. A file
  // that is empty already is not cut: on ext4 cutting a file to nothing marks it to have all
  // its data flushed when it is closed (the replace-by-truncate heuristic), which would make
  // the close of a data file written since its Create wait for the writeback of every record.
  struct stat st;
  bool empties = mode == MODE_CREATE || mode == MODE_CREATE_READWRITE;
  if (locked != 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (empties && st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  openedSize_ = empties ? 0 : static_cast<int64_t>(st.st_size);
  return true;
}

bool PosixFile::Close() {
  if (fd_ < 0) return false;
  Unmap();
  if (stampOwed_) SetModificationTime();
  mapping_ = false;
  storing_ = false;
  storable_ = 0;
#if defined(VEXODB_TESTING)
  if (MemoryFileSystem::IsHandle(fd_)) {
    int fd = fd_;
    fd_ = -1;
    return MemoryFileSystem::Close(fd);
  }
#endif
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 || errno == EINTR;
}

bool PosixFile::Size(int64_t* size) const {
  VDB_MEMORY_FILE(Size(fd_, size));
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size > kLimit) return false;
  *size = st.st_size;
  return true;
}

bool PosixFile::ReadAt(int64_t pos, void* buffer, uint32_t n) const {
  VDB_MEMORY_FILE(ReadAt(fd_, pos, buffer, n));
  if (fd_ < 0 || pos < 0 || pos + static_cast<int64_t>(n) > kLimit) return false;
  char* out = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t got = ::pread(fd_, out, n, pos);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    pos += got;
    n -= static_cast<uint32_t>(got);
  }
  return true;
}

bool PosixFile::WriteAt(int64_t pos, const void* buffer, uint32_t n, uint32_t* written) {
  VDB_MEMORY_FILE(WriteAt(fd_, pos, buffer, n, written));
  *written = 0;
  if (fd_ < 0 || pos < 0 || pos + static_cast<int64_t>(n) > kLimit) return false;
  const char* in = static_cast<const char*>(buffer);
  if (storing_ && n > 0 && pos < StorableBytes()) {
    const uint32_t stored = pos + n <= storable_ ? n : static_cast<uint32_t>(storable_ - pos);
    if (StoreInMap(pos, in, stored)) {
      in += stored;
      pos += stored;
      n -= stored;
      *written = stored;
    }
  }
  if (n == 0) return true;
  while (n > 0) {
    ssize_t put = ::pwrite(fd_, in, n, pos);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    // Bytes written right behind those a store may change have their room now: stores may
    // change them too.
    if (storing_ && pos <= storable_ && pos + put > storable_) storable_ = pos + put;
    in += put;
    pos += put;
    n -= static_cast<uint32_t>(put);
    *written += static_cast<uint32_t>(put);
  }
  stampOwed_ = false;  // the write set the modification time, later than any store
  return true;
}

bool PosixFile::Truncate(int64_t size) {
  VDB_MEMORY_FILE(Truncate(fd_, size));
  if (fd_ < 0 || size < 0 || size > kLimit) return false;
  int rc;
  do {
    rc = ::ftruncate(fd_, size);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  // A file cut shorter may grow again with a hole: stores reach no further than the cut.
  if (storable_ > size) storable_ = size;
  stampOwed_ = false;
  return true;
}

// ---- Writes through a memory map ----

int64_t PosixFile::CoarseNow() {
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return -1;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

VDB_DISK_ONLY int64_t PosixFile::StorableBytes() {
  if (storable_ >= 0) return storable_;
  storable_ = 0;
  storing_ = false;  // unless the file system and the file allow stores
#if defined(VEXODB_TESTING)
  if (MemoryFileSystem::IsHandle(fd_)) return 0;  // a file kept in memory is written alone
#endif
  struct statfs fs;
  if (!mappingAllowed || !storesAllowed || ::fstatfs(fd_, &fs) != 0) return 0;
  bool safe = false;
  for (long type : kStoreSafeFileSystems) safe = safe || static_cast<long>(fs.f_type) == type;
  struct stat st;
  if (!safe || ::fstat(fd_, &st) != 0) return 0;
  // The bytes before the first hole have their room. A hole within a page would have the page
  // ask for room when stored into: stores then end at the page before it.
  off_t hole = ::lseek(fd_, 0, SEEK_HOLE);
  if (hole < 0) return 0;
  if (hole < st.st_size) {
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return 0;
    hole -= hole % page;
  }
  storable_ = hole < st.st_size ? hole : st.st_size;
  storing_ = true;
  return storable_;
}

VDB_DISK_ONLY bool PosixFile::StoreInMap(int64_t pos, const char* bytes, uint32_t n) {
  if (pos + static_cast<int64_t>(n) > mapLength_ && !Remap(pos + n)) {
    storing_ = false;  // no map to be had: writes from now on
    storable_ = 0;
    return false;
  }
  std::memcpy(map_ + pos, bytes, n);
  // The time is set as for any mapped file, after the fact: a write or cut of the file sets it
  // anyway; else a store at a later time, or the close, sets it for the stores before.
  const int64_t now = CoarseNow();
  if (!stampOwed_) {
    stampOwed_ = true;
    owedSince_ = now;
  } else if (now != owedSince_) {
    SetModificationTime();
  }
  return true;
}

void PosixFile::SetModificationTime() {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::futimens(fd_, times);  // only the time is at stake: the bytes are in the file
  stampOwed_ = false;
}

// ---- Reads through a memory map ----

const char* PosixFile::View(int64_t pos, uint32_t n) {
#if defined(VEXODB_TESTING)
  if (MemoryFileSystem::IsHandle(fd_)) return MemoryFileSystem::View(fd_, pos, n);
#endif
  if (!mapping_ || pos < 0 || pos + static_cast<int64_t>(n) > kLimit) return nullptr;
  if (pos + static_cast<int64_t>(n) > mapLength_ && !Remap(pos + n)) return nullptr;
  return map_ + pos;
}

void PosixFile::ReleaseViewsBefore(int64_t pos) {
  if (map_ == nullptr || pos <= 0) return;
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  int64_t end = pos < mapLength_ ? pos : mapLength_;
  end -= end % page;
  if (end > 0) ::madvise(map_, static_cast<size_t>(end), MADV_DONTNEED);
}

// Maps the file from its start past needed. Mapping beyond the end of the file is allowed;
// only the pages past it must not be touched, and View is asked for bytes the file holds.
bool PosixFile::Remap(int64_t needed) {
  Unmap();
  if (!mappingAllowed) {
    mapping_ = false;
    return false;
  }
  // Room to grow first; where the address space has no room for that (a 32-bit process, say),
  // just what is needed; where not even that, reads go to the file from now on.
  const int64_t reserve = mapping_ ? kMapReserve : kStoreMapReserve;
  int64_t generous = needed + (needed < reserve ? reserve : needed);
  for (int64_t length : {generous, needed}) {
    if (length > kLimit + 1) length = kLimit + 1;
    if (static_cast<uint64_t>(length) > SIZE_MAX) continue;
    const int access = storing_ ? PROT_READ | PROT_WRITE : PROT_READ;
    void* map = ::mmap(nullptr, static_cast<size_t>(length), access, MAP_SHARED, fd_, 0);
    if (map != MAP_FAILED) {
      map_ = static_cast<char*>(map);
      mapLength_ = length;
      return true;
    }
  }
  mapping_ = false;
  return false;
}

void PosixFile::Unmap() {
  if (map_ != nullptr) ::munmap(map_, static_cast<size_t>(mapLength_));
  map_ = nullptr;
  mapLength_ = 0;
}

}  // namespace vdb

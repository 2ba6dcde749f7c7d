// The operating system's file service as the library needs it: exclusive opening in three
// modes, positioned reads and writes that never come back short without failing, the size,
// and truncation. Paths may use a backslash as separator. Offsets beyond 2 GiB - 1 fail.
#ifndef VEXODB_PLATFORM_POSIX_FILE_H
#define VEXODB_PLATFORM_POSIX_FILE_H

#include <cstdint>

namespace vdb {

class PosixFile {
 public:
  // MODE_CREATE_READWRITE creates or empties like MODE_CREATE but keeps read access.
  // MODE_OVERWRITE creates a missing file but keeps an existing one as it is, for a caller that
  // rewrites it from the start and cuts it to the new length. MODE_REWRITE is the same with
  // read access where the file allows it, so that its writes can go through a map
  // (MapForWriting); the file is never read through it.
  enum Mode {
    MODE_READ = 0,
    MODE_CREATE = 1,
    MODE_READWRITE = 2,
    MODE_CREATE_READWRITE = 3,
    MODE_OVERWRITE = 4,
    MODE_REWRITE = 5
  };
  static const int64_t kLimit = 0x7FFFFFFF;

  PosixFile()
      : fd_(-1), openedSize_(0), map_(nullptr), mapLength_(0), mapping_(false),
        storing_(false),
        storable_(0),
        stampOwed_(false),
        owedSince_(0) {}
  ~PosixFile() { Close(); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Opens exclusively; a file another object holds is not opened (and, in MODE_CREATE, not
  // emptied). MODE_CREATE creates or empties the file once the lock is held.
  bool Open(const char* path, int mode);
  bool Close();
  bool Size(int64_t* size) const;
  // The size the file had once Open held its lock (0 after emptying it), found by Open itself;
  // unlike Size, it may lie beyond kLimit.
  int64_t OpenedSize() const { return openedSize_; }
  // Reads exactly n bytes at pos; reaching the end of the file first is a failure.
  bool ReadAt(int64_t pos, void* buffer, uint32_t n) const;
  // Writes all n bytes at pos; *written receives the bytes that reached the file.
  bool WriteAt(int64_t pos, const void* buffer, uint32_t n, uint32_t* written);
  bool Truncate(int64_t size);

  // Reads of a file open for reading may be served from a shared memory map of it
  // (MapForReading; read-only unless writes go through it too, MapForWriting). View(pos, n)
  // then gives the file's bytes [pos, pos + n) in place, or null where the map cannot serve
  // them (never asked for, mapping failed, as on a small address space): the caller then
  // reads with ReadAt. The caller asks only for bytes the file holds;
  // a view stays valid until the next View or Close. Writes through WriteAt show in
  // the map at once (one page cache). A file kept in memory (test builds) gives views of any
  // file it can read, valid until the next operation on the file.
  //
  // A page of the map that someone else cuts off the file would fault (SIGBUS) when touched.
  // The file is held under an exclusive lock while open, so only a process that ignores the
  // lock can do that, and such a process can as well write over the file: the map trusts the
  // lock as the rest of the library does.
  void MapForReading() { mapping_ = true; }
  const char* View(int64_t pos, uint32_t n);
  // View without the work: the bytes in place where the map made so far already covers them,
  // else null (View may still give them).
  const char* MappedView(int64_t pos, uint32_t n) const {
    return map_ != nullptr && pos >= 0 && pos + static_cast<int64_t>(n) <= mapLength_ ? map_ + pos : nullptr;
  }
  // A walk forward through the file is past pos: the mapped pages before it are given back
  // (they stay in the page cache, and a later view maps them again), so that a scan of a
  // large file does not hold all of it in the process's memory.
  void ReleaseViewsBefore(int64_t pos);
  // Writes may also go through a shared writable map (MapForWriting): bytes the file holds
  // already are then stored in place, which changes the same page cache a write would without
  // a call into the kernel for each change; bytes beyond them (a file growing) are written as
  // before. The map stores only where no store can fail: on a file system that never needs new
  // room for a page it holds already (ext2/3/4, tmpfs), into the part of the file before its
  // first hole, as the file was when first written to and as written since; elsewhere every
  // write is a write. A file written through the map has its modification time set as a write
  // sets it, after the fact as for any mapped file: the next write or cut sets it anyway, else
  // the next store at a later tick of the coarse clock, or the close.
  void MapForWriting() {
    Unmap();  // a map made before is read-only
    storing_ = true;
    storable_ = -1;
  }
  // How far from the start of the file writes are stored through the map (0: nowhere): for
  // tests.
  int64_t StoreReach() { return storing_ && IsOpen() ? StorableBytes() : 0; }
  // Test seam: with false, files opened from now on are never mapped.
  static void AllowMapping(bool allowed);
  // Test seam: with false, no file system counts as one where stores cannot fail (as on a
  // copy-on-write one): files first written to from now on are written only.
  static void AllowStores(bool allowed);

 private:
  bool OpenOnDisk(const char* path, int mode);
  bool Remap(int64_t needed);
  void Unmap();
  // How far from the start stores through the map may reach, found when first needed: 0 where
  // they may not at all.
  int64_t StorableBytes();
  bool StoreInMap(int64_t pos, const char* bytes, uint32_t n);
  // The coarse clock's reading, which the kernel stamps a write with.
  static int64_t CoarseNow();
  void SetModificationTime();

  int fd_;
  int64_t openedSize_;
  char* map_;
  int64_t mapLength_;
  bool mapping_;  // reads may use the map; cleared when mapping fails
  // Writes may use the map (MapForWriting), the map then writable; cleared where the file
  // system or the address space does not allow it.
  bool storing_;
  int64_t storable_;  // bytes from the start that stores may change; -1 until first needed
  // A store changed the file since its modification time was last set, first at owedSince_
  // (the coarse clock's reading).
  bool stampOwed_;
  int64_t owedSince_;
};

}  // namespace vdb

#endif

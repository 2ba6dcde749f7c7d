// MemoryFileSystem: a file system kept in this process's memory, for tests and fuzzing
// harnesses that must open a database thousands of times a second. While one is installed
// (Install), every PosixFile opened goes to it instead of the disk, and PathExists and RemoveFileAt
// look there. It keeps the disk's rules: exclusive opening (a second open of a held file fails,
// and an emptying open does not empty it), the access each mode grants, reads that fail when
// they reach the end early, no offset or size beyond 2 GiB - 1, backslash and doubled
// separators, files only inside directories that exist, directories that are no files. The
// bytes it holds for a file are exactly those the disk would hold. Unlike the disk it needs
// memory to create or grow a file, so allocation-failure tests belong on the disk, and it
// takes paths as written: "." and ".." are not resolved, and "db" is not "/db".
//
// Built into test builds only: the shipped library has no way to reach it.
#ifndef VEXODB_PLATFORM_MEMORY_FILE_SYSTEM_H
#define VEXODB_PLATFORM_MEMORY_FILE_SYSTEM_H

// Marks the disk half of a platform call, the part that holds a path's room on the stack: in
// test builds it stays out of line, so that a call the memory file system answers does not set
// that room up (a sanitized build poisons and clears it at every call).
#if defined(VEXODB_TESTING)
#define VDB_DISK_ONLY __attribute__((noinline))
#else
#define VDB_DISK_ONLY
#endif

#if defined(VEXODB_TESTING)

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/path_table.h"

namespace vdb {

class MemoryFileSystem {
 public:
  // Handles of memory files start here, far above any descriptor the system hands out.
  static const int kFirstHandle = 1 << 29;

  MemoryFileSystem() {}
  ~MemoryFileSystem();
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // Makes fs the file system of every PosixFile opened from now on; null returns to the disk.
  // A file open at the switch stays with the system it was opened on.
  static void Install(MemoryFileSystem* fs);
  static MemoryFileSystem* Installed() { return installed_; }
  static bool IsHandle(int fd) { return fd >= kFirstHandle; }

  // Setting up and looking at the contents, as a test does on the disk.
  // Makes the directory and every missing one above it.
  void MakeDirectories(const std::string& path);
  bool IsDirectory(const std::string& path) const;
  // Creates or replaces a file (its directory must exist): false when it cannot.
  bool PutFile(const std::string& path, std::string bytes);
  bool GetFile(const std::string& path, std::string* bytes) const;
  // Names of the files directly inside a directory, sorted.
  std::vector<std::string> ListDirectory(const std::string& path) const;
  // The files in a directory and below it, to go back to later with Restore: files added
  // there since are removed, removed ones come back, all with their saved bytes; files
  // elsewhere and directories stay as they are. Restoring shares the saved bytes until a file
  // is written, so it costs little more than the names, and nothing when no file of the
  // file system was changed since the same snapshot was restored.
  class Snapshot;
  std::shared_ptr<const Snapshot> Save(const std::string& directory) const;
  void Restore(const Snapshot& snapshot);

  // The operations behind PosixFile, with its arguments and results. Open answers a handle,
  // or -1; the others work on any memory handle, whichever file system opened it.
  int Open(const char* path, int mode, int64_t* openedSize);
  static bool Close(int fd);
  static bool Size(int fd, int64_t* size);
  static bool ReadAt(int fd, int64_t pos, void* buffer, uint32_t n);
  // The n bytes at pos in place, as a map would give them (valid until the next operation on
  // the file); null where ReadAt would fail.
  static const char* View(int fd, int64_t pos, uint32_t n);
  static bool WriteAt(int fd, int64_t pos, const void* buffer, uint32_t n, uint32_t* written);
  static bool Truncate(int fd, int64_t size);
  // true when the file is gone afterwards (also when it never was); an open file stays
  // readable and writable through its handles.
  bool Remove(const char* path);
  // true when a file or a directory is at path.
  bool Exists(const char* path);

 private:
  struct File;
  struct Handle;
  struct HandleTable;
  typedef PathTable<std::shared_ptr<File>> FileMap;

  // "/a/b/" for "\\a//b\\" (backslashes become separators, doubled separators one); false for
  // a path the disk would refuse as too long. With hash, also its PathHash.
  static bool Normalize(const char* path, std::string* out, size_t* hash = nullptr);
  // Normalize for a path shorter than kShortPath units without doubled separators: its normal
  // form into out (room for kShortPath), with its length and PathHash. False for any other.
  static const size_t kShortPath = 256;
  static bool NormalizeShort(const char* path, char* out, size_t* size, size_t* hash);
  static std::string Parent(const std::string& path);
  static Handle* Find(int fd);
  static std::shared_ptr<File> NewFile(const std::string& name);
  // The file's bytes, about to change: copied first when a snapshot still shares them, and the
  // file marked as changed.
  static std::string* Writable(Handle* handle);

  FileMap files_;
  std::unordered_set<std::string, PathHash, PathEqual> directories_;
  std::string scratch_;  // the last path opened or removed
  // Marks a file as changed since the last Restore (file is null for one that is gone).
  void Touch(const std::string& name, File* file);
  // Points the file at name to bytes, making it when missing.
  void Put(const std::string& name, const std::shared_ptr<std::string>& bytes);

  // The snapshot last restored and the files changed since (unless too many to list), each
  // listed once while it lives: restoring the same snapshot again puts back only those.
  const Snapshot* restored_ = nullptr;
  std::vector<std::string> touched_;
  bool touchedAll_ = true;

  static MemoryFileSystem* installed_;
  static HandleTable* table_;
};

// Installs a file system for the life of the scope, then returns to the one before.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(MemoryFileSystem* fs) : before_(MemoryFileSystem::Installed()) { MemoryFileSystem::Install(fs); }
  ~ScopedFileSystem() { MemoryFileSystem::Install(before_); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  MemoryFileSystem* before_;
};

}  // namespace vdb

#endif

#endif

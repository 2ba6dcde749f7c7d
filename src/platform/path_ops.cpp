/*
 * Each call goes whole to the installed MemoryFileSystem, if there is one, or else through
 * SystemPath to a single system call.
 */
#include "platform/path_ops.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/memory_file_system.h"

namespace vdb {
namespace {

// The system's form of path in name; false when it does not fit.
bool SystemPath(const char* path, char (&name)[PATH_MAX]) {
  if (path == nullptr) return false;
  size_t length = std::strlen(path);
  // A length equal to the buffer's size is refused too, since the loop also copies the terminator.
  if (length >= sizeof name) return false;
  for (size_t i = 0; i <= length; ++i) name[i] = path[i] == '\\' ? '/' : path[i];
  return true;
}

VDB_DISK_ONLY bool ExistsOnDisk(const char* path) {
  char name[PATH_MAX];
  struct stat st;
  // lstat does not follow a symbolic link, so a dangling one still counts as existing.
  return SystemPath(path, name) && ::lstat(name, &st) == 0;
}

VDB_DISK_ONLY bool RemoveFromDisk(const char* path) {
  char name[PATH_MAX];
  if (!SystemPath(path, name)) return false;
  // errno is read only after unlink has failed; a directory gives another error and so false.
  return ::unlink(name) == 0 || errno == ENOENT;
}

}  // namespace

bool PathExists(const char* path) {
#if defined(VEXODB_TESTING)
  if (MemoryFileSystem* fs = MemoryFileSystem::Installed()) return path != nullptr && fs->Exists(path);
#endif
  return ExistsOnDisk(path);
}

bool RemoveFileAt(const char* path) {
#if defined(VEXODB_TESTING)
  // The answer from memory is final: a file missing there is not then removed from the disk.
  if (MemoryFileSystem* fs = MemoryFileSystem::Installed()) return path != nullptr && fs->Remove(path);
#endif
  return RemoveFromDisk(path);
}

}  // namespace vdb

/*
 * Unlinks a file by path, working on a stack copy of the name with each backslash turned into a
 * slash.
 */
#include "platform/remove_file.h"

#include <errno.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/memory_file_system.h"

namespace vdb {

bool RemoveFile(const char* path) {
  if (path == nullptr) return false;
#if defined(VEXODB_TESTING)
  if (MemoryFileSystem* fs = MemoryFileSystem::Installed()) return fs->Remove(path);
#endif
  char name[PATH_MAX];
  size_t length = std::strlen(path);
  if (length >= sizeof name) return false;
  // The loop includes i == length, so the terminating zero is copied too; the check above left
  // room for it.
  for (size_t i = 0; i <= length; ++i) name[i] = path[i] == '\\' ? '/' : path[i];
  return ::unlink(name) == 0 || errno == ENOENT;
}

}  // namespace vdb

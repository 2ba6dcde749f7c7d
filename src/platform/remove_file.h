// Removing a file by name, through the same file system that PosixFile opens files on.
#ifndef VEXODB_PLATFORM_REMOVE_FILE_H
#define VEXODB_PLATFORM_REMOVE_FILE_H

namespace vdb {

// True when no file of that name is there afterwards, also when there never was one. A
// backslash is a separator. Needs no memory.
bool RemoveFile(const char* path);

}  // namespace vdb

#endif

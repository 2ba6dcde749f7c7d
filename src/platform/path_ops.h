// Questions and removals by path, below the file objects: whether a file is there, and taking
// one away. Both rewrite the path on the stack (a backslash is a separator, as for the file
// layer) and need no memory, so cleanup after an out-of-memory failure can use them. In test
// builds with a MemoryFileSystem installed, both ask it instead of the disk.
#ifndef VEXODB_PLATFORM_PATH_OPS_H
#define VEXODB_PLATFORM_PATH_OPS_H

namespace vdb {

// True when something exists at path (a file, or anything else a create would meet).
bool PathExists(const char* path);
// Removes the file at path; true when none is left there (also when there was none).
bool RemoveFileAt(const char* path);

}  // namespace vdb

#endif

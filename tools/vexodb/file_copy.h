// A byte-for-byte copy of one file into a new file, streamed: the kernel copies it
// (copy_file_range) where it can, else a buffer of a megabyte at a time goes through. The
// whole file is never held in memory.
#ifndef VEXODB_TOOL_FILE_COPY_H
#define VEXODB_TOOL_FILE_COPY_H

#include <string>

namespace vexodb_cli {

// Copies from into to (made anew, or emptied). Throws CommandError naming the file and the
// system's reason when a read or write fails; a partial copy may then be left at to.
void CopyFileBytes(const std::string& from, const std::string& to);

}  // namespace vexodb_cli

#endif

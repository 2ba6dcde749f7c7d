// A byte-for-byte copy of one file into a new file, streamed: the kernel copies it
// (copy_file_range) where it can, else a buffer of a megabyte at a time goes through. The
// whole file is never held in memory.
#ifndef VEXODB_TOOL_FILE_COPY_H
#define VEXODB_TOOL_FILE_COPY_H

#include <atomic>
#include <cstdint>
#include <string>

namespace vexodb_cli {

// Copies from into to (made anew, or emptied). Throws CommandError naming the file and the
// system's reason when a read or write fails; a partial copy may then be left at to. With
// copied, the bytes copied so far are stored there as the copy goes on (in steps of a few
// megabytes), and UINT64_MAX once it has ended, however it ended.
void CopyFileBytes(const std::string& from, const std::string& to, std::atomic<uint64_t>* copied = nullptr);

// Makes an empty file at path (emptying one that is there); throws CommandError when it cannot.
void MakeEmptyFile(const std::string& path);

}  // namespace vexodb_cli

#endif

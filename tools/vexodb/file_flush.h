// Puts files on the disk in a thread of its own while the caller goes on with other work, so
// that the fsync that must come before a rename later finds little left to write. It only
// saves time: failures are left to that later fsync to report.
#ifndef VEXODB_TOOL_FILE_FLUSH_H
#define VEXODB_TOOL_FILE_FLUSH_H

#include <string>
#include <thread>
#include <vector>

namespace vexodb_cli {

class FileFlush {
 public:
  FileFlush() = default;
  ~FileFlush() { Wait(); }
  FileFlush(const FileFlush&) = delete;
  FileFlush& operator=(const FileFlush&) = delete;

  // Starts writing the data of the files at paths to the disk; at most one run at a time.
  void Start(std::vector<std::string> paths);
  // Returns once the run has ended.
  void Wait();

 private:
  std::thread work_;
};

}  // namespace vexodb_cli

#endif

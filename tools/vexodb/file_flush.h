// Puts files on the disk in threads of their own while the caller goes on with other work, so
// that the fsync that must come before a rename later finds nothing left to write. It only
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

  // Starts putting the files at paths on the disk, data and inode both; at most one run at a
  // time (a second Start waits for the first run).
  void Start(std::vector<std::string> paths);
  // Returns once the run has ended.
  void Wait();

 private:
  std::vector<std::thread> work_;
  std::vector<std::string> paths_;
};

}  // namespace vexodb_cli

#endif

// Puts files on the disk in threads of their own while the caller goes on with other work, so
// that the renames that must follow wait for little. A file that cannot be put on the disk is
// remembered: a later fsync of it might no longer say so.
#ifndef VEXODB_TOOL_FILE_FLUSH_H
#define VEXODB_TOOL_FILE_FLUSH_H

#include <mutex>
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
  // Returns once the run has ended: false when a file of this or an earlier run could not be
  // opened or put on the disk (failure() names it).
  bool Wait();
  const std::string& failure() const { return failure_; }

 private:
  void Sync(const std::string& path);

  std::vector<std::thread> work_;
  std::vector<std::string> paths_;
  std::mutex lock_;
  std::string failure_;  // the first file that failed and why
};

}  // namespace vexodb_cli

#endif

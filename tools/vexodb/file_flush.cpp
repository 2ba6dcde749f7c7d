#include "file_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <system_error>

namespace vexodb_cli {
namespace {

// Many small files are synced by several threads at once: the file system then puts their
// changes into one journal commit instead of one commit a file.
const size_t kThreads = 4;
const size_t kFilesPerThread = 64;

void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void FileFlush::Start(std::vector<std::string> paths) {
  Wait();
  paths_ = std::move(paths);
  auto next = std::make_shared<std::atomic<size_t>>(0);
  const size_t threads = paths_.size() / kFilesPerThread + 1 < kThreads ? paths_.size() / kFilesPerThread + 1 : kThreads;
  try {
    for (size_t t = 0; t < threads; ++t) {
      work_.emplace_back([this, next]() {
        for (size_t k = (*next)++; k < paths_.size(); k = (*next)++) SyncFile(paths_[k]);
      });
    }
  } catch (const std::system_error&) {
    // No thread to spare: the threads started do the work, or the fsync before the rename.
  }
}

void FileFlush::Wait() {
  for (std::thread& t : work_) {
    if (t.joinable()) t.join();
  }
  work_.clear();
}

}  // namespace vexodb_cli

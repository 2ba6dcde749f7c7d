#include "file_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace vexodb_cli {
namespace {

// Many small files are synced by several threads at once: the file system then puts their
// changes into one journal commit instead of one commit a file.
const size_t kThreads = 4;
const size_t kFilesPerThread = 64;

}  // namespace

void FileFlush::Sync(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (synced) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (failure_.empty()) failure_ = path + ": " + std::strerror(error);
}

void FileFlush::Start(std::vector<std::string> paths) {
  Wait();
  paths_ = std::move(paths);
  auto next = std::make_shared<std::atomic<size_t>>(0);
  const size_t wanted = paths_.size() / kFilesPerThread + 1;
  const size_t threads = wanted < kThreads ? wanted : kThreads;
  auto work = [this, next]() {
    for (size_t k = (*next)++; k < paths_.size(); k = (*next)++) Sync(paths_[k]);
  };
  try {
    for (size_t t = 0; t < threads; ++t) work_.emplace_back(work);
  } catch (const std::system_error&) {
    if (work_.empty()) work();  // no thread to spare: here and now
  }
}

bool FileFlush::Wait() {
  for (std::thread& t : work_) {
    if (t.joinable()) t.join();
  }
  work_.clear();
  std::lock_guard<std::mutex> hold(lock_);
  return failure_.empty();
}

}  // namespace vexodb_cli

#include "file_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace vexodb_cli {

void FileFlush::Start(std::vector<std::string> paths) {
  Wait();
  try {
    work_ = std::thread([paths = std::move(paths)]() {
    for (const std::string& path : paths) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ::fdatasync(fd);
      ::close(fd);
    }
  });
  } catch (const std::system_error&) {
    // No thread to spare: the fsync before the rename does all the work.
  }
}

void FileFlush::Wait() {
  if (work_.joinable()) work_.join();
}

}  // namespace vexodb_cli

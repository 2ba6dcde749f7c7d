#include "file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "session.h"

namespace vexodb_cli {
namespace {

// Closes a descriptor when the copy ends, however it ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failure to write back is seen.
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw CommandError(what + " " + path + ": " + std::strerror(errno));
}

// Bytes the kernel copies in one call when the caller follows the copy.
const size_t kStep = 16 << 20;

// Stores UINT64_MAX when the copy ends, however it ends.
class EndMark {
 public:
  explicit EndMark(std::atomic<uint64_t>* copied) : copied_(copied) {}
  ~EndMark() {
    if (copied_ != nullptr) *copied_ = UINT64_MAX;
  }
  EndMark(const EndMark&) = delete;
  EndMark& operator=(const EndMark&) = delete;
  void Reached(uint64_t done) {
    if (copied_ != nullptr) *copied_ = done;
  }

 private:
  std::atomic<uint64_t>* copied_;
};

// The copy through user space, from where the kernel's copy stopped.
void CopyByBuffer(int in, int out, off_t done, off_t size, const std::string& from, const std::string& to,
                  EndMark* mark) {
  std::vector<char> buffer(1 << 20);
  while (done < size) {
    const ssize_t got = ::pread(in, buffer.data(), buffer.size(), done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("reading", from);
    if (got == 0) {
      errno = EIO;
      Fail("reading", from);  // the file shrank under the copy
    }
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::pwrite(out, buffer.data() + put, static_cast<size_t>(got - put), done + put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("writing", to);
      put += n;
    }
    done += got;
    mark->Reached(static_cast<uint64_t>(done));
  }
}

}  // namespace

void CopyFileBytes(const std::string& from, const std::string& to, std::atomic<uint64_t>* copied) {
  EndMark mark(copied);
  Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) Fail("opening", from);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) Fail("reading", from);
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) Fail("making", to);
  const off_t size = st.st_size;
  off_t done = 0;
  while (done < size) {
    loff_t inAt = done, outAt = done;
    const size_t left = static_cast<size_t>(size - done);
    const ssize_t n = ::copy_file_range(in.get(), &inAt, out.get(), &outAt, copied != nullptr && left > kStep ? kStep : left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) break;
    if (n < 0) Fail("writing", to);
    if (n == 0) break;  // some file systems copy nothing: the buffer does it
    done += n;
    mark.Reached(static_cast<uint64_t>(done));
  }
  CopyByBuffer(in.get(), out.get(), done, size, from, to, &mark);
  if (out.Close() != 0) Fail("writing", to);
}

void MakeEmptyFile(const std::string& path) {
  Descriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) Fail("making", path);
  if (out.Close() != 0) Fail("writing", path);
}

}  // namespace vexodb_cli

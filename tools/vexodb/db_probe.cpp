/*
 * Examines a database directory with plain POSIX calls to explain why it cannot be used. FileInUse
 * tries a lock on each data file, and AccessProblem tests permissions on the data files, then on
 * whatever IsDatabaseFile recognises, then on the directory. Both answer with an empty string when
 * they find nothing, and neither reports a missing file.
 */
#include "db_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexodb_cli {
namespace {

const char* const kDataFiles[] = {"VECDB.DAT", "VETRKDB.DAT"};

}  // namespace

bool IsDatabaseFile(const std::string& name) {
  if (name == "VECDB.DAT" || name == "VETRKDB.DAT" || name == "CDBIDXL.DAT" || name == "TDBIDXL.DAT") return true;
  // Four characters must stand before .IDX, so ABCD.IDX passes and ABC.IDX does not.
  return name.size() == 8 && name.compare(4, 4, ".IDX") == 0;
}

std::string FileInUse(const std::string& directory) {
  for (const char* name : kDataFiles) {
    const int fd = ::open((directory + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // An exclusive request conflicts with shared holders as well as exclusive ones. If it
    // succeeds, the close below gives the lock up again.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (held) return name;
  }
  return std::string();
}

std::string AccessProblem(const std::string& directory, bool forWriting, bool newFiles) {
  const int mode = forWriting ? (R_OK | W_OK) : R_OK;
  int code = 0;
  auto denied = [&](const std::string& name) {
    // A file that does not exist is not denied. errno is saved in code before later calls can
    // change it.
    if (::access((directory + "/" + name).c_str(), mode) == 0 || (errno != EACCES && errno != EROFS)) return false;
    code = errno;
    return true;
  };
  // The data files first: they are what a user recognises.
  for (const char* name : kDataFiles) {
    if (denied(name)) return std::string(name) + ": " + std::strerror(code);
  }
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) return errno == EACCES ? directory + ": " + std::strerror(EACCES) : std::string();
  std::string problem;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (problem.empty() && IsDatabaseFile(name) && denied(name)) problem = name + ": " + std::strerror(code);
  }
  ::closedir(d);
  if (!problem.empty()) return problem;
  if (newFiles && ::access(directory.c_str(), W_OK | X_OK) != 0 && (errno == EACCES || errno == EROFS)) {
    return directory + ": " + std::strerror(errno);
  }
  return std::string();
}

}  // namespace vexodb_cli

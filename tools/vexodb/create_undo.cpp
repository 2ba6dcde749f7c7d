#include "create_undo.h"

#include <dirent.h>
#include <unistd.h>

namespace vexodb_cli {
namespace {

// The files a database consists of: the two data files, the two count lists, the index files.
bool IsDatabaseFileName(const std::string& name) {
  if (name == "VECDB.DAT" || name == "VETRKDB.DAT" || name == "CDBIDXL.DAT" || name == "TDBIDXL.DAT") return true;
  return name.size() == 8 && name.compare(4, 4, ".IDX") == 0;
}

}  // namespace

std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) names.insert(e->d_name);
  ::closedir(d);
  return names;
}

void RemoveDatabaseFilesAdded(const std::string& dir, const std::set<std::string>& before) {
  for (const std::string& name : NamesIn(dir)) {
    if (before.count(name) == 0 && IsDatabaseFileName(name)) ::unlink((dir + "/" + name).c_str());
  }
}

}  // namespace vexodb_cli

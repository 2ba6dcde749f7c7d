/*
 * Finds the outermost missing directory before creating the chain, so that the destructor can
 * remove all of it, contents included.
 */
#include "made_directory.h"

#include <filesystem>

#include "session.h"

namespace vexodb_cli {

namespace fs = std::filesystem;

MadeDirectory::MadeDirectory(const std::string& path) {
  std::error_code ec;
  fs::path outermost;
  for (fs::path p = fs::absolute(path, ec); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    outermost = p;
    // The root is its own parent, so the walk would not end without this.
    if (p == p.parent_path()) break;
  }
  if (outermost.empty()) return;  // there already: the database code says whether it is a directory
  fs::create_directories(path, ec);
  if (ec) throw CommandError(path + ": cannot create the directory: " + ec.message());
  made_ = outermost.string();
}

MadeDirectory::~MadeDirectory() {
  if (made_.empty()) return;
  std::error_code ignored;
  fs::remove_all(made_, ignored);
}

}  // namespace vexodb_cli

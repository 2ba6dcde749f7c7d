// MadeDirectory: makes a directory and its missing parents, as `mkdir -p` does, and removes
// again what it made unless told to keep it, so that a command that fails leaves the file
// system as it found it.
#ifndef VEXODB_TOOL_MADE_DIRECTORY_H
#define VEXODB_TOOL_MADE_DIRECTORY_H

#include <string>

namespace vexodb_cli {

class MadeDirectory {
 public:
  // Throws CommandError when the directory cannot be made (or a file stands in its way).
  explicit MadeDirectory(const std::string& path);
  ~MadeDirectory();
  MadeDirectory(const MadeDirectory&) = delete;
  MadeDirectory& operator=(const MadeDirectory&) = delete;

  // What was made stays.
  void Keep() { made_.clear(); }

 private:
  std::string made_;  // the outermost directory made here; empty when all were there
};

}  // namespace vexodb_cli

#endif

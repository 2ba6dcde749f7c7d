// What `vexodb create` made, taken away again when the create cannot be completed: the library
// removes what a failed Create made, but a Close that fails right after it (a disk that fills
// up while the count lists are written) leaves a database that was never finished.
#ifndef VEXODB_TOOLS_CREATE_UNDO_H
#define VEXODB_TOOLS_CREATE_UNDO_H

#include <set>
#include <string>

namespace vexodb_cli {

// The names in dir (none when it cannot be read).
std::set<std::string> NamesIn(const std::string& dir);
// Removes every database file in dir whose name is not in before.
void RemoveDatabaseFilesAdded(const std::string& dir, const std::set<std::string>& before);

}  // namespace vexodb_cli

#endif

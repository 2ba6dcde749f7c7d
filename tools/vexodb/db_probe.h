// Why a database cannot be used, found without the library: a file another process holds
// (the library locks every file it opens), a file this user may not read or write, or a file
// that is missing. The tool says which of these it is before it ever calls a database damaged.
#ifndef VEXODB_TOOL_DB_PROBE_H
#define VEXODB_TOOL_DB_PROBE_H

#include <string>

namespace vexodb_cli {

// True for the names of the files a database consists of (data files, count lists, indexes).
bool IsDatabaseFile(const std::string& name);

// The name of the first data file that another process holds locked, or "".
std::string FileInUse(const std::string& directory);

// "VECDB.DAT: Permission denied" for the first database file that cannot be opened for
// reading (and, with forWriting, writing), or "". With newFiles the directory itself must
// take new files too.
std::string AccessProblem(const std::string& directory, bool forWriting, bool newFiles);

}  // namespace vexodb_cli

#endif

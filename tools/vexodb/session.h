// Session: one open database for the length of a command. It binds the library, opens the
// directory (explaining in one line why it cannot), hands out the two tables, and closes the
// database again, so that every change reaches the disk through the library's own Close.
#ifndef VEXODB_TOOL_SESSION_H
#define VEXODB_TOOL_SESSION_H

#include <stdexcept>
#include <string>

#include "VexoDb.h"

namespace vexodb_cli {

// A failure that ends a command: the message is printed as one line, the status is the exit
// status (1 for failures, 2 for wrong use).
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message, int status = 1) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// "VDB_ERR_OPEN (-2): a file could not be opened or is not a database file"
std::string DescribeResult(int code);

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens an existing database; throws CommandError with a hint on what to do when it cannot.
  void Open(const std::string& directory);
  // Makes a new database in an existing directory that holds none.
  void Create(const std::string& directory);
  // Closes the database; throws when the library reports that not everything was written.
  void Close();

  ICdTable* discs();
  ITrackTable* tracks();
  IDataBase* manager() { return db_; }
  const std::string& directory() const { return directory_; }

 private:
  IDataBase* db_;
  bool open_ = false;
  std::string directory_;
};

// Throws CommandError("<what>: <DescribeResult(code)>") when code is not 0.
void Require(int code, const std::string& what);

// True when path names a directory; throws with a clear message when it does not exist at all.
void RequireDirectory(const std::string& path);

}  // namespace vexodb_cli

#endif

/*
 * Carries one command's database from opening to closing and turns result codes into exceptions
 * with readable text. Open and Create set open_ only once the library reports success, and Close
 * and the destructor go by that flag, so a database that never opened is never closed. Open tries
 * the library first and looks for the cause only after a failure. Failures leave as CommandError,
 * mostly through Require, except in the destructor, which drops the result of its Close.
 */
#include "session.h"

#include <sys/stat.h>

#include "db_probe.h"

namespace vexodb_cli {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Builds "NAME (code): meaning". A code outside the switch keeps the initial name and the empty
// meaning, so the colon part is left off: -99, if it is no known code, would give "unknown result
// code (-99)".
std::string DescribeResult(int code) {
  const char* name = "unknown result code";
  const char* meaning = "";
  switch (code) {
    case VDB_OK: name = "VDB_OK"; meaning = "success"; break;
    case VDB_ERR_CREATE: name = "VDB_ERR_CREATE"; meaning = "a file could not be created"; break;
    case VDB_ERR_OPEN: name = "VDB_ERR_OPEN"; meaning = "a file could not be opened, is in use, or is not a database file"; break;
    case VDB_ERR_CLOSE: name = "VDB_ERR_CLOSE"; meaning = "a file could not be closed"; break;
    case VDB_ERR_MEMORY: name = "VDB_ERR_MEMORY"; meaning = "out of memory"; break;
    case VDB_ERR_READ: name = "VDB_ERR_READ"; meaning = "reading failed or found a damaged record"; break;
    case VDB_ERR_WRITE: name = "VDB_ERR_WRITE"; meaning = "writing failed (disk full?)"; break;
    case VDB_ERR_ARGUMENT: name = "VDB_ERR_ARGUMENT"; meaning = "invalid argument"; break;
    case VDB_ERR_NOT_FOUND: name = "VDB_ERR_NOT_FOUND"; meaning = "key not found in its index"; break;
    case VDB_ERR_NOT_OPEN: name = "VDB_ERR_NOT_OPEN"; meaning = "not open"; break;
    case VDB_ERR_ALREADY_OPEN: name = "VDB_ERR_ALREADY_OPEN"; meaning = "already open"; break;
    case VDB_ERR_INTERNAL: name = "VDB_ERR_INTERNAL"; meaning = "missing object or invalid position"; break;
    case VDB_ERR_NOT_SUPPORTED: name = "VDB_ERR_NOT_SUPPORTED"; meaning = "not supported"; break;
    case VDB_ERR_INCONSISTENT: name = "VDB_ERR_INCONSISTENT"; meaning = "the database files disagree"; break;
    case VDB_ERR_CANCELLED: name = "VDB_ERR_CANCELLED"; meaning = "cancelled"; break;
    default: break;
  }
  return std::string(name) + " (" + std::to_string(code) + ")" + (*meaning ? std::string(": ") + meaning : "");
}

void Require(int code, const std::string& what) {
  if (code != VDB_OK) throw CommandError(what + ": " + DescribeResult(code));
}

void RequireDirectory(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw CommandError(path + ": no such directory");
  if (!S_ISDIR(st.st_mode)) throw CommandError(path + ": not a directory");
}

// Throwing here means the destructor will not run; nothing leaks, since the pointer is null.
Session::Session() : db_(CreateDataBase()) {
  if (db_ == nullptr) throw CommandError("the library could not make a database manager (out of memory)");
}

// The result of Close is ignored because an exception must not leave a destructor. A command that
// has to know whether its changes were written calls Close itself first.
Session::~Session() {
  // A command that failed half way still closes, so that what it did is saved consistently.
  if (open_) db_->Close();
  delete db_;
}

void Session::Open(const std::string& directory) {
  RequireDirectory(directory);
  directory_ = directory;
  int result = db_->Open(directory.c_str());
  if (result == VDB_OK) {
    open_ = true;
    return;
  }
  // Both data files must be missing to say that there is no database; if just one is there, the
  // search for a cause goes on below.
  if (!Exists(directory + "/VECDB.DAT") && !Exists(directory + "/VETRKDB.DAT")) {
    throw CommandError(directory + ": no database here (make one with 'vexodb create " + directory + "')");
  }
  // The library answers the same codes for a locked, a forbidden and a damaged file: find out
  // which it is before sending anyone to repair.
  const std::string held = FileInUse(directory);
  if (!held.empty()) {
    throw CommandError(directory + ": in use by another process (" + held +
                       " is locked); try again when that program has closed the database");
  }
  const std::string denied = AccessProblem(directory, true, false);
  if (!denied.empty()) {
    throw CommandError(directory + ": cannot open the database: " + denied +
                       " (the library opens every file of a database for reading and writing, also to read it;"
                       " a copy you may write can be read)");
  }
  // Repair is suggested only for these three codes, and only after a lock and missing access
  // rights have been ruled out, since both can produce the same codes.
  if (result == VDB_ERR_INCONSISTENT || result == VDB_ERR_OPEN || result == VDB_ERR_READ) {
    throw CommandError(directory + ": cannot open the database, " + DescribeResult(result) +
                       "; it is damaged or was not closed cleanly (see 'vexodb check " + directory +
                       "'; 'vexodb repair " + directory + "' rebuilds it)");
  }
  throw CommandError(directory + ": cannot open the database: " + DescribeResult(result));
}

void Session::Create(const std::string& directory) {
  RequireDirectory(directory);
  // One of the two files is enough to refuse, so the remains of a partial database are not written
  // over.
  if (Exists(directory + "/VECDB.DAT") || Exists(directory + "/VETRKDB.DAT")) {
    throw CommandError(directory + ": already holds a database");
  }
  directory_ = directory;
  // When this throws, open_ is still false and the destructor skips Close.
  Require(db_->Create(directory.c_str()), directory + ": cannot create the database");
  open_ = true;
}

void Session::Close() {
  if (!open_) return;
  // Cleared before the call, so that a Close that fails and throws is not tried again by the
  // destructor.
  open_ = false;
  Require(db_->Close(), directory_ + ": closing the database");
}

ICdTable* Session::discs() {
  int code = VDB_OK;
  ICdTable* table = db_->GetCdTable(&code);
  // A null table with VDB_OK is reported as VDB_ERR_INTERNAL; passing VDB_OK on to Require would
  // not throw, and the caller would get the null pointer.
  if (table == nullptr) Require(code == VDB_OK ? VDB_ERR_INTERNAL : code, "disc table");
  return table;
}

// Works as discs() does: the result is never null, because each failure throws.
ITrackTable* Session::tracks() {
  int code = VDB_OK;
  ITrackTable* table = db_->GetTrackTable(&code);
  if (table == nullptr) Require(code == VDB_OK ? VDB_ERR_INTERNAL : code, "track table");
  return table;
}

}  // namespace vexodb_cli

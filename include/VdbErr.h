// Result codes of every VexoDb operation. 0 is success; failures are negative.
// The numbers are part of the interface: hosts compare against them.
#ifndef VEXODB_VDBERR_H
#define VEXODB_VDBERR_H

enum VDB_ERR {
  VDB_OK = 0,
  VDB_ERR_CREATE = -1,        // a file could not be created or first written
  VDB_ERR_OPEN = -2,          // a file could not be opened, or is not one of ours
  VDB_ERR_CLOSE = -3,         // a file could not be closed
  VDB_ERR_MEMORY = -4,        // memory exhausted
  VDB_ERR_READ = -5,          // reading failed
  VDB_ERR_WRITE = -6,         // writing failed
  VDB_ERR_ARGUMENT = -7,      // an argument is invalid
  VDB_ERR_NOT_FOUND = -9,     // a key is not in an index
  VDB_ERR_NOT_OPEN = -10,     // the object is not open
  VDB_ERR_ALREADY_OPEN = -11, // the object is already open
  VDB_ERR_INTERNAL = -12,     // a required object is missing, or a position is invalid
  VDB_ERR_NOT_SUPPORTED = -13,
  VDB_ERR_INCONSISTENT = -15, // the database files disagree
  VDB_ERR_CANCELLED = -16     // the host's progress callback asked to stop
};

#endif

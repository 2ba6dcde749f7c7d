// Importing dumps: archives of xmcd files in the layout CATEGORY/DISCID, read member by member
// from the compressed stream. A member with the disc id and category of a stored disc is an
// update: the higher "# Revision:" wins, and the older disc is deleted (its records stay in
// the data files, marked deleted, as 'delete' leaves them).
#ifndef VEXODB_TOOL_ARCHIVE_IMPORT_H
#define VEXODB_TOOL_ARCHIVE_IMPORT_H

#include <string>
#include <vector>

#include "field_rules.h"

namespace vexodb_cli {

// The revision an xmcd text's header gives ("# Revision: N"); 0 when it gives none.
int RevisionOfXmcd(const std::string& bytes);

// The disc flags with the revision kept in bits 16 to 30 (StoredRevision in field_rules.h
// reads it back; larger revisions are kept as 32767).
int WithRevision(int flags, int revision);

struct ArchiveImportOptions {
  bool appended = false;     // append index entries, sort once at the end
  bool keepAll = false;      // no update rule: add every member
};

// Imports the archives into the database in dir; returns the exit status (0 when every member
// was imported or was an older revision, 1 when some were skipped or on failure).
int ImportArchives(const std::string& dir, const std::vector<std::string>& archives, const ArchiveImportOptions& options);

}  // namespace vexodb_cli

#endif

// SharedPath: the file name of an index that its owner keeps, instead of a copy of its own. A
// table holds the paths of all its index files in one block that outlives the index objects,
// so that building the set of 1,284 indexes does not allocate a name for each.
#ifndef VEXODB_INDEX_SHARED_PATH_H
#define VEXODB_INDEX_SHARED_PATH_H

namespace vdb {

struct SharedPath {
  const char* path;  // must stay valid, unchanged, as long as the index that names it
};

}  // namespace vdb

#endif

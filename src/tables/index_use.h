// Helpers for one use of a table's text index: the use bracketed by Open and Detach, and a
// host text that may be null taken as the empty text.
#ifndef VEXODB_TABLES_INDEX_USE_H
#define VEXODB_TABLES_INDEX_USE_H

#include "foundation/errors.h"

namespace vdb {

inline const unsigned short* TextOrEmpty(const unsigned short* text) {
  static const unsigned short kEmptyText[1] = {0};
  return text != nullptr ? text : kEmptyText;
}

// Opens a text index for one use, runs work, ends the use; the work's code comes first.
template <class Index, class Work>
int Bracket(Index* index, Work&& work) {
  int result = index->Open();
  if (result != 0) return result;
  result = CatchToCode(work);
  int detached = index->Detach();
  return result != 0 ? result : detached;
}

}  // namespace vdb

#endif

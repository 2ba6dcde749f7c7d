// CIndexPaths: the paths of every index file of a table, held in one block: per bucket pattern
// (such as "CT%02X.IDX") the directory and the pattern with each bucket in two upper-case
// hexadecimal digits, then the two wide index files. The index objects name their files from
// here (SharedPath), so a table makes one allocation for all its index file names.
#ifndef VEXODB_TABLES_INDEX_PATHS_H
#define VEXODB_TABLES_INDEX_PATHS_H

#include <cstddef>

#include "MyString.h"
#include "tables/table_layout.h"

namespace vdb {

class CIndexPaths {
 public:
  enum Family { kArtist, kTitle, kHash, kFamilies };

  CIndexPaths();
  ~CIndexPaths() { Clear(); }
  CIndexPaths(const CIndexPaths&) = delete;
  CIndexPaths& operator=(const CIndexPaths&) = delete;

  // directory ends in a separator. Throws VDB_ERR_MEMORY, or VDB_ERR_INTERNAL for a bucket
  // pattern without "%02X". A table without hash indexes has no kHash paths. Paths built for
  // the same layout and directory stay as they are.
  void Build(const CMyString<char>& directory, const TableLayout& layout);
  void Clear();

  const char* Bucket(Family family, int bucket) const {
    return block_ + start_[family] + static_cast<size_t>(bucket) * stride_[family];
  }
  // The distance from one bucket's path to the next one's.
  size_t Stride(Family family) const { return stride_[family]; }
  const char* ArtistWide() const { return block_ + artistWide_; }
  const char* TitleWide() const { return block_ + titleWide_; }

 private:
  char* block_;
  size_t start_[kFamilies];
  size_t stride_[kFamilies];
  size_t artistWide_;
  size_t titleWide_;
  const TableLayout* layout_;  // what the paths were built for
  size_t dirLength_;
};

}  // namespace vdb

#endif

// CHashIndex: one "HIDX" file mapping disc hash keys to disc ids. The whole file is loaded by
// Open into a list sorted by key (unsigned) and written back by Close or Flush when it changed;
// the disc table writes it back after every change. While the index knows what its file holds
// (what it loaded or last wrote), a write-back of a file larger than a few KiB writes only the
// pairs from the first changed one on and the header, which leaves the same bytes as writing
// the whole file; a smaller file is written whole, in one call, which costs less than two.
// From its first write-back until Close, the index keeps its file open for writing (a few
// hundred files in the whole process at most), so that a change costs its writes alone: every
// change still reaches the file when it is written back, in the same writes as before.
#ifndef VEXODB_INDEX_HASH_INDEX_H
#define VEXODB_INDEX_HASH_INDEX_H

#include <cstddef>
#include <cstdint>

#include "MyString.h"
#include "foundation/dyn_array.h"
#include "index/shared_path.h"

class ICdTable;

namespace vdb {

class CDiskFile;

class CHashIndex {
 public:
  static const int kHeaderSize = 30;

  CHashIndex(ICdTable* owner, const char* path);
  // The same, naming a file whose path the caller keeps (no copy is made).
  CHashIndex(ICdTable* owner, SharedPath path);
  ~CHashIndex();
  CHashIndex(const CHashIndex&) = delete;
  CHashIndex& operator=(const CHashIndex&) = delete;

  int Create();
  // The file Create writes, written at path: what Create of a fresh object amounts to.
  static int CreateFile(const char* path);
  // Whether the file at path is exactly the one CreateFile writes: an index of no pairs whose
  // sort or close would read nothing more and write nothing.
  static bool HoldsNoEntries(const char* path);
  // OpenCount closes the index again: what it read is not kept, and the next use reads the file.
  static const bool kKeepsWhatItCounts = false;
  int Open();
  int Close();
  // Writes the list back when it changed and keeps it loaded: the file then holds exactly what
  // Close would have written. A failed write drops the list and closes the index, as Close does.
  int Flush();
  int OpenCount();
  int SetCount(int count);
  int GetCount() const;
  int Append(unsigned int key, unsigned int value);
  int InsertSorted(unsigned int key, unsigned int value);
  int GetAt(unsigned int index, unsigned int* key, unsigned int* value) const;
  int RemoveAt(unsigned int index);
  // The run of pairs with this key: its first index and length (both 0 on failure).
  int Find(unsigned int key, unsigned int* first, int* count) const;
  int Sort();

  // Files up to this many bytes are written whole (tests lower it to see the tail written).
  static void SetWholeWriteLimit(int64_t bytes);
  // How many hash files the whole process keeps open between write-backs at most (tests lower
  // it to see a file opened for every write-back); further indexes open theirs for each one.
  static void SetHeldFileLimit(int files);

  bool IsOpen() const { return open_ != 0; }
  bool IsDirty() const { return dirty_ != 0; }
  const char* GetFileName() const { return name_; }
  // Without measuring the path: an index is used (Open) many times.
  bool HasFileName() const { return *name_ != 0; }

 private:
  int Write();
  // The file's image brought up to date with the list: false without memory for it.
  bool EncodeImage();
  void DropImage();
  int WriteFrom(int from, int known);
  CDiskFile* FileForWriting(CDiskFile* local);
  void ReleaseFile();
  // Marks the pairs from index on as differing from the file.
  void Changed(int index) {
    if (index < changedFrom_) changedFrom_ = index;
    if (index < imageValid_) imageValid_ = index;
    dirty_ = 1;
  }

  [[maybe_unused]] ICdTable* owner_;  // the table this index belongs to
  int open_;
  int dirty_;
  CPairArray entries_;
  CMyString<char> fileName_;  // the copy of the path, unless it is shared
  const char* name_;          // the path: fileName_'s, the shared one, or "" without a name
  int rememberedCount_;
  int diskCount_;    // pairs the file holds as the list last matched it; -1 when not known
  int changedFrom_;  // the first pair that may differ from the file
  // The file holds exactly what a whole write of the list would put there (header and pairs,
  // nothing behind them) while the list is not dirty: a Sort that moves nothing need not write.
  bool fileMatches_;
  CDiskFile* held_;  // the file kept open for writing while the index is open, or null
  // What a write-back of the whole file writes: the header and the pairs in their file form,
  // kept from one write-back to the next so that each encodes only the pairs that changed.
  // Where the list's pairs are their file form already, a tail is written from the list and
  // the image serves the whole writes alone.
  char* image_;
  size_t imageRoom_;
  int imageValid_;  // pairs at the front of image_ that match the list
};

}  // namespace vdb

#endif

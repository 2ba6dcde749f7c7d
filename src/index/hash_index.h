// CHashIndex: one "HIDX" file mapping disc hash keys to disc ids. The whole file is loaded by
// Open into a list sorted by key (unsigned) and written back in one write by Close or Flush
// when it changed; the disc table writes it back after every change.
#ifndef VEXODB_INDEX_HASH_INDEX_H
#define VEXODB_INDEX_HASH_INDEX_H

#include "MyString.h"
#include "foundation/dyn_array.h"

class ICdTable;

namespace vdb {

class CHashIndex {
 public:
  static const int kHeaderSize = 30;

  CHashIndex(ICdTable* owner, const char* path);
  ~CHashIndex();
  CHashIndex(const CHashIndex&) = delete;
  CHashIndex& operator=(const CHashIndex&) = delete;

  int Create();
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

  bool IsOpen() const { return open_ != 0; }
  bool IsDirty() const { return dirty_ != 0; }
  const char* GetFileName() const { return fileName_.GetString(); }
  // Without measuring the path: an index is used (Open) many times.
  bool HasFileName() const { return *fileName_.GetString() != 0; }

 private:
  int Write();

  ICdTable* owner_;
  int open_;
  int dirty_;
  CPairArray entries_;
  CMyString<char> fileName_;
  int rememberedCount_;
};

}  // namespace vdb

#endif

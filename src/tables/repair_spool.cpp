/*
 * Collects fixed-size entries per slot, the earlier ones in the slot's file and the newest in a
 * memory buffer. Start and then Describe must come before Add, which uses the slot's path and
 * sizes. In each slot, count equals written plus fill / entrySize, and ReadBack relies on this to
 * join both parts in order of arrival.
 */
#include "tables/repair_spool.h"

#include <cstring>
#include <new>

#include "VdbErr.h"
#include "foundation/disk_file.h"

namespace vdb {

const int CRepairSpool::kBufferBytes;

CRepairSpool::~CRepairSpool() {
  // Entries still buffered are discarded here, not written to their files.
  for (int i = 0; i < slotCount_; ++i) delete[] slots_[i].buffer;
  delete[] slots_;
}

bool CRepairSpool::Start(int count) {
  Slot* slots = new (std::nothrow) Slot[static_cast<size_t>(count)];
  if (slots == nullptr) return false;
  for (int i = 0; i < count; ++i) slots[i] = Slot{"", 0, 1, 0, 0, nullptr, 0};
  slots_ = slots;
  slotCount_ = count;
  return true;
}

void CRepairSpool::Describe(int slot, const char* path, int headerSize, int entrySize) {
  Slot* s = &slots_[slot];
  s->path = path;
  s->headerSize = headerSize;
  s->entrySize = entrySize;
}

int CRepairSpool::Add(int slot, const char* entry) {
  Slot* s = &slots_[slot];
  if (s->buffer == nullptr) {
    s->buffer = new (std::nothrow) char[kBufferBytes];
    if (s->buffer == nullptr) return VDB_ERR_MEMORY;
  }
  // With 12-byte entries, 682 fill 8184 bytes; the next would reach 8196, past 8192, so the buffer
  // is flushed first and entries stay whole.
  if (s->fill + s->entrySize > kBufferBytes) {
    int flushed = Flush(s);
    if (flushed != VDB_OK) return flushed;
  }
  std::memcpy(s->buffer + s->fill, entry, static_cast<size_t>(s->entrySize));
  s->fill += s->entrySize;
  ++s->count;
  return VDB_OK;
}

// Appends the buffer to the file. The file stays closed in between: a table has hundreds of
// index files, more than a process may hold open.
int CRepairSpool::Flush(Slot* s) {
  if (s->fill == 0) return VDB_OK;
  CDiskFile file;
  if (!file.OpenForOverwrite(s->path)) return VDB_ERR_CREATE;
  const int64_t at = s->headerSize + static_cast<int64_t>(s->written) * s->entrySize;
  int result = VDB_OK;
  // WriteAt takes an int position, so a file that would end past 2^31 - 1 bytes counts as a failed
  // write.
  if (at + s->fill > 0x7FFFFFFF || !file.WriteAt(static_cast<int>(at), s->buffer, static_cast<unsigned int>(s->fill))) {
    result = VDB_ERR_WRITE;
  }
  file.Close();
  if (result != VDB_OK) return result;
  // Advanced only after a successful write: a failed flush keeps its entries buffered, and a retry
  // writes at the same position.
  s->written += static_cast<uint32_t>(s->fill / s->entrySize);
  s->fill = 0;
  return VDB_OK;
}

int CRepairSpool::ReadBack(int slot, char* out) const {
  const Slot* s = &slots_[slot];
  const size_t inFile = static_cast<size_t>(s->written) * static_cast<size_t>(s->entrySize);
  if (inFile > 0) {
    CDiskFile file;
    if (!file.Open(s->path, OPEN_READ)) return VDB_ERR_READ;
    bool read = file.Seek(s->headerSize) && file.Read(out, static_cast<unsigned int>(inFile));
    file.Close();
    if (!read) return VDB_ERR_READ;
  }
  if (s->fill > 0) std::memcpy(out + inFile, s->buffer, static_cast<size_t>(s->fill));
  return VDB_OK;
}

// Count still includes the buffered entries lost here, so Flush or ReadBack must come first if
// they matter.
void CRepairSpool::Drop(int slot) {
  delete[] slots_[slot].buffer;
  slots_[slot].buffer = nullptr;
  slots_[slot].fill = 0;
}

}  // namespace vdb

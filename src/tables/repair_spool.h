// CRepairSpool: where Repair collects the index entries it finds, so that its memory stays
// bounded whatever the size of the table. Every index file (a slot) gets a small buffer of
// entries in their file form; a full buffer is appended to the file itself, behind its header
// (Repair has just created the file empty). Once the scan has ended, each slot's entries are
// read back in the order they came (the order of the records) and the file is written whole
// (repair_text_file.h, and CHashIndex for the hash files).
//
// Until then a file holds its header with a count of 0 and the entries behind it: it reads as
// an empty index. Repair keeps the data file's change marker until every file is finished, so
// a rebuild cut short is never taken for a consistent table.
#ifndef VEXODB_TABLES_REPAIR_SPOOL_H
#define VEXODB_TABLES_REPAIR_SPOOL_H

#include <cstddef>
#include <cstdint>

namespace vdb {

class CRepairSpool {
 public:
  // Bytes buffered per slot before they are appended to its file.
  static const int kBufferBytes = 8 * 1024;

  CRepairSpool() : slots_(nullptr), slotCount_(0) {}
  ~CRepairSpool();
  CRepairSpool(const CRepairSpool&) = delete;
  CRepairSpool& operator=(const CRepairSpool&) = delete;

  // Room for count slots, all empty: false without memory.
  bool Start(int count);
  // Names the file of a slot: its path (kept by the caller), its header size and entry size.
  void Describe(int slot, const char* path, int headerSize, int entrySize);
  // Puts one entry (entrySize bytes, its file form) behind those of the slot: 0, or -4 without
  // memory, -1 when the file cannot be opened, -6 when the write fails.
  int Add(int slot, const char* entry);
  // Appends what the slot's buffer holds to its file, so that the file holds all its entries:
  // 0, or the code of Add.
  int Flush(int slot) { return Flush(&slots_[slot]); }
  // Entries of the slot so far.
  uint32_t Count(int slot) const { return slots_[slot].count; }
  // The entries of the slot, count of them from the first, into out (count * entrySize bytes):
  // those in the file first, then the buffered ones. 0, or -5 when the file cannot be read.
  int ReadBack(int slot, char* out) const;
  // The slot's buffer is given back; its entries in the file stay.
  void Drop(int slot);
  const char* PathOf(int slot) const { return slots_[slot].path; }

 private:
  struct Slot {
    const char* path;
    int headerSize;
    int entrySize;
    uint32_t count;    // entries in all
    uint32_t written;  // of them in the file
    char* buffer;      // kBufferBytes, made at the first entry
    int fill;          // bytes in the buffer
  };
  int Flush(Slot* slot);

  Slot* slots_;
  int slotCount_;
};

}  // namespace vdb

#endif

// The copy of a data file that a salvage mends in place. Records are marked deleted the way
// the library deletes (the flags field, nothing else), the header fields of a record that the
// library never writes so are set to what it writes, records and damaged stretches are
// overwritten with filler records of exactly their length, and a torn last record is cut
// off; the file header is written afresh. No other byte changes, so every record that stays
// keeps its offset and its id.
#ifndef VEXODB_TOOL_MENDED_COPY_H
#define VEXODB_TOOL_MENDED_COPY_H

#include <atomic>
#include <cstdint>
#include <string>

#include "stored_record.h"

namespace vexodb_cli {

class MendedCopy {
 public:
  // Opens the copy at path for writing; throws CommandError when it cannot.
  MendedCopy(const std::string& path, const TableLayout& layout);
  ~MendedCopy();
  MendedCopy(const MendedCopy&) = delete;
  MendedCopy& operator=(const MendedCopy&) = delete;

  // True when r cannot stay in the file even deleted, as the check would find fault with it:
  // numbers the tool never writes, or the wide form without need.
  bool MustGo(const StoredRecord& r) const;
  // Keeps r: its size field, version and reserved bytes are set to what the library writes.
  void Keep(const StoredRecord& r);
  // Keeps r as a deleted record, or overwrites it with fillers when it must go.
  void Retire(const StoredRecord& r);
  // Overwrites length bytes at pos (at least MinFillerLength) with fillers.
  void Fill(uint64_t pos, uint64_t length);
  // Cuts the file at size.
  void CutAt(uint64_t size);
  // Writes the file header: magic, header size, version 1000, count, zero reserved bytes.
  void WriteHeader(int count);
  // Closes the file; throws when that fails.
  void Close();
  // For a copy still being made: each change waits until copied (CopyFileBytes') has passed
  // the bytes it changes, and a cut until the copy has ended.
  void FollowCopy(const std::atomic<uint64_t>* copied) { copied_ = copied; }

  const std::string& path() const { return path_; }

 private:
  void Write(uint64_t pos, const std::string& bytes);
  void WaitForCopy(uint64_t end) const;

  std::string path_;
  const TableLayout& layout_;
  int fd_ = -1;
  const std::atomic<uint64_t>* copied_ = nullptr;
};

}  // namespace vexodb_cli

#endif

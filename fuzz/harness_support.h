// What the harnesses share: the memory file system they all run on, saved databases to start
// each run from, a reader that takes numbers and texts from the input, and the walk through
// everything a host can read from an open database.
#ifndef VEXODB_FUZZ_HARNESS_SUPPORT_H
#define VEXODB_FUZZ_HARNESS_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "IDataBase.h"
#include "platform/memory_file_system.h"

namespace vdb_fuzz {

// The database directory of every harness, in the memory file system.
extern const char kDirectory[];

// The memory file system, installed for the whole process at its first use.
vdb::MemoryFileSystem& FileSystem();
// kDirectory as an empty database leaves it (Create, then Close).
const vdb::MemoryFileSystem::Snapshot& EmptyDataBase();
// kDirectory holding a few discs with tracks, narrow and wide records, written as a host
// writes them (adds sorted and appended, a delete, Close). Taking it leaves kDirectory as
// EmptyDataBase has it.
const vdb::MemoryFileSystem::Snapshot& SmallDataBase();
std::string PathOf(const char* name);
// The small database in a directory of its own, open for the whole process: the owner that
// records and index files on their own read through. Reading changes none of its files.
IDataBase* OwnerDataBase();

// Stops the process when a harness's own check fails: the input is a finding.
void Require(bool condition, const char* what);
// True for the codes the library documents: 0, -1 to -7, -9 to -13, -15, -16.
bool IsDocumentedCode(int code);

// Takes values from the front of the input; once it is used up, every value is 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  uint8_t Byte();
  uint16_t Word();
  uint32_t Long();
  // The next n bytes (fewer when the input ends first).
  std::string Bytes(size_t n);
  std::string Rest() { return Bytes(left_); }
  size_t Left() const { return left_; }

 private:
  const uint8_t* data_;
  size_t left_;
};

// Reads every field of an entry, of a disc's tracks and of a track's disc, so that the
// sanitizers see every byte.
void VisitCd(const ICdEntry* entry);
void VisitTrack(const ITrackEntry* entry);

// Everything a host reads from an open database: every sort mode (and one each table may
// refuse, whose order is then not walked again), the first letters' ranges, the entries at the
// first ordinals and around the count, with and without tracks, FindKey on their titles and
// artists, FindHashKey, GetEntry on their ids and on ids no record has, and the labels of both
// key kinds. Checks that every code is documented.
void WalkDataBase(IDataBase* db);

}  // namespace vdb_fuzz

#endif

// Stand-ins for what entries meet in a running database: a manager that hands out tables, a
// track table and a disc table that load prepared entries by id, a host track that counts its
// copies, a scratch data file, and the fault checks the entry tests share.
#ifndef VEXODB_TESTS_ENTRIES_ENTRY_TEST_SUPPORT_H
#define VEXODB_TESTS_ENTRIES_ENTRY_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "IDataBase.h"
#include "IEntry.h"
#include "VdbErr.h"
#include "entries/cd_entry.h"
#include "entries/track_entry.h"
#include "foundation/disk_file.h"
#include "platform/fault_injection.h"
#include "support/alloc_fault.h"
#include "support/host_entries.h"
#include "support/test_util.h"

namespace vdb {
namespace entry_test {

using vdb_test::Bytes;

// Every table operation the entries never call answers "not supported".
template <class Base>
class StubTable : public Base {
 public:
  int Create(const char*) override { return VDB_ERR_NOT_SUPPORTED; }
  int Open(const char*) override { return VDB_ERR_NOT_SUPPORTED; }
  int Close() override { return VDB_ERR_NOT_SUPPORTED; }
  int Repair(const char*, IProgress*) override { return VDB_ERR_NOT_SUPPORTED; }
  int Reserved(void*) override { return VDB_ERR_NOT_SUPPORTED; }
  int GetCount() override { return 0; }
  int FindKey(const unsigned short*) override { return -1; }
  int GetInitialRange(unsigned short, int*) override { return -1; }
  int SetSortMode(int) override { return VDB_ERR_NOT_SUPPORTED; }
  int GetSortMode() override { return 0; }
  int GetLabel(int, int, int, CMyString<unsigned short>*) override { return 0; }
  int GetLabelNarrow(int, int, int, CMyString<char>*) override { return 0; }
  int SaveIndexes(IProgress*) override { return VDB_ERR_NOT_SUPPORTED; }
  int SortIndexes(IProgress*) override { return VDB_ERR_NOT_SUPPORTED; }
  int DeleteAt(int) override { return VDB_ERR_NOT_SUPPORTED; }
};

// Loads clones of prepared track entries by id; an unknown id fails with failCode.
class FakeTrackTable : public StubTable<ITrackTable> {
 public:
  ~FakeTrackTable() override {
    for (auto& item : tracks) delete item.second;
  }
  // Takes ownership of the prepared entry.
  void Put(int id, CTrackEntry* track) {
    delete tracks[id];
    tracks[id] = track;
  }
  ITrackEntry* GetEntry(int id, int* result) override {
    auto found = tracks.find(id);
    if (found == tracks.end()) {
      *result = failCode;
      return nullptr;
    }
    ITrackEntry* copy = found->second->Clone();
    *result = copy != nullptr ? VDB_OK : VDB_ERR_MEMORY;
    return copy;
  }
  ITrackEntry* GetEntryAt(int, int* result) override {
    *result = VDB_ERR_NOT_SUPPORTED;
    return nullptr;
  }
  int Delete(int) override { return VDB_ERR_NOT_SUPPORTED; }
  int AddSorted(const ITrackEntry*, int*) override { return VDB_ERR_NOT_SUPPORTED; }
  int AddAppended(const ITrackEntry*, int*) override { return VDB_ERR_NOT_SUPPORTED; }

  std::map<int, CTrackEntry*> tracks;
  int failCode = VDB_ERR_NOT_FOUND;
};

// Loads clones of one prepared disc by id and counts the lookups.
class FakeCdTable : public StubTable<ICdTable> {
 public:
  ~FakeCdTable() override { delete disc; }
  ICdEntry* GetEntry(int id, int* result) override {
    ++lookups;
    lastId = id;
    if (disc == nullptr) {
      *result = VDB_ERR_READ;
      return nullptr;
    }
    *result = VDB_OK;
    return disc->Clone();
  }
  ICdEntry* GetEntryAt(int, int* result, int) override {
    *result = VDB_ERR_NOT_SUPPORTED;
    return nullptr;
  }
  int FindHashKey(unsigned int, int*) override { return -1; }
  int AddSorted(const ICdEntry*, int*) override { return VDB_ERR_NOT_SUPPORTED; }
  int AddAppended(const ICdEntry*, int*) override { return VDB_ERR_NOT_SUPPORTED; }

  CCdEntry* disc = nullptr;
  int lookups = 0;
  int lastId = 0;
};

// A manager that hands out whichever tables the test gives it (-12 for a missing one).
class FakeDataBase : public IDataBase {
 public:
  int Create(const char*) override { return VDB_ERR_NOT_SUPPORTED; }
  int Open(const char*) override { return VDB_ERR_NOT_SUPPORTED; }
  int Close() override { return VDB_ERR_NOT_SUPPORTED; }
  int ReservedPair(void*, void*) override { return VDB_ERR_NOT_SUPPORTED; }
  int Reserved(void*) override { return VDB_ERR_NOT_SUPPORTED; }
  ICdTable* GetCdTable(int* result) override {
    ++tableRequests;
    *result = cdTable != nullptr ? VDB_OK : VDB_ERR_INTERNAL;
    return cdTable;
  }
  ITrackTable* GetTrackTable(int* result) override {
    ++tableRequests;
    *result = trackTable != nullptr ? VDB_OK : VDB_ERR_INTERNAL;
    return trackTable;
  }

  ICdTable* cdTable = nullptr;
  ITrackTable* trackTable = nullptr;
  int tableRequests = 0;
};

// A host's track that counts the objects alive (Live) and, with ThrowOnClone set, throws from
// Clone, as a badly behaved host object might.
class CountedTrack : public vdb_test::HostTrack {
 public:
  CountedTrack() { ++Live(); }
  CountedTrack(const CountedTrack& other) : vdb_test::HostTrack(other) { ++Live(); }
  ~CountedTrack() override { --Live(); }
  static int& Live() {
    static int live = 0;
    return live;
  }
  static bool& ThrowOnClone() {
    static bool on = false;
    return on;
  }
  ITrackEntry* Clone() const override {
    if (ThrowOnClone()) throw std::runtime_error("host clone failed");
    return new CountedTrack(*this);
  }
};

// A data file in a fresh temporary folder, open for reading and writing.
class ScratchFile {
 public:
  explicit ScratchFile(const Bytes& contents = Bytes()) : path_(dir_.File("data.dat")) {
    vdb_test::WriteFile(path_, contents);
    opened_ = file_.Open(path_.c_str(), OPEN_READWRITE) != 0;
  }
  bool opened() const { return opened_; }
  CDiskFile* file() { return &file_; }
  Bytes Contents() const { return vdb_test::ReadFile(path_); }
  int Position() {
    int position = -1;
    file_.Tell(&position);
    return position;
  }
  // Empties the file and moves to its start.
  void Reset() {
    file_.Truncate(0);
    file_.Seek(0);
  }

 private:
  vdb_test::TempDir dir_;
  std::string path_;
  CDiskFile file_;
  bool opened_ = false;
};

// A wide text as an owned string, for comparing with u"" literals.
inline std::u16string AsU16(const unsigned short* text) {
  std::u16string out;
  while (text != nullptr && *text != 0) out.push_back(static_cast<char16_t>(*text++));
  return out;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The record of hex with the bytes of patch written over it at offset.
inline Bytes Patched(const char* hex, size_t offset, const char* patch) {
  Bytes record = vdb_test::Hex(hex);
  Bytes bytes = vdb_test::Hex(patch);
  std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<long>(offset));
  return record;
}

inline bool Allowed(int code, std::initializer_list<int> allowed) {
  return std::find(allowed.begin(), allowed.end(), code) != allowed.end();
}

// Runs prepare() and then act() with the nth allocation of act failing, n = 1, 2, ..., until a
// run no longer meets the fault. Every faulted run must end in an allowed code; act must clean
// up whatever it made. Returns the code of the run that completed.
template <class Prepare, class Act>
int SweepAllocationFaults(Prepare prepare, Act act, std::initializer_list<int> allowed) {
  for (long n = 1; n < 100000; ++n) {
    prepare();
    vdb_test::FailAllocation(n);
    int code = act();
    bool fired = vdb_test::AllocationFaultFired();
    vdb_test::StopAllocationFaults();
    if (!fired) return code;
    EXPECT_TRUE(Allowed(code, allowed)) << "allocation fault " << n << " gave " << code;
  }
  ADD_FAILURE() << "allocation sweep did not finish";
  return VDB_ERR_INTERNAL;
}

// The same with the nth file operation of act failing.
template <class Prepare, class Act>
int SweepFileFaults(Prepare prepare, Act act, std::initializer_list<int> allowed) {
  for (long n = 1; n < 100000; ++n) {
    prepare();
    fault::Reset();
    fault::FailNth(fault::OP_ANY, n);
    int code = act();
    bool fired = fault::Calls(fault::OP_ANY) >= n;
    fault::Reset();
    if (!fired) return code;
    EXPECT_TRUE(Allowed(code, allowed)) << "file fault " << n << " gave " << code;
  }
  ADD_FAILURE() << "file fault sweep did not finish";
  return VDB_ERR_INTERNAL;
}

// The write side of both records under faults: a failed write gives -6 and leaves at most the
// bytes the disk took (the record goes out in one write); out of memory nothing reaches the
// file. Every sweep ends with the expected record in the file.
template <class Write>
void ExpectWriteFaultsHandled(ScratchFile* scratch, Write write, const Bytes& expected) {
  int code = SweepFileFaults([&] { scratch->Reset(); }, write, {VDB_ERR_WRITE});
  EXPECT_EQ(0, code);
  EXPECT_EQ(expected, scratch->Contents());

  for (size_t room = 0; room < expected.size(); ++room) {
    scratch->Reset();
    fault::FullDiskAfter(static_cast<long long>(room));
    code = write();
    fault::Reset();
    EXPECT_EQ(VDB_ERR_WRITE, code) << room;
    EXPECT_EQ(room, scratch->Contents().size());
  }

  scratch->Reset();
  code = SweepAllocationFaults(
      [&] {
        EXPECT_TRUE(scratch->Contents().empty());
        scratch->Reset();
      },
      write, {VDB_ERR_MEMORY});
  EXPECT_EQ(0, code);
  EXPECT_EQ(expected, scratch->Contents());
}

// The read side under faults: load() reads from the start of the scratch file and answers its
// code, which must agree with whether an entry came back. File faults give -5; out of memory
// -4, or -5 where a text read met the fault.
template <class Load>
void ExpectLoadFaultsHandled(ScratchFile* scratch, Load load) {
  auto rewind = [&] { scratch->file()->Seek(0); };
  EXPECT_EQ(0, SweepFileFaults(rewind, load, {VDB_ERR_READ}));
  EXPECT_EQ(0, SweepAllocationFaults(rewind, load, {VDB_ERR_MEMORY, VDB_ERR_READ}));
}

}  // namespace entry_test
}  // namespace vdb

#endif

// Helpers of the index tests: a small owner table that answers labels from a map (and one that
// also offers them in place), key texts of either unit width, index file images, and the
// allocation-fault sweep.
#ifndef VEXODB_TESTS_INDEX_TEST_UTIL_H
#define VEXODB_TESTS_INDEX_TEST_UTIL_H

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ITable.h"
#include "VdbErr.h"
#include "MyString.h"
#include "index/key_source.h"
#include "platform/fault_injection.h"
#include "support/alloc_fault.h"
#include "support/test_util.h"

namespace vdb_test {

// A zero-terminated key of unit type U from an ASCII/Latin-1 byte text (narrow) or UTF-8 text
// (wide, BMP only).
template <class U>
std::vector<U> Key(const char* text);

template <>
inline std::vector<char> Key<char>(const char* text) {
  std::vector<char> units(text, text + std::char_traits<char>::length(text));
  units.push_back(0);
  return units;
}

template <>
inline std::vector<unsigned short> Key<unsigned short>(const char* text) {
  return Wide(text);
}

// The owner table of the text indexes: labels come from a map of id to key and other text.
// keyOnly 1 gives the key; keyOnly 0 the key, two spaces and the other text.
class FakeTable : public IEntryTable {
 public:
  struct Record {
    std::u16string key;
    std::u16string other;
  };

  void Add(int id, const char* key, const char* other = "") {
    std::vector<unsigned short> k = Wide(key);
    std::vector<unsigned short> o = Wide(other);
    records[id] = Record{std::u16string(k.begin(), k.end() - 1), std::u16string(o.begin(), o.end() - 1)};
  }

  std::map<int, Record> records;
  std::set<int> failing;  // ids whose label cannot be had
  int fetches = 0;
  std::vector<int> fetched;  // the ids of the labels fetched, in order

  int Create(const char*) override { return VDB_ERR_NOT_SUPPORTED; }
  int Open(const char*) override { return VDB_ERR_NOT_SUPPORTED; }
  int Close() override { return VDB_ERR_NOT_SUPPORTED; }
  int Repair(const char*, IProgress*) override { return VDB_ERR_NOT_SUPPORTED; }
  int Reserved(void*) override { return VDB_ERR_NOT_SUPPORTED; }
  int GetCount() override { return static_cast<int>(records.size()); }
  int FindKey(const unsigned short*) override { return -1; }
  int GetInitialRange(unsigned short, int*) override { return -1; }
  int SetSortMode(int) override { return 0; }
  int GetSortMode() override { return 0; }

  // Like a real table, a label that cannot be built (memory) is a failed fetch, never a throw.
  int GetLabel(int id, int, int keyOnly, CMyString<unsigned short>* label) override {
    try {
      std::u16string text;
      if (!Label(id, keyOnly, &text)) return 0;
      *label = reinterpret_cast<const unsigned short*>(text.c_str());
      return 1;
    } catch (...) {
      return 0;
    }
  }

  int GetLabelNarrow(int id, int, int keyOnly, CMyString<char>* label) override {
    try {
      std::u16string text;
      if (!Label(id, keyOnly, &text)) return 0;
      std::string narrow;
      for (char16_t unit : text) narrow.push_back(static_cast<char>(unit));
      *label = narrow.c_str();
      return 1;
    } catch (...) {
      return 0;
    }
  }

 private:
  bool Label(int id, int keyOnly, std::u16string* text) {
    ++fetches;
    fetched.push_back(id);
    auto found = records.find(id);
    if (found == records.end() || failing.count(id) != 0) return false;
    *text = found->second.key;
    if (!keyOnly) *text += u"  " + found->second.other;
    return true;
  }
};

// A table that can also offer the texts of its labels in place, as a narrow record holds them
// where every unit is below 0x80, else as a wide one (offers false: it cannot, and the index
// fetches labels). Like a record's, the view of an odd id's texts goes on past them, with bytes
// that belong to no label.
class PeekingTable : public FakeTable, public vdb::IKeySource {
 public:
  bool offers = true;
  int peeks = 0;

  int PeekKey(unsigned int id, int keyKind, vdb::CStoredKey* key) override {
    vdb::CStoredKey other;
    return PeekLabelTexts(id, keyKind, key, &other);
  }
  int PeekLabelTexts(unsigned int id, int, vdb::CStoredKey* key, vdb::CStoredKey* other) override {
    if (!offers) return -1;
    int at = static_cast<int>(id);
    if (failing.count(at) != 0 || records.count(at) == 0) return 0;
    ++peeks;
    const Record& record = records[at];
    bool wide = false;
    for (char16_t unit : record.key + record.other) wide = wide || unit >= 0x80;
    std::string& bytes = stored_[at];
    bytes = Stored(record.key, wide) + Stored(record.other, wide);
    const size_t texts = bytes.size();
    if (at % 2 == 1) bytes += std::string(64, '\x7F');
    const size_t keyBytes = (wide ? 2 : 1) * record.key.size();
    const char* end = bytes.data() + (at % 2 == 1 ? bytes.size() : texts);
    *key = vdb::CStoredKey{bytes.data(), static_cast<int64_t>(record.key.size()), wide, bytes.data(), end};
    *other = vdb::CStoredKey{bytes.data() + keyBytes, static_cast<int64_t>(record.other.size()), wide, bytes.data(), end};
    return 1;
  }

 private:
  static std::string Stored(const std::u16string& text, bool wide) {
    std::string bytes;
    for (char16_t unit : text) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      if (wide) bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
  }
  std::map<int, std::string> stored_;
};

// Little-endian bytes of v, width bytes wide.
inline void PutLE(Bytes* out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Counts the allocations that f makes.
template <class F>
long AllocationsDuring(F f) {
  FailAllocation(LONG_MAX);
  f();
  long n = AllocationsSinceArmed();
  StopAllocationFaults();
  return n;
}

// Runs op with its nth fault armed, for n = 1, 2, ... until op no longer meets the fault.
// setup() prepares a fresh state before each run (unarmed); check(result) judges the state
// after a run that met the fault. Returns how many of those runs failed.
template <class Arm, class Fired, class Disarm, class Setup, class Op, class Check>
int Sweep(Arm arm, Fired fired, Disarm disarm, Setup setup, Op op, Check check) {
  int failures = 0;
  for (long n = 1; n < 100000; ++n) {
    setup();
    arm(n);
    int result = op();
    bool met = fired(n);
    disarm();
    if (!met) {
      EXPECT_EQ(0, result) << "without a fault, at n = " << n;
      return failures;
    }
    if (result != 0) ++failures;
    check(result);
    if (::testing::Test::HasFailure()) return failures;
  }
  ADD_FAILURE() << "the sweep did not end";
  return failures;
}

// The nth allocation fails.
template <class Setup, class Op, class Check>
int SweepAllocations(Setup setup, Op op, Check check) {
  return Sweep([](long n) { FailAllocation(n); }, [](long) { return AllocationFaultFired(); },
               [] { StopAllocationFaults(); }, setup, op, check);
}

// The nth file operation fails, whatever its kind.
template <class Setup, class Op, class Check>
int SweepFileFaults(Setup setup, Op op, Check check) {
  return Sweep(
      [](long n) {
        vdb::fault::Reset();
        vdb::fault::FailNth(vdb::fault::OP_ANY, n);
      },
      [](long n) { return vdb::fault::Calls(vdb::fault::OP_ANY) >= n; }, [] { vdb::fault::Reset(); }, setup, op, check);
}

}  // namespace vdb_test

#endif

#include "index/hash_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "foundation/disk_file.h"
#include "index/index_test_util.h"
#include "platform/fault_injection.h"

namespace vdb {
namespace {

using vdb_test::Bytes;
using vdb_test::Hex;
using vdb_test::PutLE;
using vdb_test::ReadFile;
using vdb_test::TempDir;
using vdb_test::WriteFile;

typedef std::pair<unsigned int, unsigned int> Pair;

// A hash index file image; the header fields can be spoiled one by one.
Bytes HashFile(const std::vector<Pair>& pairs, uint64_t count, const char* magic = "HIDX", uint32_t headerSize = 30,
               uint16_t version = 1000) {
  Bytes out(magic, magic + 4);
  PutLE(&out, headerSize, 4);
  PutLE(&out, version, 2);
  PutLE(&out, count, 4);
  out.resize(out.size() + 16, 0);
  for (const Pair& p : pairs) {
    PutLE(&out, p.first, 4);
    PutLE(&out, p.second, 4);
  }
  return out;
}

Bytes HashFile(const std::vector<Pair>& pairs) { return HashFile(pairs, pairs.size()); }

std::vector<Pair> Pairs(const CHashIndex& index) {
  std::vector<Pair> out;
  for (int i = 0; i < index.GetCount(); ++i) {
    unsigned int key = 0;
    unsigned int value = 0;
    EXPECT_EQ(0, index.GetAt(static_cast<unsigned int>(i), &key, &value));
    out.push_back(Pair(key, value));
  }
  return out;
}

std::vector<unsigned int> Keys(const CHashIndex& index) {
  std::vector<unsigned int> out;
  for (const Pair& p : Pairs(index)) out.push_back(p.first);
  return out;
}

class HashIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { fault::Reset(); }
  void TearDown() override {
    fault::Reset();
    CHashIndex::SetWholeWriteLimit(4096);
    CHashIndex::SetHeldFileLimit(256);
  }

  std::string Path() const { return dir.File("CH4C.IDX"); }
  std::unique_ptr<CHashIndex> Index() const { return std::unique_ptr<CHashIndex>(new CHashIndex(nullptr, Path().c_str())); }

  TempDir dir;
};

TEST_F(HashIndexTest, CreateWritesTheBareHeader) {
  auto index = Index();
  ASSERT_EQ(0, index->Create());
  EXPECT_EQ(Hex("48 49 44 58 1E 00 00 00 E8 03 00 00 00 00"
                "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
            ReadFile(Path()));
  EXPECT_FALSE(index->IsOpen());
  EXPECT_EQ(0, index->GetCount());
}

TEST_F(HashIndexTest, WrittenFileIsSortedAndLittleEndian) {
  auto index = Index();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->InsertSorted(0x80000000u, 0x0A0B0C0Du));
  ASSERT_EQ(0, index->InsertSorted(0x7FFFFFFFu, 0x11223344u));
  ASSERT_EQ(0, index->Close());
  EXPECT_EQ(Hex("48 49 44 58 1E 00 00 00 E8 03 02 00 00 00"
                "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                "FF FF FF 7F 44 33 22 11"
                "00 00 00 80 0D 0C 0B 0A"),
            ReadFile(Path()));
  EXPECT_EQ(2, index->GetCount());
}

TEST_F(HashIndexTest, InsertSortedKeepsKeyOrderAndFindGivesTheRun) {
  auto index = Index();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  const Pair inserts[] = {{5, 1}, {3, 2}, {9, 3}, {3, 4}};
  for (const Pair& p : inserts) ASSERT_EQ(0, index->InsertSorted(p.first, p.second));
  EXPECT_EQ((std::vector<unsigned int>{3, 3, 5, 9}), Keys(*index));

  unsigned int first = 99;
  int count = 99;
  ASSERT_EQ(0, index->Find(3, &first, &count));
  EXPECT_EQ(0u, first);
  EXPECT_EQ(2, count);
  ASSERT_EQ(0, index->Find(9, &first, &count));
  EXPECT_EQ(3u, first);
  EXPECT_EQ(1, count);
  first = 99;
  count = 99;
  EXPECT_EQ(VDB_ERR_NOT_FOUND, index->Find(4, &first, &count));
  EXPECT_EQ(0u, first);
  EXPECT_EQ(0, count);
}

TEST_F(HashIndexTest, FindOnEmptyOrClosedIndex) {
  auto index = Index();
  unsigned int first = 7;
  int count = 7;
  EXPECT_EQ(VDB_ERR_NOT_OPEN, index->Find(1, &first, &count));
  EXPECT_EQ(0u, first);
  EXPECT_EQ(0, count);
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  EXPECT_EQ(VDB_ERR_NOT_FOUND, index->Find(1, &first, &count));
}

TEST_F(HashIndexTest, FindWalksBackToTheStartOfALongRun) {
  auto index = Index();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->Append(1, 1));
  for (unsigned int v = 0; v < 20; ++v) ASSERT_EQ(0, index->Append(7, 100 + v));
  ASSERT_EQ(0, index->Append(8, 1));
  unsigned int first = 0;
  int count = 0;
  ASSERT_EQ(0, index->Find(7, &first, &count));
  EXPECT_EQ(1u, first);
  EXPECT_EQ(20, count);
}

TEST_F(HashIndexTest, KeysCompareUnsigned) {
  auto index = Index();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->InsertSorted(0x80000000u, 1));
  ASSERT_EQ(0, index->InsertSorted(0x7FFFFFFFu, 2));
  ASSERT_EQ(0, index->InsertSorted(0xFFFFFFFFu, 3));
  ASSERT_EQ(0, index->InsertSorted(0u, 4));
  EXPECT_EQ((std::vector<unsigned int>{0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}), Keys(*index));

  ASSERT_EQ(0, index->Close());
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->Append(0x80000001u, 5));
  ASSERT_EQ(0, index->Append(1u, 6));
  ASSERT_EQ(0, index->Sort());
  EXPECT_EQ((std::vector<unsigned int>{0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu}), Keys(*index));
}

TEST_F(HashIndexTest, DuplicateMetBySearchChangesNothing) {
  WriteFile(Path(), HashFile({{3, 30}, {5, 50}, {9, 90}}));
  Bytes before = ReadFile(Path());
  auto index = Index();
  ASSERT_EQ(0, index->Open());
  EXPECT_EQ(0, index->InsertSorted(5, 50));
  EXPECT_FALSE(index->IsDirty());
  EXPECT_EQ(3, index->GetCount());
  fault::Reset();
  ASSERT_EQ(0, index->Close());
  EXPECT_EQ(0, fault::Calls(fault::OP_ANY));  // a clean index never touches its file
  EXPECT_EQ(before, ReadFile(Path()));

  // Same key, other value: goes in before the pair met.
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->InsertSorted(5, 51));
  EXPECT_EQ((std::vector<Pair>{{3, 30}, {5, 51}, {5, 50}, {9, 90}}), Pairs(*index));
}

TEST_F(HashIndexTest, SortOrdersOddAndEvenCounts) {
  auto index = Index();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->Sort());  // empty, in a file that holds just that: nothing to write
  EXPECT_FALSE(index->IsDirty());
  for (unsigned int k : {3u, 1u, 2u}) ASSERT_EQ(0, index->Append(k, k * 10));
  ASSERT_EQ(0, index->Sort());
  EXPECT_EQ((std::vector<Pair>{{1, 10}, {2, 20}, {3, 30}}), Pairs(*index));

  std::mt19937 random(7);
  std::vector<unsigned int> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back(static_cast<unsigned int>(random()));
  ASSERT_EQ(0, index->Close());
  ASSERT_EQ(0, index->Open());
  for (unsigned int i = 0; i < 3; ++i) ASSERT_EQ(0, index->RemoveAt(0));
  for (unsigned int k : keys) ASSERT_EQ(0, index->Append(k, 0));
  ASSERT_EQ(0, index->Sort());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, Keys(*index));
}

// Sort leaves a file alone only where it holds the pairs in the one order the sort gives them;
// equal keys may change places, so a list with equal keys is written again.
TEST_F(HashIndexTest, SortMarksDirtyWhereTheFileMayChange) {
  Bytes trailing = HashFile({{4, 40}, {7, 70}});
  trailing.push_back(0);
  struct Case {
    const char* name;
    Bytes file;
    bool dirty;
  } cases[] = {
      {"one pair", HashFile({{4, 40}}), false},
      {"ascending keys", HashFile({{4, 40}, {7, 70}}), false},
      {"equal keys", HashFile({{4, 40}, {4, 41}}), true},
      {"descending keys", HashFile({{7, 70}, {4, 40}}), true},
      {"a byte behind the pairs", trailing, true},
      {"a later version", HashFile({{4, 40}, {7, 70}}, 2, "HIDX", 30, 1001), true},
  };
  for (const Case& c : cases) {
    WriteFile(Path(), c.file);
    auto index = Index();
    ASSERT_EQ(0, index->Open()) << c.name;
    EXPECT_FALSE(index->IsDirty()) << c.name;
    ASSERT_EQ(0, index->Sort()) << c.name;
    EXPECT_EQ(c.dirty, index->IsDirty()) << c.name;
    std::vector<Pair> sorted = Pairs(*index);
    ASSERT_EQ(0, index->Close()) << c.name;
    EXPECT_EQ(HashFile(sorted), ReadFile(Path())) << c.name;
  }
  // A change since the file was read is written even where the sort moves nothing.
  WriteFile(Path(), HashFile({{4, 40}}));
  auto index = Index();
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->Append(9, 90));
  ASSERT_EQ(0, index->Sort());
  EXPECT_TRUE(index->IsDirty());
}

TEST_F(HashIndexTest, ListOperationsNeedAnOpenIndex) {
  auto index = Index();
  unsigned int key = 0;
  unsigned int value = 0;
  EXPECT_EQ(VDB_ERR_NOT_OPEN, index->Append(1, 1));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, index->InsertSorted(1, 1));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, index->GetAt(0, &key, &value));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, index->RemoveAt(0));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, index->Sort());
  EXPECT_EQ(0, index->Close());  // closing a closed index is a no-op
}

TEST_F(HashIndexTest, IndexesOutOfRange) {
  WriteFile(Path(), HashFile({{1, 10}, {2, 20}}));
  auto index = Index();
  ASSERT_EQ(0, index->Open());
  unsigned int key = 0;
  unsigned int value = 0;
  EXPECT_EQ(VDB_ERR_ARGUMENT, index->GetAt(static_cast<unsigned int>(-1), &key, &value));
  EXPECT_EQ(VDB_ERR_ARGUMENT, index->GetAt(2, &key, &value));
  EXPECT_EQ(VDB_ERR_ARGUMENT, index->RemoveAt(2));
  EXPECT_EQ(VDB_ERR_ARGUMENT, index->RemoveAt(static_cast<unsigned int>(-1)));
  EXPECT_FALSE(index->IsDirty());
  ASSERT_EQ(0, index->GetAt(1, &key, &value));
  EXPECT_EQ(2u, key);
  EXPECT_EQ(20u, value);
}

TEST_F(HashIndexTest, CountsWhileClosed) {
  std::vector<Pair> five = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  WriteFile(Path(), HashFile(five));
  auto index = Index();
  EXPECT_EQ(0, index->GetCount());
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->Close());
  EXPECT_EQ(5, index->GetCount());

  fault::Reset();
  EXPECT_EQ(0, index->SetCount(12));
  EXPECT_EQ(12, index->GetCount());
  EXPECT_EQ(0, fault::Calls(fault::OP_ANY));

  ASSERT_EQ(0, index->OpenCount());
  EXPECT_FALSE(index->IsOpen());
  EXPECT_EQ(5, index->GetCount());
}

TEST_F(HashIndexTest, SetCountNeedsNoFile) {
  CHashIndex index(nullptr, dir.File("missing.IDX").c_str());
  EXPECT_EQ(0, index.SetCount(3));
  EXPECT_EQ(3, index.GetCount());
  EXPECT_FALSE(vdb_test::FileExists(dir.File("missing.IDX")));
}

TEST_F(HashIndexTest, RemoveAtThenCloseRewritesTheFile) {
  WriteFile(Path(), HashFile({{1, 10}, {2, 20}, {3, 30}}));
  auto index = Index();
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->RemoveAt(0));
  ASSERT_EQ(0, index->Close());
  EXPECT_EQ(HashFile({{2, 20}, {3, 30}}), ReadFile(Path()));
  EXPECT_EQ(2, index->GetCount());
}

// From its first write-back to Close an index holds its file, so that no other file object
// opens it, unless the process holds as many as the limit allows; the bytes are the same.
TEST_F(HashIndexTest, HoldsItsFileFromTheFirstWriteBackToClose) {
  for (int limit : {256, 0}) {
    CHashIndex::SetHeldFileLimit(limit);
    WriteFile(Path(), HashFile({{1, 10}}));
    auto index = Index();
    ASSERT_EQ(0, index->Open());
    auto othersMayOpen = [&] {
      CDiskFile other;
      bool opened = other.Open(Path().c_str(), OPEN_READ) != 0;
      other.Close();
      return opened;
    };
    EXPECT_TRUE(othersMayOpen()) << limit;
    ASSERT_EQ(0, index->Append(2, 20));
    ASSERT_EQ(0, index->Flush());
    EXPECT_EQ(limit == 0, othersMayOpen()) << limit;
    ASSERT_EQ(0, index->InsertSorted(0, 5));
    ASSERT_EQ(0, index->Flush());
    EXPECT_EQ(HashFile({{0, 5}, {1, 10}, {2, 20}}), ReadFile(Path())) << limit;
    ASSERT_EQ(0, index->Close());
    EXPECT_TRUE(othersMayOpen()) << limit;
  }
}

// Every write-back touches only the changed tail and the header, yet the file must always hold
// exactly what writing the whole list would give: random inserts, appends, removals and sorts,
// each flushed, against the image of the list.
TEST_F(HashIndexTest, EveryFlushLeavesTheFileOfTheWholeList) {
  WriteFile(Path(), HashFile({{5, 50}, {9, 90}}));
  auto index = Index();
  ASSERT_EQ(0, index->Open());
  std::mt19937 random(7);
  for (int step = 0; step < 600; ++step) {
    // Small files are written whole; the tail alone from here on.
    if (step == 300) CHashIndex::SetWholeWriteLimit(0);
    int count = index->GetCount();
    unsigned int key = random() % 40;
    switch (random() % 7) {
      case 0: case 1: case 2: ASSERT_EQ(0, index->InsertSorted(key, step)); break;
      case 3: ASSERT_EQ(0, index->Append(key, step)); break;
      case 4: case 5:
        if (count > 0) {
          ASSERT_EQ(0, index->RemoveAt(random() % static_cast<unsigned int>(count)));
        }
        break;
      default: ASSERT_EQ(0, index->Sort()); break;
    }
    ASSERT_EQ(0, index->Flush());
    ASSERT_EQ(HashFile(Pairs(*index)), ReadFile(Path())) << "after step " << step;
  }
}

// A file that is not what the index last read or wrote is written anew as a whole.
TEST_F(HashIndexTest, FlushRewritesAFileChangedBehindTheIndex) {
  CHashIndex::SetWholeWriteLimit(0);
  const struct {
    const char* what;
    Bytes replacement;
  } cases[] = {
      {"longer", HashFile({{1, 10}, {2, 20}, {7, 70}})},
      {"shorter", HashFile({})},
      {"trailing bytes", HashFile({{1, 10}, {2, 20}}, 2)},
  };
  for (const auto& c : cases) {
    WriteFile(Path(), HashFile({{1, 10}, {2, 20}}));
    auto index = Index();
    ASSERT_EQ(0, index->Open());
    Bytes replacement = c.replacement;
    if (std::string(c.what) == "trailing bytes") replacement.resize(replacement.size() + 5, 0x77);
    WriteFile(Path(), replacement);
    ASSERT_EQ(0, index->InsertSorted(3, 30));
    ASSERT_EQ(0, index->Flush());
    EXPECT_EQ(HashFile({{1, 10}, {2, 20}, {3, 30}}), ReadFile(Path())) << c.what;
  }
  // Also loaded from a file longer than its pairs: the extra bytes go.
  Bytes padded = HashFile({{1, 10}, {2, 20}});
  padded.resize(padded.size() + 8, 0x55);
  WriteFile(Path(), padded);
  auto index = Index();
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->Append(3, 30));
  ASSERT_EQ(0, index->Close());
  EXPECT_EQ(HashFile({{1, 10}, {2, 20}, {3, 30}}), ReadFile(Path()));
}

// A tail write needs no image of the file; when the file turns out to be other than the index
// left it, the whole file is written from an image made then. Without memory for that image
// nothing is written: the file stays as it was found.
TEST_F(HashIndexTest, AWholeWriteWithoutMemoryForItsImageLeavesTheFile) {
  CHashIndex::SetWholeWriteLimit(0);
  CHashIndex::SetHeldFileLimit(0);  // each write-back opens the file and finds its size anew
  const Bytes replacement = HashFile({{1, 10}, {2, 20}, {7, 70}, {8, 80}});
  std::unique_ptr<CHashIndex> index;
  int failures = vdb_test::SweepAllocations(
      [&] {
        index.reset();
        WriteFile(Path(), HashFile({{1, 10}, {2, 20}}));
        index = Index();
        ASSERT_EQ(0, index->Open());
        ASSERT_EQ(0, index->InsertSorted(3, 30));
        ASSERT_EQ(0, index->Flush());  // the tail, straight from the list
        WriteFile(Path(), replacement);
        ASSERT_EQ(0, index->Append(5, 50));  // behind the pairs written: a tail write is planned
      },
      [&] { return index->Flush(); },
      [&](int result) {
        if (result == VDB_OK) {
          EXPECT_EQ(HashFile({{1, 10}, {2, 20}, {3, 30}, {5, 50}}), ReadFile(Path()));
        } else {
          EXPECT_EQ(VDB_ERR_MEMORY, result);
          EXPECT_EQ(replacement, ReadFile(Path()));
          EXPECT_FALSE(index->IsOpen());
        }
      });
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  EXPECT_GT(failures, 0);  // the tail went straight from the list: the image is made now
#else
  EXPECT_EQ(0, failures);  // pairs are encoded through the image, which the write finds made
#endif
}

// A fault anywhere in a write-back of the tail leaves either the old file (nothing written) or
// an empty one, never a file that passes for an index with other pairs.
TEST_F(HashIndexTest, FileFaultsDuringAWriteBackOfTheTail) {
  CHashIndex::SetWholeWriteLimit(0);
  const Bytes original = HashFile({{1, 10}, {2, 20}, {4, 40}, {6, 60}});
  const struct {
    const char* what;
    std::function<int(CHashIndex*)> change;
    Bytes expected;
  } cases[] = {
      {"insert", [](CHashIndex* i) { return i->InsertSorted(3, 30); }, HashFile({{1, 10}, {2, 20}, {3, 30}, {4, 40}, {6, 60}})},
      {"remove", [](CHashIndex* i) { return i->RemoveAt(2); }, HashFile({{1, 10}, {2, 20}, {6, 60}})},
      {"remove last", [](CHashIndex* i) { return i->RemoveAt(3); }, HashFile({{1, 10}, {2, 20}, {4, 40}})},
  };
  for (const auto& c : cases) {
    std::unique_ptr<CHashIndex> index;
    vdb_test::SweepFileFaults(
        [&] {
          WriteFile(Path(), original);
          index = Index();
          ASSERT_EQ(0, index->Open());
          ASSERT_EQ(0, c.change(index.get()));
        },
        [&] { return index->Flush(); },
        [&](int result) {
          Bytes now = ReadFile(Path());
          if (result == VDB_OK) {
            EXPECT_EQ(c.expected, now) << c.what;
          } else if (result == VDB_ERR_CREATE) {
            EXPECT_EQ(original, now) << c.what;
          } else {
            EXPECT_EQ(VDB_ERR_WRITE, result) << c.what;
            EXPECT_TRUE(now.empty()) << c.what;
            EXPECT_FALSE(index->IsOpen()) << c.what;
          }
        });
    EXPECT_EQ(c.expected, ReadFile(Path())) << c.what;
  }
}

// What a write-back cut short leaves when not even emptying the file succeeds, as after a
// crash: the disk fills after a number of bytes and one of the writes, the final emptying among
// them, fails. A crash tears no pair in a file this small (it lies in one page), so the cuts
// fall between whole pairs: after the header, when it goes first (an insertion), else
// anywhere in the pairs and after the header. Whatever file remains either fails to open or
// holds a list that keeps every pair that stays: the old list or the new one after an append
// or an insertion; after a removal every remaining pair, perhaps one twice.
TEST_F(HashIndexTest, AWriteBackCutShortNeverLosesAPairThatStays) {
  CHashIndex::SetWholeWriteLimit(0);
  const std::vector<Pair> old = {{1, 10}, {2, 20}, {4, 40}, {6, 60}, {8, 80}};
  const struct {
    const char* what;
    std::function<int(CHashIndex*)> change;
    std::vector<Pair> after;
    std::vector<long long> cuts;
  } cases[] = {
      {"append", [](CHashIndex* i) { return i->Append(9, 90); }, {{1, 10}, {2, 20}, {4, 40}, {6, 60}, {8, 80}, {9, 90}},
       {0, 8, 38}},
      {"insert", [](CHashIndex* i) { return i->InsertSorted(3, 30); },
       {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {6, 60}, {8, 80}}, {0, 30, 38, 46, 54, 62, 70}},
      {"remove", [](CHashIndex* i) { return i->RemoveAt(1); }, {{1, 10}, {4, 40}, {6, 60}, {8, 80}},
       {0, 8, 16, 24, 54}},
  };
  for (const auto& c : cases) {
    for (long long bytes : c.cuts) {
      for (long failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(std::string(c.what) + ", disk full after " + std::to_string(bytes) + ", write " +
                     std::to_string(failing) + " fails");
        WriteFile(Path(), HashFile(old));
        {
          auto index = Index();
          ASSERT_EQ(0, index->Open());
          ASSERT_EQ(0, c.change(index.get()));
          fault::FullDiskAfter(bytes);
          fault::FailNth(fault::OP_WRITE, failing);
          index->Flush();
          fault::Reset();
        }
        auto reader = Index();
        if (reader->Open() != 0) continue;
        std::vector<Pair> now = Pairs(*reader);
        if (std::string(c.what) != "remove") {
          EXPECT_TRUE(now == old || now == c.after);
          continue;
        }
        for (const Pair& p : c.after) EXPECT_EQ(1, std::count(now.begin(), now.end(), p) >= 1) << p.first;
        for (const Pair& p : now) EXPECT_EQ(1, std::count(old.begin(), old.end(), p)) << p.first;
      }
    }
  }
}

TEST_F(HashIndexTest, DestructorWritesAnOpenDirtyIndex) {
  WriteFile(Path(), HashFile({}));
  {
    auto index = Index();
    ASSERT_EQ(0, index->Open());
    ASSERT_EQ(0, index->Append(6, 60));
  }
  EXPECT_EQ(HashFile({{6, 60}}), ReadFile(Path()));
}

TEST_F(HashIndexTest, OpenWhileOpenAnswersOpenFailureAndKeepsTheList) {
  WriteFile(Path(), HashFile({{1, 10}}));
  auto index = Index();
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->Append(2, 20));
  EXPECT_EQ(VDB_ERR_OPEN, index->Open());
  EXPECT_EQ(VDB_ERR_OPEN, index->Create());
  EXPECT_TRUE(index->IsOpen());
  EXPECT_EQ((std::vector<Pair>{{1, 10}, {2, 20}}), Pairs(*index));
}

TEST_F(HashIndexTest, NoFileName) {
  CHashIndex index(nullptr, nullptr);
  EXPECT_EQ(VDB_ERR_OPEN, index.Create());
  EXPECT_EQ(VDB_ERR_OPEN, index.Open());
  EXPECT_EQ(VDB_ERR_OPEN, index.OpenCount());
}

TEST_F(HashIndexTest, CreateFailsWhereNoFileCanBeMade) {
  CHashIndex index(nullptr, dir.File("no/such/folder/CH00.IDX").c_str());
  EXPECT_EQ(VDB_ERR_CREATE, index.Create());
}

TEST_F(HashIndexTest, AcceptedVersions) {
  for (uint16_t version : {1000, 1001, 0xFFFF}) {
    WriteFile(Path(), HashFile({{1, 2}}, 1, "HIDX", 30, version));
    auto index = Index();
    EXPECT_EQ(0, index->Open()) << version;
    EXPECT_EQ(1, index->GetCount());
  }
}

// Every damaged file gives its code, leaves the index closed and empty, and is never met with
// an allocation larger than what a good empty file costs.
TEST_F(HashIndexTest, DamagedFiles) {
  WriteFile(Path(), HashFile({}));
  long baseline = 0;
  {
    auto index = Index();
    baseline = vdb_test::AllocationsDuring([&] { EXPECT_EQ(0, index->Open()); });
  }
  std::vector<Pair> two = {{1, 10}, {2, 20}};
  Bytes truncated = HashFile(two);
  truncated.resize(29);
  struct Case {
    const char* name;
    Bytes file;
    int result;
  } cases[] = {
      {"wrong magic", HashFile(two, 2, "HIDY"), VDB_ERR_OPEN},
      {"header size", HashFile(two, 2, "HIDX", 32), VDB_ERR_OPEN},
      {"version 999", HashFile(two, 2, "HIDX", 30, 999), VDB_ERR_OPEN},
      {"version 0", HashFile(two, 2, "HIDX", 30, 0), VDB_ERR_OPEN},
      {"truncated header", truncated, VDB_ERR_OPEN},
      {"empty file", Bytes(), VDB_ERR_OPEN},
      {"count one too large", HashFile(two, 3), VDB_ERR_READ},
      {"count of a million", HashFile(two, 1000000), VDB_ERR_READ},
      {"count 0x7FFFFFFF", HashFile(two, 0x7FFFFFFFu), VDB_ERR_READ},
      {"count 0x80000000", HashFile(two, 0x80000000u), VDB_ERR_READ},
      {"count 0xFFFFFFFF", HashFile(two, 0xFFFFFFFFu), VDB_ERR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(), c.file);
    auto index = Index();
    int result = 0;
    long allocations = vdb_test::AllocationsDuring([&] { result = index->Open(); });
    EXPECT_EQ(c.result, result);
    EXPECT_FALSE(index->IsOpen());
    EXPECT_EQ(0, index->GetCount());
    EXPECT_LE(allocations, baseline) << "the pairs were allocated before the size check";
    EXPECT_EQ(VDB_ERR_NOT_OPEN, index->Append(1, 1));
    EXPECT_EQ(0, index->Close());
    EXPECT_EQ(c.file, ReadFile(Path()));  // a failed Open never leads to a write
  }
  EXPECT_EQ(VDB_ERR_OPEN, CHashIndex(nullptr, dir.File("missing.IDX").c_str()).Open());
}

TEST_F(HashIndexTest, OpenSurvivesEveryAllocationFault) {
  std::vector<Pair> pairs;
  for (unsigned int i = 0; i < 40; ++i) pairs.push_back(Pair(i, i * 3));
  WriteFile(Path(), HashFile(pairs));
  std::unique_ptr<CHashIndex> index;
  int failures = vdb_test::SweepAllocations([&] { index = Index(); }, [&] { return index->Open(); },
                                            [&](int result) {
                                              if (result == 0) return;
                                              // Opening the file may itself need memory: then it cannot be opened.
                                              EXPECT_TRUE(result == VDB_ERR_MEMORY || result == VDB_ERR_OPEN) << result;
                                              EXPECT_FALSE(index->IsOpen());
                                              EXPECT_EQ(0, index->GetCount());
                                            });
  EXPECT_GT(failures, 0);
  EXPECT_EQ(pairs, Pairs(*index));
}

TEST_F(HashIndexTest, InsertAndAppendSurviveEveryAllocationFault) {
  std::vector<Pair> sixteen;
  for (unsigned int i = 0; i < 16; ++i) sixteen.push_back(Pair(i * 2, i));
  std::unique_ptr<CHashIndex> index;
  auto setup = [&] {
    index.reset();  // writes back what the previous run added
    WriteFile(Path(), HashFile(sixteen));
    index = Index();
    ASSERT_EQ(0, index->Open());
  };
  auto unchanged = [&](int result) {
    if (result == 0) return;
    EXPECT_EQ(VDB_ERR_MEMORY, result);
    EXPECT_FALSE(index->IsDirty());
    EXPECT_EQ(sixteen, Pairs(*index));
  };
  // The 17th pair makes the list grow.
  EXPECT_GT(vdb_test::SweepAllocations(setup, [&] { return index->InsertSorted(5, 99); }, unchanged), 0);
  EXPECT_EQ(17, index->GetCount());
  EXPECT_GT(vdb_test::SweepAllocations(setup, [&] { return index->Append(5, 99); }, unchanged), 0);
  EXPECT_EQ(17, index->GetCount());
}

TEST_F(HashIndexTest, CloseDropsChangesWhenMemoryRunsOut) {
  const Bytes before = HashFile({{1, 10}});
  std::unique_ptr<CHashIndex> index;
  vdb_test::SweepAllocations(
      [&] {
        // Every step starts from the old file: a failed allocation may also be one the
        // index can do without, and then the step succeeds.
        WriteFile(Path(), before);
        index = Index();
        ASSERT_EQ(0, index->Open());
        ASSERT_EQ(0, index->Append(2, 20));
      },
      [&] { return index->Close(); },
      [&](int result) {
        EXPECT_FALSE(index->IsOpen());
        EXPECT_EQ(2, index->GetCount());
        if (result == VDB_ERR_MEMORY) {
          EXPECT_EQ(before, ReadFile(Path()));
        }  // the old file stays whole
      });
  EXPECT_EQ(HashFile({{1, 10}, {2, 20}}), ReadFile(Path()));
}

TEST_F(HashIndexTest, FileFaultsDuringOpen) {
  std::unique_ptr<CHashIndex> index;
  int failures = vdb_test::SweepFileFaults(
      [&] {
        WriteFile(Path(), HashFile({{1, 10}, {2, 20}}));
        index = Index();
      },
      [&] { return index->Open(); },
      [&](int result) {
        if (result == 0) return;
        EXPECT_TRUE(result == VDB_ERR_OPEN || result == VDB_ERR_READ) << result;
        EXPECT_FALSE(index->IsOpen());
        EXPECT_EQ(0, index->GetCount());
        // Nothing read before the failure is left over for the next Open of an empty file.
        WriteFile(Path(), HashFile({}));
        EXPECT_EQ(0, index->Open());
        EXPECT_EQ(0, index->GetCount());
        EXPECT_EQ(0, index->Close());
      });
  EXPECT_GE(failures, 3);  // open, header read, size query, pair read
  EXPECT_EQ(2, index->GetCount());
}

TEST_F(HashIndexTest, FileFaultsDuringClose) {
  Bytes original = HashFile({{1, 10}, {2, 20}});
  std::unique_ptr<CHashIndex> index;
  int failures = vdb_test::SweepFileFaults(
      [&] {
        WriteFile(Path(), original);
        index = Index();
        ASSERT_EQ(0, index->Open());
        ASSERT_EQ(0, index->InsertSorted(3, 30));
      },
      [&] { return index->Close(); },
      [&](int result) {
        if (result != 0) {
          EXPECT_TRUE(result == VDB_ERR_CREATE || result == VDB_ERR_WRITE) << result;
        }
        EXPECT_FALSE(index->IsOpen());
        EXPECT_FALSE(index->IsDirty());
        EXPECT_EQ(3, index->GetCount());
        if (result == VDB_ERR_CREATE) {
          EXPECT_EQ(original, ReadFile(Path()));
        }
      });
  EXPECT_EQ(3, failures);  // open, size, write; a failed close of the file is not reported
  EXPECT_EQ(HashFile({{1, 10}, {2, 20}, {3, 30}}), ReadFile(Path()));
}

TEST_F(HashIndexTest, FileFaultsDuringCreate) {
  std::unique_ptr<CHashIndex> index;
  int failures = vdb_test::SweepFileFaults([&] { index = Index(); }, [&] { return index->Create(); },
                                           [&](int result) {
                                             if (result != 0) {
          EXPECT_TRUE(result == VDB_ERR_CREATE || result == VDB_ERR_WRITE) << result;
        }
                                             EXPECT_FALSE(index->IsOpen());
                                           });
  EXPECT_EQ(3, failures);  // open, write, size
  EXPECT_EQ(HashFile({}), ReadFile(Path()));
}

}  // namespace
}  // namespace vdb

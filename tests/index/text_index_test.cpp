#include "index/text_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "index/index_test_util.h"
#include "platform/fault_injection.h"

namespace vdb {
namespace {

using vdb_test::Bytes;
using vdb_test::Hex;
using vdb_test::Key;
using vdb_test::PutLE;
using vdb_test::ReadFile;
using vdb_test::TempDir;
using vdb_test::WriteFile;

// One entry of an index file image: key text and record id.
struct Entry {
  std::string key;
  unsigned int id;
};

// The record ids of an index in list order.
template <class U>
std::vector<unsigned int> IdsOf(const CTextIndexT<U>& index) {
  std::vector<unsigned int> ids;
  TIndexNode<U> node = {};
  for (int i = 0; i < index.GetCount(); ++i) {
    EXPECT_EQ(0, index.GetAt(static_cast<unsigned int>(i), &node));
    ids.push_back(+node.recordId);
  }
  return ids;
}

// The tests that hold for both key widths run once with char and once with 16-bit units.
template <class U>
class TextIndexTest : public ::testing::Test {
 protected:
  typedef CTextIndexT<U> Index;
  typedef TIndexNode<U> Node;
  typedef CMyString<U> String;

  void SetUp() override { fault::Reset(); }
  void TearDown() override { fault::Reset(); }

  std::string Path() const { return dir.File("CT59.IDX"); }
  std::unique_ptr<Index> NewIndex(const std::string& path = std::string()) {
    return std::unique_ptr<Index>(new Index(&table, (path.empty() ? Path() : path).c_str(), 1));
  }

  Node MakeNode(Index* index, const char* key, unsigned int id) {
    Node node;
    index->MakeNode(Key<U>(key).data(), id, &node);
    return node;
  }

  // Gives the table the record and the index its entry.
  int Insert(Index* index, unsigned int id, const char* key, const char* other = "") {
    table.Add(static_cast<int>(id), key, other);
    return index->InsertSorted(MakeNode(index, key, id));
  }
  int Append(Index* index, unsigned int id, const char* key, const char* other = "") {
    table.Add(static_cast<int>(id), key, other);
    return index->Append(MakeNode(index, key, id));
  }

  std::vector<unsigned int> Ids(const Index& index) { return IdsOf(index); }

  // An index file image with this width's entries; the header can be spoiled field by field.
  static Bytes File(const std::vector<Entry>& entries, uint64_t count, const char* magic = "TIDX", uint32_t headerSize = 32,
                    uint16_t version = 1000, uint16_t unitSize = sizeof(U)) {
    Bytes out(magic, magic + 4);
    PutLE(&out, headerSize, 4);
    PutLE(&out, version, 2);
    PutLE(&out, unitSize, 2);
    PutLE(&out, count, 4);
    out.resize(out.size() + 16, 0);
    for (const Entry& e : entries) {
      std::vector<U> key = Key<U>(e.key.c_str());
      for (size_t i = 0; i < 6; ++i) {
        unsigned int unit = i + 1 < key.size() ? static_cast<unsigned int>(key[i]) & (sizeof(U) == 1 ? 0xFF : 0xFFFF) : 0;
        PutLE(&out, unit, sizeof(U));
      }
      PutLE(&out, e.id, 4);
    }
    return out;
  }
  static Bytes File(const std::vector<Entry>& entries) { return File(entries, entries.size()); }

  // Writes the file and tells the table the records' keys.
  void WriteIndex(const std::vector<Entry>& entries, const std::string& path = std::string()) {
    for (const Entry& e : entries) table.Add(static_cast<int>(e.id), e.key.c_str());
    WriteFile(path.empty() ? Path() : path, File(entries));
  }

  TempDir dir;
  vdb_test::FakeTable table;
};

typedef ::testing::Types<char, unsigned short> UnitTypes;
TYPED_TEST_SUITE(TextIndexTest, UnitTypes);

TYPED_TEST(TextIndexTest, CreateWritesTheBareHeader) {
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Create());
  std::string unit = sizeof(TypeParam) == 1 ? "01" : "02";
  EXPECT_EQ(Hex("54 49 44 58 20 00 00 00 E8 03 " + unit + " 00 00 00 00 00 00000000000000000000000000000000"),
            ReadFile(this->Path()));
  EXPECT_FALSE(index->IsOpen());
  EXPECT_EQ(0, index->GetCount());
  ASSERT_EQ(0, index->Open());
  EXPECT_EQ(0, index->GetCount());
}

TEST(TextIndexFormat, NarrowEntriesAsWritten) {
  TempDir dir;
  vdb_test::FakeTable table;
  CTextIndex index(&table, dir.File("CT41.IDX").c_str(), 1);
  ASSERT_EQ(0, index.Create());
  ASSERT_EQ(0, index.Open());
  CIndexNode node;
  index.MakeNode("ABC", 0x01020304u, &node);
  ASSERT_EQ(0, index.InsertSorted(node));
  index.MakeNode("Abcdefgh", 5, &node);  // eight letters: six kept, no terminator
  ASSERT_EQ(0, index.InsertSorted(node));
  index.MakeNode("Abcdef", 0x80000000u, &node);
  ASSERT_EQ(0, index.InsertSorted(node));
  ASSERT_EQ(0, index.Close());
  EXPECT_EQ(Hex("54 49 44 58 20 00 00 00 E8 03 01 00 03 00 00 00 00000000000000000000000000000000"
                "41 42 43 00 00 00  04 03 02 01"
                "41 62 63 64 65 66  05 00 00 00"
                "41 62 63 64 65 66  00 00 00 80"),
            ReadFile(dir.File("CT41.IDX")));
}

TEST(TextIndexFormat, WideEntriesAsWritten) {
  TempDir dir;
  vdb_test::FakeTable table;
  CTextIndexW index(&table, dir.File("CTUC.IDX").c_str(), 1);
  ASSERT_EQ(0, index.Create());
  ASSERT_EQ(0, index.Open());
  CIndexNodeW node;
  const unsigned short zhe[] = {0x0416, 0x0041, 0x0042, 0};
  index.MakeNode(zhe, 7, &node);
  ASSERT_EQ(0, index.InsertSorted(node));
  std::vector<unsigned short> longKey = vdb_test::Wide("\xD0\x96" "abcdefg");
  index.MakeNode(longKey.data(), 0x01020304u, &node);
  ASSERT_EQ(0, index.InsertSorted(node));
  ASSERT_EQ(0, index.Close());
  EXPECT_EQ(Hex("54 49 44 58 20 00 00 00 E8 03 02 00 02 00 00 00 00000000000000000000000000000000"
                "16 04 41 00 42 00 00 00 00 00 00 00  07 00 00 00"
                "16 04 61 00 62 00 63 00 64 00 65 00  04 03 02 01"),
            ReadFile(dir.File("CTUC.IDX")));
}

TYPED_TEST(TextIndexTest, MakeNodeFillsThePrefix) {
  auto index = this->NewIndex();
  typename TestFixture::Node node;
  std::memset(static_cast<void*>(&node), 0xAB, sizeof(node));
  index->MakeNode(Key<TypeParam>("AB").data(), 9, &node);
  EXPECT_EQ('A', +node.prefix[0]);
  EXPECT_EQ('B', +node.prefix[1]);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(0, +node.prefix[i]);
  EXPECT_EQ(9u, +node.recordId);
}

TYPED_TEST(TextIndexTest, InsertSortedOrdersPrefixesThenIds) {
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, this->Insert(index.get(), 300, "Yellowtail"));
  ASSERT_EQ(0, this->Insert(index.get(), 100, "Yellowstone"));  // same six units
  EXPECT_EQ((std::vector<unsigned int>{100, 300}), this->Ids(*index));
  ASSERT_EQ(0, this->Insert(index.get(), 900, "Abc"));
  ASSERT_EQ(0, this->Insert(index.get(), 200, "Yellow"));
  ASSERT_EQ(0, this->Insert(index.get(), 50, "Yello"));  // shorter prefix comes first
  ASSERT_EQ(0, this->Insert(index.get(), 1, "Zebra"));
  EXPECT_EQ((std::vector<unsigned int>{900, 50, 100, 200, 300, 1}), this->Ids(*index));
  // Same prefix and id: nothing prevents a second entry.
  ASSERT_EQ(0, this->Insert(index.get(), 200, "Yellow!"));
  EXPECT_EQ((std::vector<unsigned int>{900, 50, 100, 200, 200, 300, 1}), this->Ids(*index));
  EXPECT_TRUE(index->IsDirty());
}

// Appending entries and sorting once by prefix and id must give exactly the list that
// inserting them one by one gives: a rebuild relies on it. The keys differ in every one of the
// six units, also above 0x7F (and 0xFF for wide keys); the ids span all 32 bits; and one
// record is there twice under one prefix.
TYPED_TEST(TextIndexTest, SortByPrefixAndIdEqualsSortedInserts) {
  const char* keys[] = {"Yellowtail", "Abc", "Yellowstone", "Yello", "Zebra", "The Birches", "The Bells", "", "a",
                        "Yellow", "Yell\xC3\xA9w", "\xC3\xA9t\xC3\xA9", "Yellox", "Yellnw", "Ye\xE4\xB8\x80", "\xD0\x9A"};
  for (bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "one record twice" : "unique entries");
    std::string name = twice ? "B" : "A";
    auto inserted = this->NewIndex(this->dir.File(name + "1.IDX"));
    auto appended = this->NewIndex(this->dir.File(name + "2.IDX"));
    ASSERT_EQ(0, inserted->Create());
    ASSERT_EQ(0, appended->Create());
    ASSERT_EQ(0, inserted->Open());
    ASSERT_EQ(0, appended->Open());
    std::mt19937 random(3);
    for (unsigned int n = 1; n <= 300; ++n) {
      unsigned int id = n * 14316557u;  // unique, and from small to beyond 2^31
      const char* key = keys[random() % (sizeof keys / sizeof keys[0])];
      for (int copy = 0; copy < (twice && n == 150 ? 2 : 1); ++copy) {
        ASSERT_EQ(0, this->Insert(inserted.get(), id, key));
        ASSERT_EQ(0, this->Append(appended.get(), id, key));
      }
    }
    ASSERT_EQ(0, appended->SortByPrefixAndId());
    EXPECT_EQ(this->Ids(*inserted), this->Ids(*appended));
    EXPECT_TRUE(appended->IsDirty());
  }
}

// An ordered list finds the place of a sorted insert by a search of one chunk; a list holding a
// prefix with units behind its zero (as only a foreign file has) takes the full search. Both
// give the same list, over many chunks, with entries of one record twice.
TYPED_TEST(TextIndexTest, InsertSortedIntoAnOrderedListTakesTheFullSearchesPlace) {
  auto quick = this->NewIndex(this->dir.File("Q.IDX"));
  Bytes file = this->File({});
  Bytes odd = this->File({{"~", 77}});
  odd[32 + 2 * sizeof(TypeParam)] = 'X';  // "~", zero, 'X': a unit behind the zero
  WriteFile(this->dir.File("Q.IDX"), file);
  WriteFile(this->dir.File("F.IDX"), odd);
  auto full = this->NewIndex(this->dir.File("F.IDX"));
  ASSERT_EQ(0, quick->Open());
  ASSERT_EQ(0, full->Open());
  std::mt19937 random(4);
  for (int n = 0; n < 3000; ++n) {
    unsigned int id = 1 + random() % 2000;
    std::string key = std::string(1, static_cast<char>('A' + random() % 3)) + "b" + std::to_string(random() % 40);
    ASSERT_EQ(0, this->Insert(quick.get(), id, key.c_str()));
    ASSERT_EQ(0, this->Insert(full.get(), id, key.c_str()));
  }
  std::vector<unsigned int> ids = this->Ids(*full);
  ASSERT_EQ(77u, ids.back());
  ids.pop_back();
  EXPECT_EQ(this->Ids(*quick), ids);
}

TEST(TextIndexOrder, NarrowBytesCompareUnsigned) {
  TempDir dir;
  CTextIndex index(nullptr, dir.File("CT00.IDX").c_str(), 0);
  ASSERT_EQ(0, index.Create());
  ASSERT_EQ(0, index.Open());
  const char* keys[] = {"\xE9t\xE9", "zeta", "\x7F", "\x80", "a"};
  for (unsigned int i = 0; i < 5; ++i) {
    CIndexNode node;
    index.MakeNode(keys[i], i + 1, &node);
    ASSERT_EQ(0, index.InsertSorted(node));
  }
  EXPECT_EQ((std::vector<unsigned int>{5, 2, 3, 4, 1}), IdsOf(index));  // a, zeta, 7F, 80, E9
}

TEST(TextIndexOrder, WideUnitsCompareUnsigned) {
  TempDir dir;
  CTextIndexW index(nullptr, dir.File("CTUC.IDX").c_str(), 0);
  ASSERT_EQ(0, index.Create());
  ASSERT_EQ(0, index.Open());
  const unsigned short keys[][3] = {{0xFFFF, 'a', 0}, {0x0100, 0}, {0x00E9, 'z', 0}, {0x8000, 0}};
  for (unsigned int i = 0; i < 4; ++i) {
    CIndexNodeW node;
    index.MakeNode(keys[i], i + 1, &node);
    ASSERT_EQ(0, index.InsertSorted(node));
  }
  EXPECT_EQ((std::vector<unsigned int>{3, 2, 4, 1}), IdsOf(index));  // E9, 100, 8000, FFFF
}

// Behind the common "Yellow", the whole key of Yellowtail continues with its second space
// where the other has the T of Two, whatever the other texts and the ids.
TYPED_TEST(TextIndexTest, SortPutsYellowtailBeforeYellowtailTwo) {
  struct Case {
    unsigned int plainId;
    const char* plainOther;
    unsigned int twoId;
    const char* twoOther;
  } cases[] = {{20, "Zappa", 10, "Abba"}, {20, "Abba", 10, "Zappa"}, {10, "Zappa", 20, "Abba"}, {10, "Abba", 20, "Zappa"}};
  for (const Case& c : cases) {
    auto index = this->NewIndex();
    ASSERT_EQ(0, index->Create());
    ASSERT_EQ(0, index->Open());
    ASSERT_EQ(0, this->Insert(index.get(), c.twoId, "Yellowtail Two", c.twoOther));
    ASSERT_EQ(0, this->Insert(index.get(), c.plainId, "Yellowtail", c.plainOther));
    ASSERT_EQ(0, this->Insert(index.get(), 5, "Zz"));
    ASSERT_EQ(0, this->Insert(index.get(), 99, "Aa"));
    ASSERT_EQ(0, index->Sort());
    EXPECT_EQ((std::vector<unsigned int>{99, c.plainId, c.twoId, 5}), this->Ids(*index));
  }
}

TYPED_TEST(TextIndexTest, SortOrdersOddAndEvenCounts) {
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->Sort());  // empty: succeeds, and the file holds what it would write
  EXPECT_FALSE(index->IsDirty());
  ASSERT_EQ(0, this->Append(index.get(), 1, "cat"));
  ASSERT_EQ(0, index->Sort());  // one entry
  ASSERT_EQ(0, this->Append(index.get(), 2, "ant"));
  ASSERT_EQ(0, this->Append(index.get(), 3, "bee"));
  ASSERT_EQ(0, index->Sort());
  EXPECT_EQ((std::vector<unsigned int>{2, 3, 1}), this->Ids(*index));
  ASSERT_EQ(0, this->Append(index.get(), 4, "aardvark"));
  ASSERT_EQ(0, index->Sort());
  EXPECT_EQ((std::vector<unsigned int>{4, 2, 3, 1}), this->Ids(*index));
}

// Sort writes a file only where its bytes change: a file that already holds the entries in their
// sorted order, header and all, is left alone; any other is written as Close writes it.
TYPED_TEST(TextIndexTest, SortRewritesOnlyAFileItChanges) {
  const std::vector<Entry> sorted = {{"Abc", 1}, {"Bcd", 2}, {"Cde", 3}};
  Bytes trailing = this->File(sorted);
  trailing.push_back(0);
  struct Case {
    const char* name;
    Bytes file;
    bool written;
  } cases[] = {
      {"sorted", this->File(sorted), false},
      {"out of order", this->File({{"Bcd", 2}, {"Abc", 1}, {"Cde", 3}}), true},
      {"a byte behind the entries", trailing, true},
      {"a later version", this->File(sorted, 3, "TIDX", 32, 1001), true},
  };
  for (const Case& c : cases) {
    WriteFile(this->Path(), c.file);
    auto index = this->NewIndex();
    ASSERT_EQ(0, index->Open()) << c.name;
    fault::Reset();
    ASSERT_EQ(0, index->Sort()) << c.name;
    ASSERT_EQ(0, index->Close()) << c.name;
    EXPECT_EQ(c.written, fault::Calls(fault::OP_WRITE) > 0) << c.name;
    // Either way the file ends as Close writes the sorted entries.
    EXPECT_EQ(this->File(sorted), ReadFile(this->Path())) << c.name;
  }
  WriteFile(this->Path(), this->File({}));
  auto empty = this->NewIndex();
  ASSERT_EQ(0, empty->Open());
  fault::Reset();
  ASSERT_EQ(0, empty->Sort());
  ASSERT_EQ(0, empty->Close());
  EXPECT_EQ(0, fault::Calls(fault::OP_WRITE));
  EXPECT_EQ(this->File({}), ReadFile(this->Path()));
  // A change before the sort is written, even where the sort then moves nothing.
  WriteFile(this->Path(), this->File(sorted));
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, this->Append(index.get(), 4, "Def"));
  ASSERT_EQ(0, index->Sort());
  ASSERT_EQ(0, index->Close());
  EXPECT_EQ(this->File({{"Abc", 1}, {"Bcd", 2}, {"Cde", 3}, {"Def", 4}}), ReadFile(this->Path()));
}

// Many runs of shared prefixes, appended in random order: prefix order, then whole-key order in
// each run, entries of equal whole keys in recordId order, every whole key asked for once.
TYPED_TEST(TextIndexTest, SortOrdersRunsByWholeKey) {
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  const char* stems[] = {"Symphony No. ", "The Beatles ", "Abc", "Live at ", "Q"};
  std::mt19937 random(11);
  std::vector<std::pair<std::string, unsigned int>> expected;
  std::vector<unsigned int> order;
  for (unsigned int id = 1; id <= 3000; ++id) order.push_back(id);
  std::shuffle(order.begin(), order.end(), random);
  for (unsigned int id : order) {
    std::string key = stems[random() % 5];
    for (int n = static_cast<int>(random() % 4); n >= 0; --n) key += static_cast<char>('a' + random() % 3);
    std::string other(1, static_cast<char>('A' + random() % 26));
    ASSERT_EQ(0, this->Append(index.get(), id, key.c_str(), other.c_str()));
    // For these texts the prefix order agrees with the whole-key order.
    expected.push_back(std::make_pair(key + "  " + other, id));
  }
  this->table.fetches = 0;
  ASSERT_EQ(0, index->Sort());
  EXPECT_LE(this->table.fetches, 3000);
  std::sort(expected.begin(), expected.end());
  std::vector<unsigned int> expectedIds;
  for (const auto& e : expected) expectedIds.push_back(e.second);
  EXPECT_EQ(expectedIds, this->Ids(*index));
}

// More entries than are keyed at once: one run longer than a whole batch, and many short runs
// around it that span several batches. Every run must still end in whole-key order, and each
// whole key be asked for once.
TYPED_TEST(TextIndexTest, SortOrdersRunsAcrossKeyBatches) {
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  std::mt19937 random(5);
  const unsigned int n = 5 * TestFixture::Index::kKeyBatch / 2;
  for (unsigned int id = 1; id <= n; ++id) {
    std::string key;
    if (random() % 2 == 0) {
      key = "Long run " + std::to_string(random() % 1000);
    } else {
      key = "R" + std::to_string(random() % 4000) + "-" + std::to_string(random() % 10);
    }
    ASSERT_EQ(0, this->Append(index.get(), id, key.c_str(), std::to_string(id).c_str()));
  }
  this->table.fetches = 0;
  ASSERT_EQ(0, index->Sort());
  EXPECT_LE(this->table.fetches, static_cast<int>(n));
  std::vector<unsigned int> ids = this->Ids(*index);
  ASSERT_EQ(n, ids.size());
  for (size_t i = 1; i < ids.size(); ++i) {
    const auto& a = this->table.records[static_cast<int>(ids[i - 1])];
    const auto& b = this->table.records[static_cast<int>(ids[i])];
    ASSERT_LE(a.key + u"  " + a.other, b.key + u"  " + b.other) << "at " << i;
  }
}

// A run that is already in whole-key order (records added in key order) or in reverse order.
TYPED_TEST(TextIndexTest, SortOfALongOrderedRun) {
  for (bool reverse : {false, true}) {
    auto index = this->NewIndex();
    ASSERT_EQ(0, index->Create());
    ASSERT_EQ(0, index->Open());
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
      char key[32];
      std::snprintf(key, sizeof(key), "Title %05d", reverse ? n - i : i);
      ASSERT_EQ(0, this->Append(index.get(), static_cast<unsigned int>(i + 1), key));
    }
    ASSERT_EQ(0, index->Sort());
    std::vector<unsigned int> ids = this->Ids(*index);
    for (int i = 0; i < n; ++i) ASSERT_EQ(static_cast<unsigned int>(reverse ? n - i : i + 1), ids[i]) << i;
  }
}

// FindId gives the entry of a record under its key's prefix: in runs kept in id order (sorted
// inserts), in runs sorted by whole key, in such runs after more inserts, and more than one
// chunk long; never an entry of another prefix or another record.
TYPED_TEST(TextIndexTest, FindIdFindsTheEntryOfARecord) {
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  std::map<unsigned int, std::string> keys;
  for (unsigned int id = 1; id <= 6000; ++id) {
    keys[id] = id % 5 == 0 ? "Abc" : "Yellow" + std::string(1, static_cast<char>('z' - id % 26));
    ASSERT_EQ(0, this->Insert(index.get(), id, keys[id].c_str()));
  }
  const char* const passes[] = {"runs in id order", "runs in whole-key order", "inserts behind a sort"};
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(passes[pass]);
    for (const auto& k : keys) {
      int at = -1;
      ASSERT_EQ(0, index->FindId(Key<TypeParam>(k.second.c_str()).data(), k.first, &at)) << k.first;
      typename TestFixture::Node node = {};
      ASSERT_EQ(0, index->GetAt(static_cast<unsigned int>(at), &node));
      EXPECT_EQ(k.first, +node.recordId);
    }
    int at = 7;
    EXPECT_EQ(VDB_ERR_NOT_FOUND, index->FindId(Key<TypeParam>("Yellowz").data(), 5, &at));  // 5 is under "Abc"
    EXPECT_EQ(0, at);
    EXPECT_EQ(VDB_ERR_NOT_FOUND, index->FindId(Key<TypeParam>("Abc").data(), 6101, &at));
    EXPECT_EQ(VDB_ERR_NOT_FOUND, index->FindId(Key<TypeParam>("Zebra").data(), 1, &at));
    if (pass == 0) {
      ASSERT_EQ(0, index->Sort());
    }
    for (unsigned int id = 6001; pass == 1 && id <= 6030; ++id) {
      keys[id] = "Yellow" + std::string(1, static_cast<char>('a' + id % 3));
      ASSERT_EQ(0, this->Insert(index.get(), id, keys[id].c_str()));
    }
  }
  int at = 0;
  EXPECT_EQ(VDB_ERR_ARGUMENT, index->FindId(nullptr, 1, &at));
  EXPECT_EQ(VDB_ERR_ARGUMENT, index->FindId(Key<TypeParam>("Abc").data(), 5, nullptr));
  ASSERT_EQ(0, index->Close());
  EXPECT_EQ(VDB_ERR_NOT_OPEN, index->FindId(Key<TypeParam>("Abc").data(), 5, &at));
}

// A run too long to walk, sorted by whole label, is searched by label: compared in place where
// the table offers its records' texts (narrow ones; a wide record's label is fetched), else
// through fetched labels. Labels that are each other's start, that differ only in the spaces
// between key and other text or behind them, or that are equal (then in id order), all lead to
// the entry of the record asked for, and the label search finds it itself.
TYPED_TEST(TextIndexTest, FindIdSearchesALongRunByLabel) {
  typedef typename TestFixture::Index Index;
  const char* const pairs[][2] = {{"Yellow", ""},     {"Yellow", "x"},    {"Yellow ", " "},  {"Yellow ", ""},
                                  {"Yellow  x", ""},  {"Yellow  x", "a"}, {"Yellowa", ""},   {"Yellow", "  "},
                                  {"Yellow", " x"},   {"Yellowb", "zz"},  {"Yellow\xC3\xA9", "b"}, {"Yellow\x7F", ""}};
  const int kinds = static_cast<int>(sizeof(pairs) / sizeof(pairs[0]));
  for (bool offers : {true, false}) {
    SCOPED_TRACE(offers);
    vdb_test::PeekingTable peeking;
    peeking.offers = offers;
    std::unique_ptr<Index> index(new Index(&peeking, this->dir.File(offers ? "CT61.IDX" : "CT62.IDX").c_str(), 1));
    ASSERT_EQ(0, index->Create());
    ASSERT_EQ(0, index->Open());
    auto keyOf = [&peeking](unsigned int id) {
      const std::u16string& key = peeking.records[static_cast<int>(id)].key;
      std::vector<TypeParam> units(key.begin(), key.end());
      units.push_back(0);
      return units;
    };
    std::mt19937 random(5);
    const unsigned int n = 17000;  // more than FindId walks
    for (unsigned int id = 1; id <= n; ++id) {
      const char* const* pair = pairs[random() % kinds];
      peeking.Add(static_cast<int>(id), pair[0], pair[1]);
      typename TestFixture::Node node;
      Index::MakeNode(keyOf(id).data(), id, &node);
      ASSERT_EQ(0, index->Append(node));
    }
    ASSERT_EQ(0, index->Sort());
    std::vector<unsigned int> ids = this->Ids(*index);
    for (unsigned int id = 1; id <= n; ++id) {
      std::vector<TypeParam> units = keyOf(id);
      int at = -1;
      ASSERT_EQ(0, index->FindId(units.data(), id, &at)) << id;
      EXPECT_EQ(id, ids[static_cast<size_t>(at)]) << id;
      // The label search itself, not the walk FindId falls back on.
      int labelled = -1;
      if (id % 5 != 0) continue;
      ASSERT_TRUE(index->SearchRunByLabel(0, static_cast<int>(n), id, &labelled)) << id;
      EXPECT_EQ(at, labelled) << id;
    }
    // Where no other record's label can be had, the label search gives up (it never answers
    // with a place it could not check), and FindId walks the run to the entry.
    int gaveUp = 0;
    for (unsigned int id = 3; id <= n; id += n / 4) {
      for (unsigned int other = 1; other <= n; ++other) {
        if (other != id) peeking.failing.insert(static_cast<int>(other));
      }
      int labelled = -1, at = -1;
      if (!index->SearchRunByLabel(0, static_cast<int>(n), id, &labelled)) ++gaveUp;
      ASSERT_EQ(0, index->FindId(keyOf(id).data(), id, &at)) << id;
      EXPECT_EQ(id, ids[static_cast<size_t>(at)]) << id;
      peeking.failing.clear();
    }
    EXPECT_EQ(4, gaveUp);
  }
}

// In a file whose entries are out of order FindId may miss an entry, but never answers with
// an entry of another prefix.
TYPED_TEST(TextIndexTest, FindIdInAnIndexOutOfOrder) {
  this->WriteIndex({{"Yellow", 5}, {"Abc", 6}, {"Yellow", 7}, {"Abc", 5}});
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Open());
  const Entry asked[] = {{"Yellow", 7}, {"Abc", 5}, {"Yellow", 6}, {"Abc", 7}};
  for (const Entry& e : asked) {
    int at = -1;
    int found = index->FindId(Key<TypeParam>(e.key.c_str()).data(), e.id, &at);
    if (found == VDB_ERR_NOT_FOUND) continue;
    ASSERT_EQ(0, found);
    typename TestFixture::Node node = {};
    ASSERT_EQ(0, index->GetAt(static_cast<unsigned int>(at), &node));
    EXPECT_EQ(e.id, +node.recordId);
    EXPECT_EQ(e.key.substr(0, 1)[0], node.prefix[0]) << e.key << " " << e.id;
  }
}

// Entries appended out of prefix order, with sorted inserts among them, are searched in memory
// as they are once written and read back: neither side may take the prefixes to ascend.
TYPED_TEST(TextIndexTest, EntriesOutOfOrderAreSearchedAsAfterAReopen) {
  const char* const keys[] = {"Delta", "Alpha", "Gamma", "Beta", "Alpha2", "Omega", "Delta9"};
  std::mt19937 random(11);
  std::vector<std::pair<unsigned int, const char*>> added;
  for (unsigned int id = 1; id <= 3000; ++id) added.push_back({id, keys[random() % 7]});
  auto build = [&](typename TestFixture::Index* index) {
    ASSERT_EQ(0, index->Create());
    ASSERT_EQ(0, index->Open());
    for (size_t i = 0; i < added.size(); ++i) {
      int code = i % 10 == 3 ? this->Insert(index, added[i].first, added[i].second)
                             : this->Append(index, added[i].first, added[i].second);
      ASSERT_EQ(0, code);
    }
  };
  auto inMemory = this->NewIndex(this->dir.File("CT41.IDX"));
  build(inMemory.get());
  auto written = this->NewIndex(this->dir.File("CT42.IDX"));
  build(written.get());
  ASSERT_EQ(0, written->Close());
  ASSERT_EQ(0, written->Open());
  for (unsigned int id = 1; id <= 3010; ++id) {
    const char* key = id <= 3000 ? added[id - 1].second : "Gamma";
    int at = -1, again = -1;
    ASSERT_EQ(written->FindId(Key<TypeParam>(key).data(), id, &again), inMemory->FindId(Key<TypeParam>(key).data(), id, &at)) << id;
    ASSERT_EQ(again, at) << id;
  }
  for (const char* key : keys) {
    int at = -1, again = -1;
    ASSERT_EQ(written->Find(Key<TypeParam>(key).data(), &again), inMemory->Find(Key<TypeParam>(key).data(), &at)) << key;
    ASSERT_EQ(again, at) << key;
  }
}

// FindIdNear looks from near - slack to near first: there it finds an entry even where the
// entries are out of order and FindId would search in vain. A place that does not hold the entry
// (a wrong hint, too little slack, a place past the end) leaves the search to FindId.
TYPED_TEST(TextIndexTest, FindIdNearLooksBeforeThePlaceGiven) {
  this->WriteIndex({{"Yellow", 5}, {"Abc", 6}, {"Yellow", 7}, {"Abc", 5}});
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Open());
  struct Case {
    const char* key;
    unsigned int id;
    int near, slack;
    int found, at;
  };
  const Case out[] = {{"Abc", 5, 3, 0, 0, 3}, {"Yellow", 5, 2, 2, 0, 0}, {"Abc", 6, 3, 3, 0, 1}, {"Abc", 7, 3, 3, VDB_ERR_NOT_FOUND, 0}};
  for (const Case& c : out) {
    int at = -1;
    EXPECT_EQ(c.found, index->FindIdNear(Key<TypeParam>(c.key).data(), c.id, c.near, c.slack, &at)) << c.key << c.id;
    EXPECT_EQ(c.at, at) << c.key << c.id;
  }
  ASSERT_EQ(0, index->Close());

  auto ordered = this->NewIndex();
  ASSERT_EQ(0, ordered->Create());
  ASSERT_EQ(0, ordered->Open());
  for (unsigned int id = 1; id <= 40; ++id) ASSERT_EQ(0, this->Insert(ordered.get(), id, id % 2 ? "Odd" : "Even"));
  // Even 2..40 at 0 to 19, Odd 1..39 at 20 to 39.
  const Case in[] = {{"Odd", 7, 23, 0, 0, 23}, {"Odd", 7, 25, 2, 0, 23}, {"Odd", 7, 25, 1, 0, 23}, {"Odd", 7, 3, 3, 0, 23},
                     {"Even", 2, 40, 5, 0, 0},  {"Even", 2, -1, 0, 0, 0},  {"Even", 7, 20, 20, VDB_ERR_NOT_FOUND, 0}};
  for (const Case& c : in) {
    int at = -1;
    EXPECT_EQ(c.found, ordered->FindIdNear(Key<TypeParam>(c.key).data(), c.id, c.near, c.slack, &at)) << c.key << c.id;
    EXPECT_EQ(c.at, at) << c.key << c.id << " near " << c.near;
  }
  int at = 0;
  EXPECT_EQ(VDB_ERR_ARGUMENT, ordered->FindIdNear(nullptr, 1, 0, 0, &at));
}

TYPED_TEST(TextIndexTest, FindIsExactAndCaseSensitive) {
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, this->Insert(index.get(), 40, "Helpless"));
  ASSERT_EQ(0, this->Insert(index.get(), 30, "Help!"));
  ASSERT_EQ(0, this->Insert(index.get(), 20, "Help me"));
  ASSERT_EQ(0, this->Insert(index.get(), 10, "Hello"));
  ASSERT_EQ(0, this->Insert(index.get(), 50, "Helplessness"));
  ASSERT_EQ(0, this->Insert(index.get(), 60, "Zed"));
  // Hello, Help me, Help!, Helpless, Helplessness, Zed
  struct Case {
    const char* key;
    int result;
    int position;
  } cases[] = {{"Help!", 0, 2},      {"Help me", 0, 1}, {"Hello", 0, 0},        {"Helpless", 0, 3},
               {"Helplessness", 0, 4}, {"Zed", 0, 5},  {"Help", VDB_ERR_NOT_FOUND, 0}, {"help!", VDB_ERR_NOT_FOUND, 0},
               {"HELP!", VDB_ERR_NOT_FOUND, 0}, {"Helpful", VDB_ERR_NOT_FOUND, 0}, {"Helplessly", VDB_ERR_NOT_FOUND, 0},
               {"", VDB_ERR_NOT_FOUND, 0}, {"Zed ", VDB_ERR_NOT_FOUND, 0}};
  for (const Case& c : cases) {
    int position = 77;
    EXPECT_EQ(c.result, index->Find(Key<TypeParam>(c.key).data(), &position)) << c.key;
    EXPECT_EQ(c.position, position) << c.key;
  }
}

// Many keys under one prefix (and a few under another): a search reads the labels of its run
// only as far as its match, in list order, and keeps their hashes; a later search reads only
// what no search reached before, plus its match (none for a key that is not there); entries
// added with their key need no read at all. Positions stay those of a plain search.
TYPED_TEST(TextIndexTest, FindReadsEachRecordOfARunOnceAndOnlyAsFarAsItsMatch) {
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  for (unsigned int id = 1; id <= 200; ++id) ASSERT_EQ(0, this->Insert(index.get(), id, ("The Bl" + std::to_string(id % 50)).c_str()));
  for (unsigned int id = 300; id > 280; --id) ASSERT_EQ(0, this->Insert(index.get(), id, ("Abcdef" + std::to_string(id % 3)).c_str()));
  ASSERT_EQ(0, index->Close());
  ASSERT_EQ(0, index->Open());
  EXPECT_FALSE(index->HasKeyHashes());
  // The run of "The Bl" holds ids 1 to 200 in this order; key k lies at ids k, k + 50, ...
  struct Step {
    const char* key;
    int result;
    unsigned int id;       // of the entry found
    int fetches;           // labels read
    std::vector<int> ids;  // which, when it matters
    int known;             // hashes known afterwards
  } steps[] = {
      {"The Bl7", 0, 7, 7, {1, 2, 3, 4, 5, 6, 7}, 7},
      {"The Bl49", 0, 49, 42, {}, 49},  // ids 8 to 49
      {"The Bl7", 0, 7, 1, {7}, 49},    // its hash matches: read to be sure
      {"The Bl3", 0, 3, 1, {3}, 49},
      {"The Bl50", VDB_ERR_NOT_FOUND, 0, 151, {}, 200},  // a miss reads the rest of the run
      {"The Bl50", VDB_ERR_NOT_FOUND, 0, 0, {}, 200},
      {"The Bl0", 0, 50, 1, {50}, 200},
      {"Abcdef0", 0, 282, 2, {281, 282}, 202},  // inserted from 300 down: in id order all the same
      {"Abcdef3", VDB_ERR_NOT_FOUND, 0, 18, {}, 220},
      {"Abcdef3", VDB_ERR_NOT_FOUND, 0, 0, {}, 220},
      {"Zzz", VDB_ERR_NOT_FOUND, 0, 0, {}, 220},  // no entry of its prefix
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    this->table.fetches = 0;
    this->table.fetched.clear();
    int position = -1;
    ASSERT_EQ(step.result, index->Find(Key<TypeParam>(step.key).data(), &position));
    EXPECT_EQ(step.fetches, this->table.fetches);
    if (!step.ids.empty()) {
      EXPECT_EQ(step.ids, this->table.fetched);
    }
    EXPECT_EQ(step.known, index->CountKnownKeyHashes());
    if (step.result == 0) {
      typename TestFixture::Node node = {};
      ASSERT_EQ(0, index->GetAt(static_cast<unsigned int>(position), &node));
      EXPECT_EQ(step.id, +node.recordId);
    }
  }
  int position = -1;
  ASSERT_EQ(0, this->Insert(index.get(), 5000, "The Bl50"));
  this->table.fetches = 0;
  ASSERT_EQ(0, index->Find(Key<TypeParam>("The Bl50").data(), &position));
  EXPECT_EQ(1, this->table.fetches);  // the match itself is always read
  EXPECT_EQ(221, index->CountKnownKeyHashes());
  ASSERT_EQ(0, index->RemoveAt(0));
  EXPECT_EQ(220, index->CountKnownKeyHashes());
  ASSERT_EQ(0, index->Sort());
  EXPECT_FALSE(index->HasKeyHashes());  // positions moved: known again after the next Find
}

// A lookup by ordinal, about to read an entry's record, learns the hash of its key where the
// record's bytes can be had in place: a later Find then reads its match alone, and a key that is
// not there reads nothing. Where the bytes cannot be had in place nothing is learnt. Either way
// Find answers as an index that learnt nothing.
TYPED_TEST(TextIndexTest, KeyHashesLearntFromRecordsSpareFindItsReads) {
  typedef typename TestFixture::Index Index;
  for (bool offers : {true, false}) {
    SCOPED_TRACE(offers);
    vdb_test::PeekingTable peeking;
    peeking.offers = offers;
    std::unique_ptr<Index> learnt(new Index(&peeking, this->dir.File("CT54.IDX").c_str(), 1));
    std::unique_ptr<Index> plain = this->NewIndex();
    for (Index* index : {learnt.get(), plain.get()}) {
      ASSERT_EQ(0, index->Create());
      ASSERT_EQ(0, index->Open());
    }
    for (unsigned int id = 1; id <= 120; ++id) {
      std::string key = "The Bl" + std::to_string(id % 40);
      peeking.Add(static_cast<int>(id), key.c_str());
      ASSERT_EQ(0, this->Insert(plain.get(), id, key.c_str()));
      ASSERT_EQ(0, learnt->InsertSorted(this->MakeNode(learnt.get(), key.c_str(), id)));
    }
    ASSERT_EQ(0, learnt->Close());
    ASSERT_EQ(0, learnt->Open());
    for (int p = -1; p <= learnt->GetCount(); ++p) learnt->LearnKeyHash(p);
    EXPECT_EQ(offers ? 120 : 0, learnt->CountKnownKeyHashes());
    for (const char* key : {"The Bl17", "The Bl0", "The Bl40", "The Bl17", "The B"}) {
      SCOPED_TRACE(key);
      peeking.peeks = 0;
      peeking.fetches = 0;
      int at = -1, expected = -1;
      const int result = learnt->Find(Key<TypeParam>(key).data(), &at);
      EXPECT_EQ(plain->Find(Key<TypeParam>(key).data(), &expected), result);
      EXPECT_EQ(expected, at);
      if (offers) {
        EXPECT_EQ(result == 0 ? 1 : 0, peeking.peeks);
        EXPECT_EQ(0, peeking.fetches);
      }
    }
  }
}

// The search as it is defined: a binary search for an entry of the key's prefix, back to the
// first entry of the run around it, then the labels of the run in turn.
template <class U>
int PlainFind(const CTextIndexT<U>& index, const vdb_test::FakeTable& table, const std::vector<U>& key) {
  std::vector<TIndexNode<U>> list(static_cast<size_t>(index.GetCount()));
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(0, index.GetAt(static_cast<unsigned int>(i), &list[i]));
  auto order = [&](const TIndexNode<U>& node) {  // of the entry's prefix against the key's
    for (int i = 0; i < 6; ++i) {
      unsigned int a = static_cast<typename std::make_unsigned<U>::type>(node.prefix[i]);
      unsigned int b = static_cast<typename std::make_unsigned<U>::type>(key[static_cast<size_t>(i)]);
      if (a != b) return a < b ? -1 : 1;
      if (a == 0) return 0;
    }
    return 0;
  };
  int lo = 0;
  int hi = static_cast<int>(list.size()) - 1;
  int found = -1;
  while (lo <= hi && found < 0) {
    int mid = (lo + hi) / 2;
    int o = order(list[static_cast<size_t>(mid)]);
    if (o == 0) found = mid;
    if (o > 0) hi = mid - 1;
    if (o < 0) lo = mid + 1;
  }
  if (found < 0) return -1;
  while (found > 0 && order(list[static_cast<size_t>(found - 1)]) == 0) --found;
  std::u16string wanted(key.begin(), key.end() - 1);
  for (int i = found; i < static_cast<int>(list.size()) && order(list[static_cast<size_t>(i)]) == 0; ++i) {
    if (table.records.at(static_cast<int>(list[static_cast<size_t>(i)].recordId)).key == wanted) return i;
  }
  return -1;
}

// Find answers as the plain search does, whatever the order of the list (in id order within
// runs, appended out of order, runs sorted by whole key, reloaded from the file), whichever
// key hashes earlier searches left behind, and after inserts (with their key or without) and
// removals in between.
TYPED_TEST(TextIndexTest, FindAgreesWithThePlainSearch) {
  std::mt19937 random(5);
  const char* starts[] = {"Sameprefix", "Samepr", "Same", "Other", "Sameprefiy", "Sam"};
  const char* ends[] = {"", " a", " b", " ab", "x"};
  auto randomKey = [&] { return std::string(starts[random() % 6]) + ends[random() % 5]; };
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    this->table.records.clear();
    auto index = this->NewIndex();
    ASSERT_EQ(0, index->Create());
    ASSERT_EQ(0, index->Open());
    std::vector<unsigned int> ids;
    for (unsigned int id = 1; id <= 80; ++id) ids.push_back(id * 7);
    std::shuffle(ids.begin(), ids.end(), random);
    for (unsigned int id : ids) {
      std::string key = randomKey();
      if (trial % 4 == 0) {
        ASSERT_EQ(0, this->Insert(index.get(), id, key.c_str()));
      } else {
        ASSERT_EQ(0, this->Append(index.get(), id, key.c_str(), std::to_string(random() % 3).c_str()));
      }
    }
    if (trial % 4 == 2) {
      ASSERT_EQ(0, index->Sort());
    } else if (trial % 4 == 3) {
      ASSERT_EQ(0, index->SortByPrefixAndId());
    }
    if (trial >= 4) {
      ASSERT_EQ(0, index->Close());
      ASSERT_EQ(0, index->Open());
    }
    unsigned int nextId = 1000;
    for (int step = 0; step < 300; ++step) {
      int op = static_cast<int>(random() % 12);
      if (op <= 1) {
        std::string key = randomKey();
        std::vector<TypeParam> units = Key<TypeParam>(key.c_str());
        this->table.Add(static_cast<int>(nextId), key.c_str());
        const TypeParam* known = random() % 2 ? units.data() : nullptr;
        typename TestFixture::Node node = this->MakeNode(index.get(), key.c_str(), nextId);
        ASSERT_EQ(0, op == 0 || trial % 4 == 0 ? index->InsertSorted(node, known) : index->Append(node, known));
        ++nextId;
      } else if (op == 2 && index->GetCount() > 0) {
        ASSERT_EQ(0, index->RemoveAt(static_cast<unsigned int>(random() % static_cast<unsigned int>(index->GetCount()))));
      } else {
        std::string key = randomKey();
        std::vector<TypeParam> units = Key<TypeParam>(key.c_str());
        int expected = PlainFind(*index, this->table, units);
        int position = -1;
        EXPECT_EQ(expected >= 0 ? 0 : VDB_ERR_NOT_FOUND, index->Find(units.data(), &position)) << key;
        EXPECT_EQ(expected >= 0 ? expected : 0, position) << key;
      }
    }
    ASSERT_EQ(0, index->Close());
  }
}

TYPED_TEST(TextIndexTest, FindGivesTheFirstOfEqualKeys) {
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  for (unsigned int id = 1; id <= 20; ++id) ASSERT_EQ(0, this->Insert(index.get(), id, id % 2 ? "Same key" : "Same keys"));
  int position = -1;
  ASSERT_EQ(0, index->Find(Key<TypeParam>("Same key").data(), &position));
  EXPECT_EQ(0, position);
  ASSERT_EQ(0, index->Find(Key<TypeParam>("Same keys").data(), &position));
  EXPECT_EQ(1, position);
}

TYPED_TEST(TextIndexTest, FindArguments) {
  auto index = this->NewIndex();
  int position = 5;
  EXPECT_EQ(VDB_ERR_ARGUMENT, index->Find(nullptr, &position));  // also without a use
  EXPECT_EQ(VDB_ERR_ARGUMENT, index->Find(Key<TypeParam>("a").data(), nullptr));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, index->Find(Key<TypeParam>("a").data(), &position));
  EXPECT_EQ(0, position);
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  EXPECT_EQ(VDB_ERR_NOT_FOUND, index->Find(Key<TypeParam>("a").data(), &position));
}

// A label that cannot be had ends the search: the entries behind it are not looked at. An
// entry whose label was read before (its key hash is known) is not read again.
TYPED_TEST(TextIndexTest, FindStopsAtALabelThatCannotBeHad) {
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Create());
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, this->Insert(index.get(), 10, "Yellowstone"));
  ASSERT_EQ(0, this->Insert(index.get(), 20, "Yellowtail"));
  ASSERT_EQ(0, index->Close());
  ASSERT_EQ(0, index->Open());
  this->table.failing.insert(10);
  int position = -1;
  EXPECT_EQ(VDB_ERR_NOT_FOUND, index->Find(Key<TypeParam>("Yellowtail").data(), &position));
  EXPECT_EQ(0, position);
  this->table.failing.clear();
  ASSERT_EQ(0, index->Find(Key<TypeParam>("Yellowtail").data(), &position));
  EXPECT_EQ(1, position);
  this->table.failing.insert(10);
  ASSERT_EQ(0, index->Find(Key<TypeParam>("Yellowtail").data(), &position));
  EXPECT_EQ(1, position);
  // An entry of id 0 names no record.
  ASSERT_EQ(0, index->InsertSorted(this->MakeNode(index.get(), "Abc", 0)));
  EXPECT_EQ(VDB_ERR_NOT_FOUND, index->Find(Key<TypeParam>("Abc").data(), &position));
  // Without an owner table nothing is found.
  typename TestFixture::Index orphan(nullptr, this->dir.File("orphan.IDX").c_str(), 1);
  ASSERT_EQ(0, orphan.Create());
  ASSERT_EQ(0, orphan.Open());
  ASSERT_EQ(0, orphan.InsertSorted(this->MakeNode(&orphan, "Abc", 3)));
  EXPECT_EQ(VDB_ERR_NOT_FOUND, orphan.Find(Key<TypeParam>("Abc").data(), &position));
}

// The second run cannot get its whole keys: Sort answers the read failure, keeps every entry,
// holds no cached key and leaves the index clean.
TYPED_TEST(TextIndexTest, SortFailsWhenAWholeKeyCannotBeHad) {
  std::vector<Entry> entries = {{"Abcdefgh", 1}, {"Abcdefg", 2}, {"Yellowtail Two", 3}, {"Yellowtail", 4}, {"Zed", 5}};
  this->WriteIndex(entries);
  Bytes before = ReadFile(this->Path());
  this->table.failing.insert(4);
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Open());
  EXPECT_EQ(VDB_ERR_READ, index->Sort());
  EXPECT_FALSE(index->IsDirty());
  std::vector<unsigned int> ids = this->Ids(*index);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ((std::vector<unsigned int>{1, 2, 3, 4, 5}), ids);
  ASSERT_EQ(0, index->Close());
  EXPECT_EQ(before, ReadFile(this->Path()));

  // A record id of 0 in a run gives the same answer.
  this->table.failing.clear();
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->InsertSorted(this->MakeNode(index.get(), "Zed", 0)));
  EXPECT_EQ(VDB_ERR_READ, index->Sort());
  this->Ids(*index);
}

TYPED_TEST(TextIndexTest, DetachKeepsTheEntriesAndTheNextOpenReadsNothing) {
  this->WriteIndex({{"Abc", 1}, {"Bcd", 2}, {"Cde", 3}});
  Bytes before = ReadFile(this->Path());
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->RemoveAt(0));
  ASSERT_EQ(0, index->Detach());
  EXPECT_FALSE(index->IsOpen());
  EXPECT_EQ(2, index->GetCount());
  EXPECT_EQ(before, ReadFile(this->Path()));

  fault::Reset();
  ASSERT_EQ(0, index->Open());
  EXPECT_EQ(0, fault::Calls(fault::OP_ANY));
  EXPECT_EQ((std::vector<unsigned int>{2, 3}), this->Ids(*index));
  ASSERT_EQ(0, index->Detach());
  ASSERT_EQ(0, index->Detach());  // twice is harmless
  ASSERT_EQ(0, index->Close());
  EXPECT_EQ(this->File({{"Bcd", 2}, {"Cde", 3}}), ReadFile(this->Path()));
  EXPECT_EQ(2, index->GetCount());
}

TYPED_TEST(TextIndexTest, ADirtyEmptyListIsNotReadAgain) {
  this->WriteIndex({{"Abc", 1}});
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->RemoveAt(0));
  ASSERT_EQ(0, index->Detach());
  fault::Reset();
  ASSERT_EQ(0, index->Open());
  EXPECT_EQ(0, fault::Calls(fault::OP_ANY));
  EXPECT_EQ(0, index->GetCount());
  ASSERT_EQ(0, index->Close());
  EXPECT_EQ(this->File({}), ReadFile(this->Path()));
}

TYPED_TEST(TextIndexTest, CloseOfACleanIndexLeavesTheFileAlone) {
  this->WriteIndex({{"Abc", 1}, {"Bcd", 2}, {"Cde", 3}});
  Bytes before = ReadFile(this->Path());
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->Detach());
  fault::Reset();
  ASSERT_EQ(0, index->Close());
  EXPECT_EQ(0, fault::Calls(fault::OP_ANY));
  EXPECT_EQ(before, ReadFile(this->Path()));
  EXPECT_EQ(3, index->GetCount());
  // Closed means unloaded: the next Open reads the file.
  ASSERT_EQ(0, index->Open());
  EXPECT_GT(fault::Calls(fault::OP_READ), 0);
  EXPECT_EQ(3, index->GetCount());
}

// A file that holds no entries is read once too: the next use finds the empty index loaded,
// until Close unloads it.
TYPED_TEST(TextIndexTest, AnEmptyFileIsReadOnceUntilClose) {
  this->WriteIndex({});
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->OpenCount());
  fault::Reset();
  ASSERT_EQ(0, index->Open());
  EXPECT_EQ(0, fault::Calls(fault::OP_ANY));
  EXPECT_EQ(0, index->GetCount());
  ASSERT_EQ(0, index->Detach());
  ASSERT_EQ(0, index->Close());
  EXPECT_EQ(0, fault::Calls(fault::OP_ANY));
  ASSERT_EQ(0, index->Open());
  EXPECT_GT(fault::Calls(fault::OP_READ), 0);
  ASSERT_EQ(0, index->Close());
  // A failed read leaves the index unloaded: the next use reads the file again.
  WriteFile(this->Path(), Bytes(3, 0));
  EXPECT_EQ(VDB_ERR_OPEN, index->Open());
  this->WriteIndex({});
  fault::Reset();
  ASSERT_EQ(0, index->Open());
  EXPECT_GT(fault::Calls(fault::OP_READ), 0);
}

TYPED_TEST(TextIndexTest, CountsWithoutAUse) {
  this->WriteIndex({{"Abc", 1}, {"Bcd", 2}, {"Cde", 3}});
  auto index = this->NewIndex();
  EXPECT_EQ(0, index->GetCount());
  ASSERT_EQ(0, index->OpenCount());
  EXPECT_FALSE(index->IsOpen());
  EXPECT_EQ(3, index->GetCount());
  fault::Reset();
  ASSERT_EQ(0, index->Open());  // OpenCount kept the entries
  EXPECT_EQ(0, fault::Calls(fault::OP_ANY));
  ASSERT_EQ(0, this->Insert(index.get(), 4, "Def"));
  ASSERT_EQ(0, index->Detach());
  EXPECT_EQ(4, index->GetCount());
  EXPECT_EQ(0, index->SetCount(12));
  EXPECT_EQ(12, index->GetCount());
  ASSERT_EQ(0, index->Open());
  EXPECT_EQ(4, index->GetCount());  // during a use: the entries
}

// A table closes every index, also those it never loaded: their counts from the count list
// must survive, or the next ordinal lookup and count list would lose the entries.
TYPED_TEST(TextIndexTest, CloseOfAnUnloadedIndexKeepsItsCount) {
  this->WriteIndex({{"Abc", 1}, {"Bcd", 2}});
  auto index = this->NewIndex();
  EXPECT_EQ(0, index->SetCount(2));
  fault::Reset();
  EXPECT_EQ(0, index->Close());
  EXPECT_EQ(0, index->Close());
  EXPECT_EQ(0, fault::Calls(fault::OP_ANY));
  EXPECT_EQ(2, index->GetCount());
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, index->RemoveAt(0));
  ASSERT_EQ(0, index->RemoveAt(0));
  EXPECT_EQ(0, index->Close());  // emptied in memory: the count follows
  EXPECT_EQ(0, index->GetCount());
}

TYPED_TEST(TextIndexTest, SetCountNeedsNoFile) {
  std::string missing = this->dir.File("missing.IDX");
  auto index = this->NewIndex(missing);
  fault::Reset();
  EXPECT_EQ(0, index->SetCount(7));
  EXPECT_EQ(7, index->GetCount());
  EXPECT_EQ(0, fault::Calls(fault::OP_ANY));
  EXPECT_FALSE(vdb_test::FileExists(missing));
  // A file that cannot be read does not make the index forget the count it was given.
  EXPECT_EQ(VDB_ERR_OPEN, index->Open());
  EXPECT_EQ(7, index->GetCount());
}

TYPED_TEST(TextIndexTest, OpenDuringAUseEndsTheUse) {
  this->WriteIndex({{"Abc", 1}, {"Bcd", 2}});
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Open());
  ASSERT_EQ(0, this->Insert(index.get(), 3, "Cde"));
  EXPECT_EQ(VDB_ERR_OPEN, index->Open());
  EXPECT_FALSE(index->IsOpen());
  EXPECT_EQ(3, index->GetCount());
  ASSERT_EQ(0, index->Open());
  EXPECT_EQ((std::vector<unsigned int>{1, 2, 3}), this->Ids(*index));
  EXPECT_EQ(VDB_ERR_OPEN, index->Create());  // a use in progress: refused, and the use ends
  EXPECT_FALSE(index->IsOpen());
  EXPECT_EQ(this->File({{"Abc", 1}, {"Bcd", 2}}), ReadFile(this->Path()));
}

TYPED_TEST(TextIndexTest, ListOperationsNeedAUse) {
  this->WriteIndex({{"Abc", 1}});
  auto index = this->NewIndex();
  typename TestFixture::Node node = this->MakeNode(index.get(), "Abc", 1);
  int position = 0;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(VDB_ERR_NOT_OPEN, index->InsertSorted(node));
    EXPECT_EQ(VDB_ERR_NOT_OPEN, index->Append(node));
    EXPECT_EQ(VDB_ERR_NOT_OPEN, index->GetAt(0, &node));
    EXPECT_EQ(VDB_ERR_NOT_OPEN, index->RemoveAt(0));
    EXPECT_EQ(VDB_ERR_NOT_OPEN, index->Find(Key<TypeParam>("Abc").data(), &position));
    EXPECT_EQ(VDB_ERR_NOT_OPEN, index->Sort());
    ASSERT_EQ(0, index->Open());  // second round: loaded but detached
    ASSERT_EQ(0, index->Detach());
  }
  EXPECT_FALSE(index->IsDirty());
}

TYPED_TEST(TextIndexTest, IndexesOutOfRange) {
  this->WriteIndex({{"Abc", 1}, {"Bcd", 2}});
  auto index = this->NewIndex();
  ASSERT_EQ(0, index->Open());
  typename TestFixture::Node node = {};
  EXPECT_EQ(VDB_ERR_ARGUMENT, index->GetAt(static_cast<unsigned int>(-1), &node));
  EXPECT_EQ(VDB_ERR_ARGUMENT, index->GetAt(2, &node));
  EXPECT_EQ(VDB_ERR_ARGUMENT, index->GetAt(0, nullptr));
  EXPECT_EQ(VDB_ERR_ARGUMENT, index->RemoveAt(2));
  EXPECT_EQ(VDB_ERR_ARGUMENT, index->RemoveAt(static_cast<unsigned int>(-1)));
  EXPECT_FALSE(index->IsDirty());
  ASSERT_EQ(0, index->GetAt(1, &node));
  EXPECT_EQ(2u, +node.recordId);
  EXPECT_EQ('B', +node.prefix[0]);
}

TYPED_TEST(TextIndexTest, NoFileName) {
  typename TestFixture::Index index(&this->table, nullptr, 0);
  EXPECT_EQ(VDB_ERR_OPEN, index.Create());
  EXPECT_EQ(VDB_ERR_OPEN, index.Open());
  EXPECT_EQ(VDB_ERR_OPEN, index.OpenCount());
  EXPECT_EQ(0, index.GetKeyKind());
}

TYPED_TEST(TextIndexTest, DestructorWritesAUseButDropsADetachedIndex) {
  this->WriteIndex({{"Abc", 1}});
  {
    auto index = this->NewIndex();
    ASSERT_EQ(0, index->Open());
    ASSERT_EQ(0, this->Insert(index.get(), 2, "Bcd"));
  }
  EXPECT_EQ(this->File({{"Abc", 1}, {"Bcd", 2}}), ReadFile(this->Path()));
  {
    auto index = this->NewIndex();
    ASSERT_EQ(0, index->Open());
    ASSERT_EQ(0, index->RemoveAt(0));
    ASSERT_EQ(0, index->Detach());
  }
  EXPECT_EQ(this->File({{"Abc", 1}, {"Bcd", 2}}), ReadFile(this->Path()));
}

TYPED_TEST(TextIndexTest, HeaderChecksAcceptBothUnitSizesAndLaterVersions) {
  struct Case {
    uint16_t version;
    uint16_t unitSize;
  } cases[] = {{1000, 1}, {1000, 2}, {1001, 1}, {0xFFFF, 2}};
  for (const Case& c : cases) {
    WriteFile(this->Path(), this->File({{"Abc", 1}}, 1, "TIDX", 32, c.version, c.unitSize));
    auto index = this->NewIndex();
    EXPECT_EQ(0, index->Open()) << c.version << " " << c.unitSize;
    EXPECT_EQ(1, index->GetCount());
  }
}

// Every damaged file gives its code, leaves the index unloaded and empty, never allocates
// more than opening a good empty file does, and never leads to a write.
TYPED_TEST(TextIndexTest, DamagedFiles) {
  WriteFile(this->Path(), this->File({}));
  long baseline = 0;
  {
    auto index = this->NewIndex();
    baseline = vdb_test::AllocationsDuring([&] { EXPECT_EQ(0, index->Open()); });
  }
  std::vector<Entry> two = {{"Abc", 1}, {"Bcd", 2}};
  Bytes truncated = this->File(two);
  truncated.resize(31);
  struct Case {
    const char* name;
    Bytes file;
    int result;
  } cases[] = {
      {"wrong magic", this->File(two, 2, "TIDY"), VDB_ERR_OPEN},
      {"header size", this->File(two, 2, "TIDX", 30), VDB_ERR_OPEN},
      {"version 999", this->File(two, 2, "TIDX", 32, 999), VDB_ERR_OPEN},
      {"unit size 3", this->File(two, 2, "TIDX", 32, 1000, 3), VDB_ERR_OPEN},
      {"unit size 0", this->File(two, 2, "TIDX", 32, 1000, 0), VDB_ERR_OPEN},
      {"truncated header", truncated, VDB_ERR_OPEN},
      {"empty file", Bytes(), VDB_ERR_OPEN},
      {"count one too large", this->File(two, 3), VDB_ERR_READ},
      {"count of a million", this->File(two, 1000000), VDB_ERR_READ},
      {"count 0x80000000", this->File(two, 0x80000000u), VDB_ERR_READ},
      {"count 0xFFFFFFFF", this->File(two, 0xFFFFFFFFu), VDB_ERR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(this->Path(), c.file);
    auto index = this->NewIndex();
    int result = 0;
    long allocations = vdb_test::AllocationsDuring([&] { result = index->Open(); });
    EXPECT_EQ(c.result, result);
    EXPECT_FALSE(index->IsOpen());
    EXPECT_EQ(0, index->GetCount());
    EXPECT_LE(allocations, baseline) << "entries were allocated before the size check";
    ASSERT_EQ(0, index->Close());
    EXPECT_EQ(c.file, ReadFile(this->Path()));
  }
  EXPECT_EQ(VDB_ERR_OPEN, this->NewIndex(this->dir.File("missing.IDX"))->Open());
}

TYPED_TEST(TextIndexTest, OpenSurvivesEveryAllocationFault) {
  std::vector<Entry> entries;
  for (unsigned int i = 0; i < 40; ++i) entries.push_back(Entry{std::string("Key ") + static_cast<char>('A' + i % 26), i + 1});
  this->WriteIndex(entries);
  Bytes before = ReadFile(this->Path());
  std::unique_ptr<typename TestFixture::Index> index;
  int failures = vdb_test::SweepAllocations(
      [&] {
        index.reset();
        index = this->NewIndex();
      },
      [&] { return index->Open(); },
      [&](int result) {
        if (result == 0) return;
        // The file layer needs memory to open the file: then it cannot be opened.
        EXPECT_TRUE(result == VDB_ERR_MEMORY || result == VDB_ERR_OPEN) << result;
        EXPECT_FALSE(index->IsOpen());
        EXPECT_EQ(0, index->GetCount());
        EXPECT_EQ(0, index->Close());
        EXPECT_EQ(before, ReadFile(this->Path()));
      });
  EXPECT_GE(failures, 3);  // buffer, chunk, chunk lists
  EXPECT_EQ(40, index->GetCount());
}

// Close without memory for the buffer it writes through (more entries than fit on the stack):
// -4, the file as it was, and the index unloaded as after any Close.
TYPED_TEST(TextIndexTest, CloseWithoutMemoryLeavesTheFileAsItWas) {
  std::vector<Entry> entries;
  for (unsigned int i = 0; i < 100; ++i) entries.push_back(Entry{std::string("Key ") + static_cast<char>('A' + i % 26), i + 1});
  this->WriteIndex(entries);
  const Bytes before = ReadFile(this->Path());
  std::unique_ptr<typename TestFixture::Index> index;
  int failures = vdb_test::SweepAllocations(
      [&] {
        index.reset();
        WriteFile(this->Path(), before);
        index = this->NewIndex();
        ASSERT_EQ(0, index->Open());
        ASSERT_EQ(0, this->Insert(index.get(), 500, "Key Z2"));
      },
      [&] { return index->Close(); },
      [&](int result) {
        EXPECT_FALSE(index->IsOpen());
        EXPECT_EQ(101, index->GetCount());
        if (result == 0) return;
        EXPECT_EQ(VDB_ERR_MEMORY, result);
        EXPECT_EQ(before, ReadFile(this->Path()));
      });
  EXPECT_GE(failures, 1);  // the buffer
  EXPECT_NE(before, ReadFile(this->Path()));
}

// Memory runs out in the middle of the file (the entries fill several chunks): nothing of the
// file stays in the list, and the index can be opened again.
TYPED_TEST(TextIndexTest, OpenDropsTheEntriesReadBeforeAFailure) {
  std::vector<Entry> entries;
  for (unsigned int i = 0; i < 1500; ++i) entries.push_back(Entry{"Key", i + 1});
  this->WriteIndex(entries);
  Bytes before = ReadFile(this->Path());
  std::unique_ptr<typename TestFixture::Index> index;
  int failures = vdb_test::SweepAllocations(
      [&] {
        index.reset();
        index = this->NewIndex();
      },
      [&] { return index->Open(); },
      [&](int result) {
        if (result == 0) return;
        EXPECT_FALSE(index->IsOpen());
        EXPECT_EQ(0, index->GetCount());
        EXPECT_EQ(0, index->Close());
        EXPECT_EQ(before, ReadFile(this->Path()));
      });
  EXPECT_GE(failures, 5);  // buffer, three chunks, chunk lists
  EXPECT_EQ(1500, index->GetCount());
}

TYPED_TEST(TextIndexTest, InsertAndAppendSurviveEveryAllocationFault) {
  // A chunk as full as an entry that shares none of its units finds it: that entry needs a new
  // one.
  const unsigned int full = TestFixture::Index::kEntriesPerChunk;
  std::vector<Entry> entries;
  for (unsigned int i = 0; i < full; ++i) entries.push_back(Entry{std::string("Key ") + static_cast<char>('A' + i % 26), i + 1});
  std::vector<unsigned int> ids;
  for (const Entry& e : entries) ids.push_back(e.id);
  std::sort(ids.begin(), ids.end(), [&](unsigned int a, unsigned int b) {
    return entries[a - 1].key != entries[b - 1].key ? entries[a - 1].key < entries[b - 1].key : a < b;
  });
  std::unique_ptr<typename TestFixture::Index> index;
  std::vector<TypeParam> key = Key<TypeParam>("Zulu");  // the last entry
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "entries with key hashes" : "plain entries");
    auto setup = [&] {
      index.reset();
      this->WriteIndex(entries);
      index = this->NewIndex();
      ASSERT_EQ(0, index->Open());
      ASSERT_EQ(0, index->SortByPrefixAndId());
      int at = 0;
      if (hashed) {
        ASSERT_EQ(0, index->Find(Key<TypeParam>("Key B").data(), &at));
      }
      ASSERT_EQ(0, index->Close());
      ASSERT_EQ(0, index->Open());
      if (hashed) {
        ASSERT_EQ(0, index->Find(Key<TypeParam>("Key B").data(), &at));
      }
      ASSERT_EQ(hashed, index->HasKeyHashes());
    };
    auto unchanged = [&](int result) {
      if (result == 0) return;
      EXPECT_EQ(VDB_ERR_MEMORY, result);
      EXPECT_FALSE(index->IsDirty());
      EXPECT_EQ(ids, this->Ids(*index));
    };
    this->table.Add(9999, "Zulu");
    typename TestFixture::Node node;
    TestFixture::Index::MakeNode(key.data(), 9999, &node);
    // Without memory for the key hashes the entry still goes in; they are given up.
    EXPECT_GE(vdb_test::SweepAllocations(setup, [&] { return index->InsertSorted(node, key.data()); }, unchanged), 1);
    EXPECT_EQ(static_cast<int>(full) + 1, index->GetCount());
    int at = -1;
    EXPECT_EQ(0, index->Find(key.data(), &at));
    EXPECT_EQ(static_cast<int>(full), at);
    EXPECT_GE(vdb_test::SweepAllocations(setup, [&] { return index->Append(node, key.data()); }, unchanged), 1);
    EXPECT_EQ(static_cast<int>(full) + 1, index->GetCount());
  }
  index.reset();
}

TYPED_TEST(TextIndexTest, SortSurvivesEveryAllocationFault) {
  std::vector<Entry> entries = {{"Yellowtail Two", 1}, {"Yellowtail", 2}, {"Abcdefgh", 3}, {"Abcdefg", 4}, {"Zed", 5}};
  std::unique_ptr<typename TestFixture::Index> index;
  int failures = vdb_test::SweepAllocations(
      [&] {
        index.reset();
        this->WriteIndex(entries);
        index = this->NewIndex();
        ASSERT_EQ(0, index->Open());
      },
      [&] { return index->Sort(); },
      [&](int result) {
        if (result == 0) return;
        // Memory that the owner table lacks for a label shows as a label it cannot give.
        EXPECT_TRUE(result == VDB_ERR_MEMORY || result == VDB_ERR_READ) << result;
        EXPECT_FALSE(index->IsDirty());
        std::vector<unsigned int> ids = this->Ids(*index);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ((std::vector<unsigned int>{1, 2, 3, 4, 5}), ids);
      });
  EXPECT_GE(failures, 2);
  EXPECT_EQ((std::vector<unsigned int>{4, 3, 2, 1, 5}), this->Ids(*index));
}

TYPED_TEST(TextIndexTest, FileFaultsDuringOpen) {
  this->WriteIndex({{"Abc", 1}, {"Bcd", 2}});
  std::unique_ptr<typename TestFixture::Index> index;
  int failures = vdb_test::SweepFileFaults([&] { index = this->NewIndex(); }, [&] { return index->Open(); },
                                           [&](int result) {
                                             if (result == 0) return;
                                             EXPECT_TRUE(result == VDB_ERR_OPEN || result == VDB_ERR_READ) << result;
                                             EXPECT_FALSE(index->IsOpen());
                                             EXPECT_EQ(0, index->GetCount());
                                           });
  EXPECT_GE(failures, 4);  // open, header read, size query, entry read
  EXPECT_EQ(2, index->GetCount());
}

TYPED_TEST(TextIndexTest, FileFaultsDuringClose) {
  std::unique_ptr<typename TestFixture::Index> index;
  Bytes original = this->File({{"Abc", 1}, {"Bcd", 2}});
  int failures = vdb_test::SweepFileFaults(
      [&] {
        index.reset();
        WriteFile(this->Path(), original);
        index = this->NewIndex();
        ASSERT_EQ(0, index->Open());
        ASSERT_EQ(0, this->Insert(index.get(), 3, "Cde"));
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
          EXPECT_EQ(original, ReadFile(this->Path()));
        }
      });
  EXPECT_EQ(3, failures);  // open, write, size
  EXPECT_EQ(this->File({{"Abc", 1}, {"Bcd", 2}, {"Cde", 3}}), ReadFile(this->Path()));
}

// An index larger than one piece of its write is written whole and in order: entries from
// the middle of a chunk on go out with every piece; a disk that fills in the second piece
// leaves no file that could pass for the index.
TYPED_TEST(TextIndexTest, CloseWritesALargeIndexPieceByPiece) {
  std::vector<Entry> entries;
  for (unsigned int id = 1; id <= 20000; ++id) {
    entries.push_back({std::string(1, static_cast<char>('A' + id % 3)) + "x" + std::to_string(id % 977), id});
  }
  const Bytes expected = this->File(entries);
  for (bool full : {false, true}) {
    SCOPED_TRACE(full);
    auto index = this->NewIndex();
    ASSERT_EQ(0, index->Create());
    ASSERT_EQ(0, index->Open());
    for (const Entry& e : entries) ASSERT_EQ(0, this->Append(index.get(), e.id, e.key.c_str()));
    if (full) fault::FullDiskAfter(100000);
    EXPECT_EQ(full ? VDB_ERR_WRITE : 0, index->Close());
    fault::Reset();
    EXPECT_EQ(full ? Bytes() : expected, ReadFile(this->Path()));
  }
}

TYPED_TEST(TextIndexTest, FileFaultsDuringCreate) {
  std::unique_ptr<typename TestFixture::Index> index;
  int failures = vdb_test::SweepFileFaults([&] { index = this->NewIndex(); }, [&] { return index->Create(); },
                                           [&](int result) {
                                             if (result != 0) {
                                               EXPECT_TRUE(result == VDB_ERR_CREATE || result == VDB_ERR_WRITE) << result;
                                             }
                                             EXPECT_FALSE(index->IsOpen());
                                           });
  EXPECT_EQ(3, failures);  // open, write, size
  EXPECT_EQ(this->File({}), ReadFile(this->Path()));
}

}  // namespace
}  // namespace vdb

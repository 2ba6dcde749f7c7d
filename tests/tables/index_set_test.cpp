// A bucket of an index set is its count and its file name until its object is first used; the
// object then starts from that count, and a Create without an object writes what a fresh
// object's Create would.
#include "tables/index_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VdbErr.h"
#include "index/hash_index.h"
#include "index/text_index.h"
#include "support/test_util.h"

namespace vdb {
namespace {

std::vector<std::string> events;

// Writes down what the set does with it.
class LoggedIndex {
 public:
  explicit LoggedIndex(const char* path) : path_(path) { events.push_back(std::string("build ") + path_); }
  ~LoggedIndex() { events.push_back(std::string("destroy ") + path_); }
  int Create() {
    events.push_back(std::string("object create ") + path_);
    count_ = 0;
    return 0;
  }
  static int CreateFile(const char* path) {
    events.push_back(std::string("file create ") + path);
    return std::string(path) == "c" ? -1 : 0;
  }
  int SetCount(int count) {
    count_ = count;
    return 0;
  }
  int GetCount() const { return count_; }
  // Every file but "c" is an empty index.
  static bool HoldsNoEntries(const char* path) {
    events.push_back(std::string("file read ") + path);
    return std::string(path) != "c";
  }
  static const bool kKeepsWhatItCounts = true;
  void AssumeEmptyFileRead() { events.push_back(std::string("assume empty ") + path_); }

 private:
  const char* path_;
  int count_ = 0;
};

LoggedIndex* Build(void* where, void* context, const char* path) {
  EXPECT_EQ(&events, context);
  return new (where) LoggedIndex(path);
}

TEST(IndexSetTest, BuildsABucketAtItsFirstUseFromItsCount) {
  events.clear();
  const char paths[] = "a\0b\0c\0d";  // one name every two bytes
  {
    CIndexSet<LoggedIndex> set;
    ASSERT_TRUE(set.Reset(4, paths, 2, Build, &events));
    EXPECT_EQ(4, set.GetCount());
    set.SetCount(1, 7);
    set.SetCount(3, 2);
    EXPECT_EQ(7, set.CountOf(1));
    EXPECT_EQ(0, set.CountOf(2));
    EXPECT_EQ(0, set.Create(1));   // no object yet: the file alone, and the count of an empty index
    EXPECT_EQ(-1, set.Create(2));  // a failed create leaves the count as it was
    EXPECT_EQ(0, set.CountOf(1));
    EXPECT_TRUE(events == (std::vector<std::string>{"file create b", "file create c"}));
    EXPECT_FALSE(set.IsBuilt(3));
    EXPECT_EQ(nullptr, set.Built(3));
    LoggedIndex* built = set.Get(3);
    EXPECT_EQ(2, built->GetCount());
    EXPECT_EQ(built, set.Get(3));
    set.SetCount(3, 5);
    EXPECT_EQ(5, built->GetCount());
    EXPECT_EQ(0, set.Create(3));
    for (int b = 0; b < 3; ++b) set.Get(b);
    EXPECT_TRUE(set.IsBuilt(1));
  }
  // Built last to first: destroyed in bucket order, each once.
  EXPECT_TRUE(events == (std::vector<std::string>{"file create b", "file create c", "build d", "object create d", "build a",
                                                  "build b", "build c", "destroy a", "destroy b", "destroy c", "destroy d"}));
}

// A set reset again (a table opened again) starts from nothing: the objects built before are
// destroyed once, and each bucket is its count of 0 until built anew; a larger set gets room.
TEST(IndexSetTest, ResetAgainStartsFromNothing) {
  events.clear();
  const char paths[] = "a\0b\0c\0d\0e\0f";
  CIndexSet<LoggedIndex> set;
  ASSERT_TRUE(set.Reset(2, paths, 2, Build, &events));
  set.SetCount(1, 4);
  set.Get(1);
  set.Clear();
  ASSERT_TRUE(set.Reset(2, paths, 2, Build, &events));
  EXPECT_FALSE(set.IsBuilt(1));
  EXPECT_EQ(0, set.Get(1)->GetCount());
  ASSERT_TRUE(set.Reset(6, paths, 2, Build, &events));
  for (int b = 0; b < 6; ++b) set.Get(b)->SetCount(b);
  for (int b = 0; b < 6; ++b) EXPECT_EQ(b, set.CountOf(b));
  set.Clear();
  EXPECT_TRUE(events == (std::vector<std::string>{"build b", "destroy b", "build b", "destroy b", "build a", "build b",
                                                  "build c", "build d", "build e", "build f", "destroy a", "destroy b",
                                                  "destroy c", "destroy d", "destroy e", "destroy f"}));
}

// An empty file is counted without an object; the object built later starts as one that read
// it, until a pass that closes or goes by the bucket forgets what was read.
TEST(IndexSetTest, AnEmptyFileIsCountedWithoutAnObject) {
  events.clear();
  const char paths[] = "a\0b\0c\0d\0e";
  CIndexSet<LoggedIndex> set;
  ASSERT_TRUE(set.Reset(5, paths, 2, Build, &events));
  for (int b = 0; b < 5; ++b) set.SetCount(b, 3);
  EXPECT_TRUE(set.CountEmptyFile(0));
  EXPECT_FALSE(set.CountEmptyFile(2));  // not an empty file: counted through the object
  EXPECT_EQ(3, set.CountOf(2));
  set.Get(0);
  EXPECT_FALSE(set.CountEmptyFile(0));  // built: nothing read
  EXPECT_TRUE(set.CountEmptyFile(1));
  EXPECT_EQ(nullptr, set.BuiltToClose(1));
  EXPECT_TRUE(set.CountEmptyFile(3));
  EXPECT_TRUE(set.PassEmpty(3));  // known empty: not read again
  EXPECT_FALSE(set.PassEmpty(4));  // a count of 3: not read
  set.SetCount(4, 0);
  EXPECT_TRUE(set.PassEmpty(4));
  for (int b = 0; b < 5; ++b) EXPECT_EQ(b == 2 ? 3 : 0, set.CountOf(b));
  set.Get(1);
  set.Get(3);
  EXPECT_EQ(set.Get(0), set.BuiltToClose(0));
  EXPECT_FALSE(set.PassEmpty(0));
  EXPECT_TRUE(events == (std::vector<std::string>{"file read a", "file read c", "build a", "assume empty a", "file read b",
                                                  "file read d", "file read e", "build b", "build d"}));
}

// A text index built over a file that was found empty behaves as one that counted it: it does
// not read the file again, and closing it writes nothing.
TEST(IndexSetTest, AnIndexAssumedFromAnEmptyFileIsTheOneThatCountedIt) {
  vdb_test::TempDir dir;
  const std::string path = dir.File("CT41.IDX");
  ASSERT_EQ(0, CTextIndex::CreateFile(path.c_str()));
  ASSERT_TRUE(CTextIndex::HoldsNoEntries(path.c_str()));
  CTextIndex counted(nullptr, path.c_str(), 1);
  ASSERT_EQ(0, counted.OpenCount());
  CTextIndex assumed(nullptr, path.c_str(), 1);
  assumed.AssumeEmptyFileRead();
  const vdb_test::Bytes other = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'n', 'd', 'e', 'x'};
  vdb_test::WriteFile(path, other);
  for (CTextIndex* index : {&counted, &assumed}) {
    EXPECT_EQ(0, index->GetCount());
    EXPECT_EQ(0, index->Open());
    EXPECT_EQ(0, index->GetCount());
    EXPECT_EQ(0, index->Close());
    EXPECT_EQ(other, vdb_test::ReadFile(path));
    EXPECT_EQ(VDB_ERR_OPEN, index->Open());  // closed, it reads the file again
  }
  EXPECT_FALSE(CTextIndex::HoldsNoEntries(path.c_str()));
}

// What CreateFile writes is what Create of a fresh object writes, for each kind of index.
TEST(IndexSetTest, CreateFileWritesWhatAFreshObjectCreates) {
  vdb_test::TempDir dir;
  const std::string byObject = dir.File("object.IDX");
  const std::string byFile = dir.File("file.IDX");
  auto same = [&](int created, int written) {
    EXPECT_EQ(0, created);
    EXPECT_EQ(0, written);
    EXPECT_EQ(vdb_test::ReadFile(byObject), vdb_test::ReadFile(byFile));
  };
  CTextIndex narrow(nullptr, byObject.c_str(), 0);
  same(narrow.Create(), CTextIndex::CreateFile(byFile.c_str()));
  CTextIndexW wide(nullptr, byObject.c_str(), 1);
  same(wide.Create(), CTextIndexW::CreateFile(byFile.c_str()));
  CHashIndex hash(nullptr, byObject.c_str());
  same(hash.Create(), CHashIndex::CreateFile(byFile.c_str()));
  EXPECT_EQ(VDB_ERR_OPEN, CTextIndex::CreateFile(""));
  EXPECT_EQ(VDB_ERR_OPEN, CHashIndex::CreateFile(""));
  EXPECT_EQ(VDB_ERR_CREATE, CHashIndex::CreateFile(dir.File("none/x.IDX").c_str()));
}

}  // namespace
}  // namespace vdb

#include "platform/memory_file_system.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix_file.h"
#include "platform/path_ops.h"
#include "support/test_util.h"

namespace vdb {
namespace {

typedef std::map<std::string, std::string> Files;

// Every file (not directory) under root, by path relative to it, read from the disk.
void ReadDiskTree(const std::string& root, const std::string& relative, Files* files) {
  DIR* dir = ::opendir((root + relative).c_str());
  ASSERT_NE(nullptr, dir);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = relative + "/" + name;
    struct stat st;
    ASSERT_EQ(0, ::stat((root + path).c_str(), &st));
    if (S_ISDIR(st.st_mode)) {
      ReadDiskTree(root, path, files);
    } else {
      vdb_test::Bytes bytes = vdb_test::ReadFile(root + path);
      (*files)[path] = std::string(bytes.begin(), bytes.end());
    }
  }
  ::closedir(dir);
}

// The same calls on one file system, with every answer and every byte read written down.
std::vector<std::string> FileCalls(const std::string& root) {
  std::vector<std::string> log;
  auto note = [&log](const char* what, bool ok) { log.push_back(std::string(what) + (ok ? " ok" : " fails")); };
  auto read = [&log](const PosixFile& file, int64_t pos, uint32_t n) {
    char buffer[16] = {};
    bool ok = file.ReadAt(pos, buffer, n);
    log.push_back("read " + std::to_string(pos) + "+" + std::to_string(n) + (ok ? " " + std::string(buffer, n) : " fails"));
  };
  std::string f = root + "/sub/f";
  PosixFile a, b;
  uint32_t written = 0;
  int64_t size = -1;
  note("read missing", a.Open((root + "/missing").c_str(), PosixFile::MODE_READ));
  note("readwrite missing", a.Open((root + "/missing").c_str(), PosixFile::MODE_READWRITE));
  note("create in missing directory", a.Open((root + "/none/f").c_str(), PosixFile::MODE_CREATE));
  for (int mode : {PosixFile::MODE_READ, PosixFile::MODE_CREATE, PosixFile::MODE_READWRITE, PosixFile::MODE_OVERWRITE}) {
    note("open a directory", a.Open((root + "/sub").c_str(), mode));
  }
  note("mode 6", a.Open(f.c_str(), 6));
  note("create through backslashes", a.Open((root + "\\sub\\\\f").c_str(), PosixFile::MODE_CREATE));
  note("write", a.WriteAt(0, "hello", 5, &written));
  log.push_back("written " + std::to_string(written));
  read(a, 0, 1);  // write only
  note("second create of a held file", b.Open(f.c_str(), PosixFile::MODE_CREATE));
  note("second read of a held file", b.Open(f.c_str(), PosixFile::MODE_READ));
  note("close", a.Close());
  note("close again", a.Close());
  note("read", b.Open(f.c_str(), PosixFile::MODE_READ));
  read(b, 1, 4);
  read(b, 1, 5);
  read(b, 5, 0);
  read(b, -1, 1);
  note("write to a read-only file", b.WriteAt(0, "x", 1, &written));
  note("truncate a read-only file", b.Truncate(1));
  note("size", b.Size(&size));
  log.push_back("size " + std::to_string(size));
  note("readwrite while held", a.Open(f.c_str(), PosixFile::MODE_READWRITE));
  note("close", b.Close());
  note("readwrite", a.Open(f.c_str(), PosixFile::MODE_READWRITE));
  note("write past the end", a.WriteAt(8, "xy", 2, &written));
  read(a, 4, 6);
  note("write across the limit", a.WriteAt(PosixFile::kLimit - 1, "ab", 2, &written));
  log.push_back("written " + std::to_string(written));
  read(a, PosixFile::kLimit, 1);
  note("truncate past the limit", a.Truncate(PosixFile::kLimit + 1));
  note("truncate", a.Truncate(3));
  note("grow", a.Truncate(6));
  read(a, 0, 6);
  note("remove while open", RemoveFileAt(f.c_str()));
  note("write after removal", a.WriteAt(0, "H", 1, &written));
  read(a, 0, 3);
  note("close", a.Close());
  note("read removed", a.Open(f.c_str(), PosixFile::MODE_READ));
  note("remove missing", RemoveFileAt((root + "/sub/none").c_str()));
  note("remove a directory", RemoveFileAt((root + "/sub").c_str()));
  note("create readwrite", a.Open((root + "/sub//g").c_str(), PosixFile::MODE_CREATE_READWRITE));
  note("write", a.WriteAt(0, "abcdef", 6, &written));
  read(a, 2, 3);
  note("close", a.Close());
  note("overwrite keeps the bytes", a.Open((root + "/sub/g").c_str(), PosixFile::MODE_OVERWRITE));
  note("write", a.WriteAt(0, "Z", 1, &written));
  read(a, 0, 1);
  // The bytes the file holds, then bytes that differ in their last one, then past the end:
  // the tree compared at the end holds the outcome.
  note("write the same bytes", a.WriteAt(1, "bcd", 3, &written));
  log.push_back("written " + std::to_string(written));
  note("write partly the same", a.WriteAt(4, "eF", 2, &written));
  note("write past the end again", a.WriteAt(5, "fg", 2, &written));
  note("size", a.Size(&size));
  log.push_back("size " + std::to_string(size));
  note("close", a.Close());
  // Rewriting through a map (on the disk): in place, across the end, after a cut.
  note("rewrite keeps the bytes", a.Open((root + "/sub/g").c_str(), PosixFile::MODE_REWRITE));
  a.MapForWriting();
  read(a, 0, 7);
  note("write in place", a.WriteAt(1, "BC", 2, &written));
  note("write across the end", a.WriteAt(6, "GHI", 3, &written));
  log.push_back("written " + std::to_string(written));
  read(a, 0, 9);
  note("truncate", a.Truncate(4));
  note("write after the cut", a.WriteAt(2, "xyz", 3, &written));
  read(a, 0, 5);
  note("close", a.Close());
  note("create empties", a.Open((root + "/sub/h").c_str(), PosixFile::MODE_CREATE));
  note("write", a.WriteAt(0, "old", 3, &written));
  note("close", a.Close());
  note("create again", a.Open((root + "/sub/h").c_str(), PosixFile::MODE_CREATE));
  note("size", a.Size(&size));
  log.push_back("size " + std::to_string(size));
  note("close", a.Close());
  return log;
}

// The memory file system answers every call exactly as the disk does and ends up holding the
// same files with the same bytes.
TEST(MemoryFileSystemTest, AnswersLikeTheDisk) {
  vdb_test::TempDir dir;
  ASSERT_EQ(0, ::mkdir(dir.File("sub").c_str(), 0755));
  std::vector<std::string> disk = FileCalls(dir.path());
  Files diskFiles;
  ReadDiskTree(dir.path(), "", &diskFiles);

  MemoryFileSystem fs;
  fs.MakeDirectories("/mem/sub");
  std::vector<std::string> memory;
  {
    ScopedFileSystem use(&fs);
    memory = FileCalls("/mem");
  }
  EXPECT_EQ(disk, memory);
  Files memoryFiles;
  for (const std::string& name : fs.ListDirectory("/mem/sub")) fs.GetFile("/mem/sub/" + name, &memoryFiles["/sub/" + name]);
  EXPECT_EQ(diskFiles, memoryFiles);
  EXPECT_EQ(2u, memoryFiles.size());  // g and h; f was removed
}

// Every spelling of a path names one file: a doubled separator or a backslash at any place,
// in the middle of a word of the path or at its edge; a path one unit longer or shorter, or
// ending in a separator, names none.
TEST(MemoryFileSystemTest, EverySpellingOfAPathNamesOneFile) {
  MemoryFileSystem fs;
  const std::string path = "/d/abcdefghijklmnopqrstuvw/f0123456789";
  fs.MakeDirectories("/d/abcdefghijklmnopqrstuvw");
  ASSERT_TRUE(fs.PutFile(path, "bytes"));
  ScopedFileSystem use(&fs);
  auto opens = [](const std::string& spelling) {
    PosixFile file;
    bool opened = file.Open(spelling.c_str(), PosixFile::MODE_READ);
    return opened && file.OpenedSize() == 5 && file.Close();
  };
  EXPECT_TRUE(opens(path));
  for (size_t at = 0; at < path.size(); ++at) {
    if (path[at] == '/') {
      EXPECT_TRUE(opens(path.substr(0, at) + "\\" + path.substr(at + 1))) << at;
      EXPECT_TRUE(opens(path.substr(0, at) + "//" + path.substr(at + 1))) << at;
      EXPECT_TRUE(opens(path.substr(0, at) + "/\\/" + path.substr(at + 1))) << at;
    }
    EXPECT_FALSE(opens(path.substr(0, at))) << at;
    EXPECT_FALSE(opens(path.substr(0, at) + "x" + path.substr(at))) << at;
  }
  EXPECT_FALSE(opens(path + "/"));
  EXPECT_FALSE(opens(path + "x"));
}

// A snapshot gives back the files of its directory as they were, also after they were written,
// emptied, removed or added; files elsewhere are left alone.
// A file kept in memory is read in place as a mapped file is, and a path is asked about and
// removed there, not on the disk.
TEST(MemoryFileSystemTest, ViewsAndPathsStayInMemory) {
  MemoryFileSystem fs;
  fs.MakeDirectories("/v");
  ASSERT_TRUE(fs.PutFile("/v/f", "hello world"));
  ScopedFileSystem use(&fs);
  PosixFile file;
  ASSERT_TRUE(file.Open("/v/f", PosixFile::MODE_READWRITE));
  const char* view = file.View(6, 5);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ("world", std::string(view, 5));
  EXPECT_EQ(nullptr, file.View(8, 4));  // past the end
  uint32_t written = 0;
  ASSERT_TRUE(file.WriteAt(0, "J", 1, &written));
  view = file.View(0, 5);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ("Jello", std::string(view, 5));
  ASSERT_TRUE(file.Close());
  ASSERT_TRUE(file.Open("/v/g", PosixFile::MODE_CREATE));
  EXPECT_EQ(nullptr, file.View(0, 0));  // no read access
  ASSERT_TRUE(file.Close());
  EXPECT_TRUE(PathExists("/v/f"));
  EXPECT_TRUE(PathExists("\\v"));
  EXPECT_FALSE(PathExists("/v/none"));
  // As on the disk, no directory is made where a file is, nor below it: the file stays one.
  fs.MakeDirectories("/v/f");
  fs.MakeDirectories("/v/f/below");
  EXPECT_FALSE(fs.IsDirectory("/v/f"));
  EXPECT_FALSE(fs.IsDirectory("/v/f/below"));
  ASSERT_TRUE(file.Open("/v/f", PosixFile::MODE_READ));
  ASSERT_TRUE(file.Close());
  EXPECT_TRUE(RemoveFileAt("/v/f"));
  EXPECT_FALSE(PathExists("/v/f"));
  std::string bytes;
  EXPECT_FALSE(fs.GetFile("/v/f", &bytes));
}

TEST(MemoryFileSystemTest, RestoreGoesBackToTheSnapshot) {
  MemoryFileSystem fs;
  fs.MakeDirectories("/d");
  ASSERT_TRUE(fs.PutFile("/d/a", "alpha"));
  ASSERT_TRUE(fs.PutFile("/d/b", "beta"));
  ASSERT_TRUE(fs.PutFile("/d/c", "gamma"));
  fs.MakeDirectories("/d/e");
  ASSERT_TRUE(fs.PutFile("/d/e/f", "deep"));
  fs.MakeDirectories("/dx");
  ASSERT_TRUE(fs.PutFile("/dx/a", "outside"));
  std::shared_ptr<const MemoryFileSystem::Snapshot> saved = fs.Save("\\d\\");
  {
    ScopedFileSystem use(&fs);
    PosixFile file;
    uint32_t written = 0;
    ASSERT_TRUE(file.Open("/d/a", PosixFile::MODE_READWRITE));
    ASSERT_TRUE(file.WriteAt(0, "A", 1, &written));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open("/d/b", PosixFile::MODE_CREATE));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(RemoveFileAt("/d/c"));
    ASSERT_TRUE(RemoveFileAt("/d/e/f"));
    ASSERT_TRUE(file.Open("/d/new", PosixFile::MODE_CREATE));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open("/d/zz", PosixFile::MODE_CREATE));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open("/dx/a", PosixFile::MODE_CREATE));
    ASSERT_TRUE(file.Close());
  }
  std::string bytes;
  ASSERT_TRUE(fs.GetFile("/d/a", &bytes));
  EXPECT_EQ("Alpha", bytes);
  fs.Restore(*saved);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), fs.ListDirectory("/d"));
  for (auto expected : {std::make_pair("/d/a", "alpha"), std::make_pair("/d/b", "beta"), std::make_pair("/d/c", "gamma"),
                        std::make_pair("/d/e/f", "deep"), std::make_pair("/dx/a", "")}) {
    ASSERT_TRUE(fs.GetFile(expected.first, &bytes)) << expected.first;
    EXPECT_EQ(expected.second, bytes) << expected.first;
  }
  // Again, after changes through the file layer as well as from outside.
  ASSERT_TRUE(fs.PutFile("/d/b", "changed"));
  {
    ScopedFileSystem use(&fs);
    PosixFile file;
    uint32_t written = 0;
    ASSERT_TRUE(file.Open("/d/a", PosixFile::MODE_CREATE));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(RemoveFileAt("/d/c"));
    // Written over with what it holds, then changed through a second handle; cut short.
    ASSERT_TRUE(file.Open("/d/e/f", PosixFile::MODE_READWRITE));
    ASSERT_TRUE(file.WriteAt(0, "deep", 4, &written));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open("/d/e/f", PosixFile::MODE_OVERWRITE));
    ASSERT_TRUE(file.WriteAt(1, "EE", 2, &written));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open("/dx/a", PosixFile::MODE_READWRITE));
    ASSERT_TRUE(file.WriteAt(0, "x", 1, &written));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(fs.PutFile("/d/g", "grows"));
    ASSERT_TRUE(file.Open("/d/g", PosixFile::MODE_READWRITE));
    ASSERT_TRUE(file.Truncate(2));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open("/d/q", PosixFile::MODE_CREATE));
  }
  ASSERT_TRUE(fs.GetFile("/d/e/f", &bytes));
  EXPECT_EQ("dEEp", bytes);
  fs.Restore(*saved);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), fs.ListDirectory("/d"));
  ASSERT_TRUE(fs.GetFile("/dx/a", &bytes));
  EXPECT_EQ("x", bytes);  // outside the snapshot's directory: as it was left
  for (auto expected : {std::make_pair("/d/a", "alpha"), std::make_pair("/d/b", "beta"), std::make_pair("/d/c", "gamma"),
                        std::make_pair("/d/e/f", "deep")}) {
    ASSERT_TRUE(fs.GetFile(expected.first, &bytes)) << expected.first;
    EXPECT_EQ(expected.second, bytes) << expected.first;
  }
}

// A handle may outlive the file system that opened it: it still reads and writes its file, and
// a write no longer marks the file as changed for a file system that is gone.
TEST(MemoryFileSystemTest, AHandleOutlivesItsFileSystem) {
  PosixFile file;
  {
    auto fs = std::make_unique<MemoryFileSystem>();
    fs->MakeDirectories("/d");
    ASSERT_TRUE(fs->PutFile("/d/a", "alpha"));
    std::shared_ptr<const MemoryFileSystem::Snapshot> saved = fs->Save("/d");
    fs->Restore(*saved);
    ScopedFileSystem use(fs.get());
    ASSERT_TRUE(file.Open("/d/a", PosixFile::MODE_READWRITE));
  }
  uint32_t written = 0;
  ASSERT_TRUE(file.WriteAt(0, "A", 1, &written));
  char bytes[5];
  ASSERT_TRUE(file.ReadAt(0, bytes, 5));
  EXPECT_EQ("Alpha", std::string(bytes, 5));
  EXPECT_TRUE(file.Close());
}

}  // namespace
}  // namespace vdb

// `vexodb create` where files can hold only a few bytes, as on a disk that fills up while the
// database is made: the create fails and leaves the directory as it found it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <set>
#include <string>

#include "tool_runner.h"

namespace vexodb_test {
namespace {

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Runs the tool with files limited to limit bytes (a larger write fails, as on a full disk).
ToolResult RunWithFileLimit(const std::vector<std::string>& args, rlim_t limit) {
  struct rlimit old;
  ::getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = limit;
  void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &small);
  ToolResult r = RunTool(args);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  return r;
}

// 1024 bytes: the library's Create fails at the data file header, after it made every index
// file. 2070 bytes: Create succeeds and the Close after it fails at the first count list.
TEST(CreateFailureTest, FailedCreateLeavesTheDirectoryAsItFoundIt) {
  for (rlim_t limit : {rlim_t(1024), rlim_t(2070)}) {
    SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes");
    TempDir dir;
    const std::string db = dir.Sub("db");
    WriteAll(db + "/notes.txt", "the host's own file");
    WriteAll(db + "/CT41.IDX", "there before");
    const std::set<std::string> before = Names(db);

    ToolResult r = RunWithFileLimit({"create", db}, limit);
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_EQ(1u, r.ErrLines().size()) << r.err;
    EXPECT_EQ(before, Names(db)) << r.err;
    EXPECT_EQ("the host's own file", ReadAll(db + "/notes.txt"));

    // Nothing is left in the way of a create that has room.
    EXPECT_EQ(0, RunTool({"create", db}).status);
    EXPECT_EQ(0, RunTool({"stats", db}).status);
  }
}

}  // namespace
}  // namespace vexodb_test

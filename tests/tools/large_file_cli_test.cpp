// The tool on a database whose data files have grown past 2 GiB (sparse: they take no space).
// The tool sees such a file as there, on 32-bit builds too, and says so in one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tool_runner.h"

namespace {

using vexodb_test::RunTool;
using vexodb_test::TempDir;
using vexodb_test::ToolResult;

TEST(ToolLargeFileTest, DataFilesPastTwoGibibytesAreADatabaseThatDoesNotOpen) {
  TempDir dir;
  const std::string db = dir.Sub("db");
  ASSERT_EQ(0, RunTool({"create", db}).status);
  for (const char* name : {"/VECDB.DAT", "/VETRKDB.DAT"}) ASSERT_EQ(0, ::truncate((db + name).c_str(), 0x80001000LL));

  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"create", db}, "already holds a database"},
      {{"list", db}, "cannot open the database, VDB_ERR_OPEN (-2)"},
      {{"stats", db}, "cannot open the database, VDB_ERR_OPEN (-2)"},
  };
  for (const Case& c : cases) {
    ToolResult r = RunTool(c.args);
    EXPECT_EQ(1, r.status) << c.args[0] << ": " << r.err;
    ASSERT_EQ(1u, r.ErrLines().size()) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.text)) << r.err;
  }
}

}  // namespace

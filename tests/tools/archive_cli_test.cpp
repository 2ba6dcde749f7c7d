// Importing dump archives: every compressed form, archives made by tar as well as by
// 'generate', the revision rule for updates, and bad members and damaged archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "disc_json.h"
#include "tool_runner.h"
#include "utf.h"
#include "xmcd_fixture.h"

namespace vexodb_test {
namespace {

namespace fs = std::filesystem;

class ArchiveTest : public testing::Test {
 protected:
  std::string EmptyDb(const std::string& name) {
    std::string db = dir_.Sub(name);
    EXPECT_EQ(0, RunTool({"create", db}).status);
    return db;
  }

  // Discs as JSON lines with their tracks, in hash order, without the ids the database chose.
  std::vector<std::string> Discs(const std::string& db) {
    ToolResult r = RunTool({"list", db, "--by", "hash", "--json", "--tracks"});
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      vexodb_cli::DiscData d;
      std::string error;
      EXPECT_TRUE(vexodb_cli::DiscFromJson(line, &d, &error)) << error;
      d.id = 0;
      for (auto& t : d.tracks) t.id = t.cdId = 0;
      lines.push_back(vexodb_cli::DiscToJson(d, true));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  void ExpectHealthy(const std::string& db) {
    ToolResult r = RunTool({"check", db});
    EXPECT_EQ("ok\n", r.out) << db;
  }

  // tar FLAGS ARCHIVE -C folder . ; true when tar ran and succeeded.
  bool Tar(const std::string& flags, const std::string& archive, const std::string& folder) {
    std::string command = "tar " + flags + " '" + archive + "' -C '" + folder + "' . 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }

  TempDir dir_;
};

TEST_F(ArchiveTest, EveryArchiveFormImportsTheSameDiscsAsTheFolder) {
  const std::string folder = dir_.path() + "/folder";
  ASSERT_EQ(0, RunTool({"generate", folder, "40", "--seed", "7"}).status);
  const std::string reference = EmptyDb("reference");
  ASSERT_EQ(0, RunTool({"import", reference, folder}).status);
  const std::vector<std::string> expected = Discs(reference);
  ASSERT_EQ(40u, expected.size());

  std::vector<std::string> archives;
  // Written by this tool...
  for (const char* suffix : {".tar", ".tar.gz", ".tar.bz2", ".tar.xz", ".zip"}) {
    const std::string a = dir_.path() + "/generated" + suffix;
    ASSERT_EQ(0, RunTool({"generate", a, "40", "--seed", "7"}).status) << a;
    archives.push_back(a);
  }
  // ... and by tar, which puts "./" before every name and adds folder entries.
  for (const auto& form : std::vector<std::pair<std::string, std::string>>{{"-czf", ".tar.gz"}, {"-cjf", ".tar.bz2"}, {"-cJf", ".tar.xz"}}) {
    const std::string a = dir_.path() + "/tar" + form.second;
    ASSERT_TRUE(Tar(form.first, a, folder)) << a;
    archives.push_back(a);
  }
  int n = 0;
  for (const std::string& a : archives) {
    const std::string db = EmptyDb("db" + std::to_string(n++));
    ToolResult r = RunTool({"import", db, a});
    EXPECT_EQ(0, r.status) << a << ": " << r.err;
    EXPECT_NE(std::string::npos, r.out.find("imported 40 discs")) << a << ": " << r.out;
    EXPECT_EQ(expected, Discs(db)) << a;
    ExpectHealthy(db);
  }
}

TEST_F(ArchiveTest, AGeneratedDumpNamesEveryDiscOnceSoNoneIsTakenForAnUpdate) {
  // Made-up discs of one or two tracks have few possible ids: 2,000 of them collide often.
  const std::string archive = dir_.path() + "/dump.tar";
  ASSERT_EQ(0, RunTool({"generate", archive, "2000", "--seed", "3"}).status);
  ASSERT_EQ(0, std::system(("tar -tf '" + archive + "' | sort | uniq -d > '" + dir_.path() + "/twice'").c_str()));
  EXPECT_EQ("", ReadAll(dir_.path() + "/twice"));
  const std::string db = EmptyDb("db");
  ToolResult r = RunTool({"import", db, archive});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("imported 2000 discs")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("not newer")) << r.out;
  EXPECT_EQ("", r.err);  // every DISCID agrees with its table of contents
}

TEST_F(ArchiveTest, AHigherRevisionReplacesTheStoredDiscAndALowerOneIsPassedOver) {
  const std::vector<int> starts = {150, 20000, 41000};
  uint32_t id = 0;
  const std::string first = dir_.Sub("first/rock"), second = dir_.Sub("second/rock");
  WriteAll(first + "/a", Xmcd("Original", 1, starts, 700, &id));
  WriteAll(first + "/b", Xmcd("Other", 3, {150, 9000}, 300));
  WriteAll(dir_.Sub("first/jazz") + "/a", Xmcd("Same Id Elsewhere", 0, starts, 700));
  WriteAll(second + "/a", Xmcd("Corrected", 2, starts, 700));
  WriteAll(second + "/b", Xmcd("Stale", 2, {150, 9000}, 300));
  ASSERT_TRUE(Tar("-czf", dir_.path() + "/first.tar.gz", dir_.path() + "/first"));
  ASSERT_TRUE(Tar("-czf", dir_.path() + "/second.tar.gz", dir_.path() + "/second"));

  const std::string db = EmptyDb("db");
  ASSERT_EQ(0, RunTool({"import", db, dir_.path() + "/first.tar.gz"}).status);
  ToolResult r = RunTool({"import", db, dir_.path() + "/second.tar.gz"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("imported 1 discs")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("1 updates")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("1 not newer")) << r.out;

  r = RunTool({"find", db, "--hash", Hex8(id), "--json"});
  ASSERT_EQ(0, r.status) << r.err;
  // The rock disc was replaced, the jazz disc with the same id is another disc and stays.
  EXPECT_NE(std::string::npos, r.out.find("\"title\":\"Corrected\"")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\"title\":\"Same Id Elsewhere\"")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("Original")) << r.out;
  EXPECT_EQ(0, RunTool({"find", db, "--title", "Other"}).status);
  EXPECT_NE(0, RunTool({"find", db, "--title", "Stale"}).status);
  ExpectHealthy(db);

  // The export hands the revision on, so that a dump made from it updates the same way.
  const std::string out = dir_.path() + "/exported";
  ASSERT_EQ(0, RunTool({"export", db, "--xmcd", out}).status);
  EXPECT_NE(std::string::npos, ReadAll(out + "/rock/" + Hex8(id)).find("\n# Revision: 2\n"));
  EXPECT_NE(std::string::npos, ReadAll(out + "/jazz/" + Hex8(id)).find("\n# Revision: 0\n"));

  // --keep-duplicates adds every member and deletes nothing.
  r = RunTool({"import", db, dir_.path() + "/first.tar.gz", "--keep-duplicates"});
  EXPECT_NE(std::string::npos, r.out.find("imported 3 discs")) << r.out;
  EXPECT_EQ(0, RunTool({"find", db, "--title", "Original"}).status);
  ExpectHealthy(db);
}

TEST_F(ArchiveTest, BadMembersAreSkippedAndADamagedArchiveKeepsWhatCameBefore) {
  const std::string rock = dir_.Sub("dump/rock");
  WriteAll(rock + "/good", Xmcd("Good", 0, {150, 20000}, 600));
  WriteAll(rock + "/binary", std::string("# xmcd\nDISCID=0\0garbage\n", 25));
  WriteAll(rock + "/huge", "# xmcd\n" + std::string(2 << 20, '#'));
  WriteAll(rock + "/not-xmcd", "hello\n");
  const std::string archive = dir_.path() + "/dump.tar.gz";
  ASSERT_TRUE(Tar("-czf", archive, dir_.path() + "/dump"));

  const std::string db = EmptyDb("db");
  ToolResult r = RunTool({"import", db, archive});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("imported 1 discs")) << r.out;
  for (const char* member : {"rock/binary:", "rock/huge:", "rock/not-xmcd:"}) {
    EXPECT_NE(std::string::npos, r.err.find("skipped " + archive + ":./" + member)) << member << "\n" << r.err;
  }
  ExpectHealthy(db);

  // Cut short: the members before the damage are imported, the rest is reported.
  const std::string folder = dir_.path() + "/many";
  ASSERT_EQ(0, RunTool({"generate", folder, "300"}).status);
  const std::string whole = dir_.path() + "/many.tar.gz", cut = dir_.path() + "/cut.tar.gz";
  ASSERT_TRUE(Tar("-czf", whole, folder));
  const std::string bytes = ReadAll(whole);
  WriteAll(cut, bytes.substr(0, bytes.size() / 2));
  const std::string db2 = EmptyDb("db2");
  r = RunTool({"import", db2, cut});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("damaged archive")) << r.err;
  EXPECT_EQ(std::string::npos, r.out.find("imported 0 discs")) << r.out;
  ExpectHealthy(db2);

  // Not an archive at all, and archives mixed with folders.
  WriteAll(dir_.path() + "/fake.tar.bz2", "plain text, not bzip2");
  r = RunTool({"import", db2, dir_.path() + "/fake.tar.bz2"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("fake.tar.bz2")) << r.err;
  EXPECT_EQ(2, RunTool({"import", db2, whole, folder}).status);
}

}  // namespace
}  // namespace vexodb_test

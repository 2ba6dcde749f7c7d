// The README's examples, run as written: the vexodb session's commands in a fresh folder
// holding the example collection, compared line by line with what the README shows ("..."
// stands for lines left out, timings are not compared), its JSON line against a real one, and
// the example host's output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tool_runner.h"

namespace vexodb_test {
namespace {

namespace fs = std::filesystem;

const std::string kReadme = std::string(VEXODB_EXAMPLES) + "/../../README.md";

// The lines of the first fenced block after the heading.
std::vector<std::string> BlockAfter(const std::string& heading) {
  std::istringstream in(ReadAll(kReadme));
  std::vector<std::string> lines;
  bool seen = false, inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!seen) {
      seen = line == heading;
    } else if (line.rfind("```", 0) == 0) {
      if (inside) break;
      inside = true;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The built tool's command words quoted for the shell, the emulator's first (when the tool is
// built for another machine) and, with tool false, those alone.
std::string Quoted(bool tool) {
  std::vector<std::string> words = ToolCommand();
  if (!tool) words.pop_back();
  std::string quoted;
  for (const std::string& w : words) quoted += "'" + w + "' ";
  return quoted;
}

// The folder that puts the built vexodb first on the path: its own, or under an emulator one
// in dir with a 'vexodb' script that runs it there.
std::string ToolFolder(const std::string& dir) {
  if (ToolCommand().size() == 1) return fs::path(VEXODB_TOOL).parent_path().string();
  const std::string bin = dir + "/.bin";
  fs::create_directories(bin);
  WriteAll(bin + "/vexodb", "#!/bin/sh\nexec " + Quoted(true) + "\"$@\"\n");
  fs::permissions(bin + "/vexodb", fs::perms::owner_all);
  return bin;
}

// Output and error of a shell command run in dir, with the built vexodb first on the path.
std::vector<std::string> Shell(const std::string& dir, const std::string& command) {
  const std::string script = dir + "/.command", out = dir + "/.out";
  WriteAll(script, command + "\n");
  const std::string tools = ToolFolder(dir);
  const std::string line = "cd '" + dir + "' && PATH='" + tools + "':\"$PATH\" bash .command > .out 2>&1";
  EXPECT_NE(-1, std::system(line.c_str()));
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(out));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string WithoutTimes(const std::string& line) {
  return std::regex_replace(line, std::regex(" in [0-9]+\\.[0-9]+ s "), " in T s ");
}

// Whether the lines match the expected ones, where a line "..." stands for any lines.
bool Matches(const std::vector<std::string>& expected, size_t e, const std::vector<std::string>& actual, size_t a) {
  if (e == expected.size()) return a == actual.size();
  if (expected[e] == "...") {
    for (size_t skip = a; skip <= actual.size(); ++skip) {
      if (Matches(expected, e + 1, actual, skip)) return true;
    }
    return false;
  }
  return a < actual.size() && WithoutTimes(expected[e]) == WithoutTimes(actual[a]) &&
         Matches(expected, e + 1, actual, a + 1);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST(Readme, SessionPrintsWhatTheReadmeShows) {
  std::vector<std::string> block = BlockAfter("### A session");
  ASSERT_FALSE(block.empty());
  TempDir dir;
  fs::create_directory_symlink(fs::path(VEXODB_EXAMPLES).parent_path(), dir.path() + "/examples");
  int commands = 0;
  for (size_t i = 0; i < block.size();) {
    ASSERT_EQ(0u, block[i].rfind("$ ", 0)) << block[i];
    const std::string command = block[i].substr(2);
    std::vector<std::string> expected;
    for (++i; i < block.size() && block[i].rfind("$ ", 0) != 0; ++i) expected.push_back(block[i]);
    std::vector<std::string> actual = Shell(dir.path(), command);
    EXPECT_TRUE(Matches(expected, 0, actual, 0)) << "$ " << command << "\nthe README shows:\n"
                                                 << Joined(expected) << "vexodb printed:\n" << Joined(actual);
    ++commands;
  }
  EXPECT_GT(commands, 5);
}

TEST(Readme, JsonLineIsOneTheToolWrites) {
  // The README's line, wrapped for reading and cut short with "...".
  std::vector<std::string> block = BlockAfter("### JSON lines");
  ASSERT_FALSE(block.empty());
  std::string shown;
  for (size_t i = 0; i < block.size(); ++i) shown += i == 0 ? block[i] : block[i].substr(1);
  const size_t cut = shown.find(", ...]}");
  ASSERT_NE(std::string::npos, cut) << shown;
  const std::string head = shown.substr(0, cut);

  TempDir dir;
  fs::create_directory_symlink(fs::path(VEXODB_EXAMPLES).parent_path(), dir.path() + "/examples");
  std::vector<std::string> lines = Shell(dir.path(), "vexodb create cds && vexodb import cds examples/data "
                                                     "> /dev/null 2>&1; vexodb export cds");
  const std::string id = head.substr(0, head.find(','));
  bool found = false;
  for (const std::string& line : lines) {
    if (line.rfind(id + ",", 0) != 0) continue;
    found = true;
    EXPECT_EQ(head, line.substr(0, head.size()));
    EXPECT_EQ("]}", line.substr(line.size() - 2));
  }
  EXPECT_TRUE(found) << id << " in\n" << Joined(lines);
}

TEST(Readme, ExampleHostPrintsWhatTheReadmeShows) {
  // The README shows the output trimmed: its lines must come in that order, others between.
  std::vector<std::string> shown;
  for (const std::string& line : BlockAfter("## Example host")) {
    if (line != "...") shown.push_back(line);
  }
  ASSERT_GT(shown.size(), 10u);
  // The example host is built beside the library, which is where the tool's build looks too.
  const fs::path host = fs::path(VEXODB_TOOL).parent_path().parent_path() / "demo_host";
  ASSERT_TRUE(fs::exists(host)) << host;
  TempDir dir;
  std::vector<std::string> actual = Shell(dir.path(), Quoted(false) + "'" + host.string() + "'");
  size_t next = 0;
  for (const std::string& line : actual) {
    if (next < shown.size() && line == shown[next]) ++next;
  }
  EXPECT_EQ(shown.size(), next) << "first line not printed in order: " << (next < shown.size() ? shown[next] : "")
                                << "\nthe example host printed:\n" << Joined(actual);
}

}  // namespace
}  // namespace vexodb_test

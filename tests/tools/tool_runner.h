// Runs the built vexodb binary as a child process, the way a user or a script does, on
// temporary directories of its own.
#ifndef VEXODB_TESTS_TOOLS_TOOL_RUNNER_H
#define VEXODB_TESTS_TOOLS_TOOL_RUNNER_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef VEXODB_TOOL_EMULATOR
#define VEXODB_TOOL_EMULATOR ""
#endif

namespace vexodb_test {

struct ToolResult {
  int status = -1;  // exit status; 128 + signal when the tool was killed by one
  std::string out;
  std::string err;

  // Lines of standard error (a failing command must say why in exactly one).
  std::vector<std::string> ErrLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A fresh directory under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexodb-cli-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (::mkdtemp(buffer.data()) == nullptr) std::abort();
    path_ = buffer.data();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A subdirectory, made on first use.
  std::string Sub(const std::string& name) const {
    std::string p = path_ + "/" + name;
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  std::string path_;
};

// The words that start the built tool: a tool built for another machine runs under the
// emulator that runs the tests.
inline std::vector<std::string> ToolCommand() {
  std::vector<std::string> words;
  std::istringstream emulator(VEXODB_TOOL_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  words.push_back(VEXODB_TOOL);
  return words;
}

// In a forked child: replaces it with the tool run with args (status 127 when that fails).
[[noreturn]] inline void ExecTool(const std::vector<std::string>& args) {
  std::vector<std::string> words = ToolCommand();
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : words) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// Runs the tool with args, feeding input on standard input; inChild, when given, runs in the
// child just before the tool starts (to limit it or change its user).
inline ToolResult RunTool(const std::vector<std::string>& args, const std::string& input = std::string(),
                          void (*inChild)() = nullptr) {
  TempDir io;
  const std::string in = io.path() + "/in", out = io.path() + "/out", err = io.path() + "/err";
  WriteAll(in, input);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fin = ::open(in.c_str(), O_RDONLY);
    int fout = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int ferr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fin < 0 || fout < 0 || ferr < 0) ::_exit(127);
    ::dup2(fin, 0);
    ::dup2(fout, 1);
    ::dup2(ferr, 2);
    if (inChild != nullptr) inChild();
    ExecTool(args);
  }
  ToolResult r;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  return r;
}

}  // namespace vexodb_test

#endif

// The command line: a small option parser shared by the subcommands, the table of commands,
// and the helpers that turn arguments into values with one-line errors.
#ifndef VEXODB_TOOL_CLI_H
#define VEXODB_TOOL_CLI_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexodb_cli {

struct OptionDef {
  const char* name;   // without the leading "--"
  bool takesValue;
};

// Options and positional arguments of one subcommand. "--name value", "--name=value", and
// "--" to end the options are understood; -h and --help are always accepted, and so are -q and
// --quiet, which turn the progress bar off.
class Args {
 public:
  Args(const std::string& command, const std::vector<std::string>& argv, const std::vector<OptionDef>& options);

  bool help() const { return help_; }
  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  std::string Value(const std::string& name, const std::string& fallback = std::string()) const;
  const std::vector<std::string>& positional() const { return positional_; }

  // Throws a usage error unless there are between min and max positional arguments.
  void ExpectPositional(size_t min, size_t max, const char* what) const;

 private:
  std::string command_;
  bool help_ = false;
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

// A usage error for command ("vexodb list: ..."; exit status 2).
[[noreturn]] void UsageError(const std::string& command, const std::string& message);

// A disc id: a decimal number above 0.
int ParseId(const std::string& command, const std::string& text);
// A hash key: 1 to 8 hexadecimal digits, "0x" allowed.
uint32_t ParseHashKey(const std::string& command, const std::string& text);
// A decimal number from lo to hi.
long long ParseNumber(const std::string& command, const std::string& what, const std::string& text, long long lo, long long hi);
// UTF-8 argument text; invalid UTF-8 is an error naming the argument.
std::u16string ParseText(const std::string& command, const std::string& what, const std::string& text);

struct Command {
  const char* name;
  const char* summary;   // one line for the overview; null hides the command
  const char* help;      // the full --help text
  int (*run)(const std::vector<std::string>& argv);
};

const std::vector<Command>& Commands();

// Parses a subcommand's arguments; when they ask for help, prints it and returns null.
std::unique_ptr<Args> ParseArgs(const char* command, const std::vector<std::string>& argv,
                                const std::vector<OptionDef>& options);

// Subcommands, each taking the arguments behind its name.
int RunCreate(const std::vector<std::string>& argv);
int RunStats(const std::vector<std::string>& argv);
int RunImport(const std::vector<std::string>& argv);
int RunAdd(const std::vector<std::string>& argv);
int RunExport(const std::vector<std::string>& argv);
int RunList(const std::vector<std::string>& argv);
int RunFind(const std::vector<std::string>& argv);
int RunShow(const std::vector<std::string>& argv);
int RunLookup(const std::vector<std::string>& argv);
int RunDelete(const std::vector<std::string>& argv);
int RunSort(const std::vector<std::string>& argv);
int RunSave(const std::vector<std::string>& argv);
int RunRepair(const std::vector<std::string>& argv);
int RunCheck(const std::vector<std::string>& argv);
int RunGenerate(const std::vector<std::string>& argv);
int RunServe(const std::vector<std::string>& argv);
int RunServeLoad(const std::vector<std::string>& argv);

}  // namespace vexodb_cli

#endif

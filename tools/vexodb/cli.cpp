/*
 * Turns a subcommand's argument strings into options, positional arguments and checked values.
 * ParseArgs builds an Args, whose constructor does the whole parse in one pass, and the other
 * Parse functions then convert single strings. They take the command name just for the error text.
 * Mistakes leave through UsageError as a CommandError with status 2, so callers carry no error
 * checks of their own.
 */
#include "cli.h"

#include <cstdio>

#include "progress.h"
#include "session.h"
#include "utf.h"

namespace vexodb_cli {

void UsageError(const std::string& command, const std::string& message) {
  throw CommandError(message + " (see 'vexodb " + command + " --help')", 2);
}

Args::Args(const std::string& command, const std::vector<std::string>& argv, const std::vector<OptionDef>& options)
    : command_(command) {
  bool optionsEnded = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // An empty string and a lone "-" are positional too, not options.
    if (optionsEnded || a.size() < 2 || a[0] != '-' || a == "-") {
      positional_.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      help_ = true;
      continue;
    }
    if (a == "-q" || a == "--quiet") {
      ProgressBar::SetQuiet(true);
      continue;
    }
    if (a[1] != '-') UsageError(command, "unknown option '" + a + "'");
    std::string name = a.substr(2);
    std::string value;
    bool inlineValue = false;
    // The first '=' splits, so a value may hold more of them: "--a=b=c" gives the name "a" and the
    // value "b=c".
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    const OptionDef* option = nullptr;
    for (const OptionDef& o : options) {
      if (name == o.name) option = &o;
    }
    if (option == nullptr) UsageError(command, "unknown option '--" + name + "'");
    if (option->takesValue && !inlineValue) {
      if (i + 1 >= argv.size()) UsageError(command, "option '--" + name + "' needs a value");
      // The next argument is taken as it stands, even when it starts with "-"; ++i keeps the loop
      // from parsing it again as an option.
      value = argv[++i];
    } else if (!option->takesValue && inlineValue) {
      UsageError(command, "option '--" + name + "' takes no value");
    }
    // A repeated option overwrites the earlier value. One without a value stores an empty string,
    // which is enough for Has().
    values_[name] = value;
  }
}

std::string Args::Value(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

void Args::ExpectPositional(size_t min, size_t max, const char* what) const {
  if (positional_.size() < min) UsageError(command_, std::string("missing ") + what);
  if (positional_.size() > max) UsageError(command_, "unexpected argument '" + positional_[max] + "'");
}

long long ParseNumber(const std::string& command, const std::string& what, const std::string& text, long long lo, long long hi) {
  long long v = 0;
  bool ok = !text.empty() && text.size() <= 18;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    else v = v * 10 + (c - '0');
  }
  if (!ok || v < lo || v > hi) {
    UsageError(command, what + " '" + text + "' is not a number from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  return v;
}

int ParseId(const std::string& command, const std::string& text) {
  return static_cast<int>(ParseNumber(command, "id", text, 1, 0x7FFFFFFF));
}

uint32_t ParseHashKey(const std::string& command, const std::string& text) {
  std::string digits = text;
  // The prefix goes only when something follows it, so "0x" alone keeps its 'x' and is refused
  // below.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  bool ok = !digits.empty() && digits.size() <= 8;
  uint32_t key = 0;
  for (char c : digits) {
    // Each digit moves the earlier ones up four bits: "1A" gives 0x1, then 0x10 | 0xA = 0x1A.
    key <<= 4;
    if (c >= '0' && c <= '9') key |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') key |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') key |= static_cast<uint32_t>(c - 'A' + 10);
    else ok = false;
  }
  if (!ok) UsageError(command, "hash key '" + text + "' is not 1 to 8 hexadecimal digits");
  return key;
}

std::u16string ParseText(const std::string& command, const std::string& what, const std::string& text) {
  std::u16string out;
  size_t bad = 0;
  if (!Utf8ToUtf16(text, &out, &bad)) {
    UsageError(command, what + " is not valid UTF-8 (byte " + std::to_string(bad + 1) + ")");
  }
  return out;
}

std::unique_ptr<Args> ParseArgs(const char* command, const std::vector<std::string>& argv,
                                const std::vector<OptionDef>& options) {
  std::unique_ptr<Args> args(new Args(command, argv, options));
  // Returns before the caller checks the positional count, so --help works without the required
  // arguments. Callers take null as "done" and return 0.
  if (!args->help()) return args;
  for (const Command& c : Commands()) {
    if (std::string(c.name) == command) std::fputs(c.help, stdout);
  }
  return nullptr;
}

}  // namespace vexodb_cli

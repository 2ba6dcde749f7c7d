// vexodb: the command-line tool for VexoDb databases. Every change goes through the library
// like any other host's; only 'check' reads the files itself.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli.h"
#include "session.h"

namespace {

void PrintOverview(FILE* out) {
  std::fprintf(out,
               "usage: vexodb COMMAND DIR [ARGS...]\n"
               "\n"
               "Keeps audio-CD metadata in a VexoDb database directory.\n"
               "\n"
               "commands:\n");
  for (const auto& c : vexodb_cli::Commands()) {
    // A command without a summary is left out of the list, but it can still be run and 'help'
    // still finds it by name.
    if (c.summary != nullptr) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
  }
  std::fprintf(out,
               "\n"
               "'vexodb COMMAND --help' describes one command. Texts are UTF-8 on input and output.\n"
               "Exit status: 0 success, 1 failure (or nothing found, or problems found), 2 wrong use.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    // Missing arguments are wrong use, so the text goes to standard error with status 2; help that
    // was asked for goes to standard output with status 0.
    PrintOverview(stderr);
    return 2;
  }
  const std::string name = args[0];
  if (name == "-h" || name == "--help" || name == "help") {
    // A name that matches no command falls through to the general overview.
    if (name == "help" && args.size() > 1) {
      for (const auto& c : vexodb_cli::Commands()) {
        if (args[1] == c.name) {
          std::fputs(c.help, stdout);
          return 0;
        }
      }
    }
    PrintOverview(stdout);
    return 0;
  }
  if (name == "--version") {
    std::printf("vexodb 1.0 (library interface %u)\n", static_cast<unsigned>(GetInterfaceVersion()));
    return 0;
  }
  for (const auto& c : vexodb_cli::Commands()) {
    if (name != c.name) continue;
    // The command gets only what follows its own name.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
      return c.run(rest);
    } catch (const vexodb_cli::CommandError& e) {
      // Standard output may be buffered; flushing it first keeps results already printed ahead of
      // the error message when both go to the same place.
      std::fflush(stdout);
      std::fprintf(stderr, "vexodb %s: %s\n", c.name, e.what());
      return e.status();
    } catch (const std::bad_alloc&) {
      std::fflush(stdout);
      std::fprintf(stderr, "vexodb %s: out of memory\n", c.name);
      return 1;
    } catch (const std::exception& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "vexodb %s: %s\n", c.name, e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "vexodb: unknown command '%s' (see 'vexodb --help')\n", name.c_str());
  return 2;
}

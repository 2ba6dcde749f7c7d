// The benchmark's workload: which operations exist, the options that select them, and the run
// of one engine over them (in a child process of its own, reporting through a pipe).
#ifndef VEXODB_BENCH_WORKLOAD_H
#define VEXODB_BENCH_WORKLOAD_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vexodb_bench {

struct OperationInfo {
  const char* name;
  const char* vexodb;   // what VexoDb does
  const char* sqlite;   // what SQLite does
  const char* sharedWith;  // a SQLite-only variant compared with this VexoDb operation, or null
};

// In the order they run.
const std::vector<OperationInfo>& Operations();
const OperationInfo* FindOperation(const std::string& name);

struct Options {
  int discs = 20000;
  uint64_t seed = 1;
  std::set<std::string> only;  // empty: all
  std::set<std::string> skip;  // operations, or "engine:operation" for one engine alone
  std::string engine;          // in a child: the engine it runs
  std::vector<std::string> engines = {"vexodb", "sqlite"};
  std::string workDirectory;  // empty: a fresh one under $TMPDIR or /tmp
  bool keep = false;          // keep the databases after the run
  int lookups = 10000;
  int missing = 1000;
  int rangeRounds = 40;

  bool Selected(const std::string& op) const {
    return (only.empty() || only.count(op) != 0) && skip.count(op) == 0 && skip.count(engine + ":" + op) == 0;
  }
};

// Runs every selected operation on the named engine in directory and writes result lines to
// fd. Returns the process exit code.
int RunEngine(const Options& options, const std::string& engine, const std::string& directory, int fd);

}  // namespace vexodb_bench

#endif

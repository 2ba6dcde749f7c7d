// vexodb_bench: one workload on VexoDb and on SQLite, each engine in a child process of its
// own (this program run again with --child), so that peak memory and timings are not mixed.
// Prints one table: throughput per operation, the ratio VexoDb/SQLite, size on disk and peak
// resident memory.
//
//   vexodb_bench [--discs N] [--seed S] [--only OPS] [--skip OPS] [--engines LIST]
//                [--dir DIRECTORY] [--keep] [--lookups N] [--chart FILE.svg]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "workload.h"

namespace vexodb_bench {
namespace {

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: vexodb_bench [options]\n"
               "  --discs N        discs in the collection (default 20000)\n"
               "  --seed S         seed of the collection and the queries (default 1)\n"
               "  --only OPS       run only these operations (comma-separated)\n"
               "  --skip OPS       leave these operations out; ENGINE:OP leaves OP out for that engine\n"
               "                   alone (sqlite:ordinal,sqlite:findkey,sqlite:delete skip the SQLite forms\n"
               "                   whose every step costs time in proportion to the table)\n"
               "  --engines LIST   vexodb,sqlite (default both)\n"
               "  --lookups N      random reads, title and hash lookups (default 10000; missing titles N/10)\n"
               "  --dir DIRECTORY  work directory (default: a fresh one under $TMPDIR or /tmp); the\n"
               "                   engines' folders in it are emptied first\n"
               "  --keep           keep the databases\n"
               "  --chart FILE     also draw the ratios as a bar chart (SVG, with gnuplot)\n"
               "operations, in the order they run:\n");
  for (const OperationInfo& op : Operations()) {
    std::fprintf(out, "  %-15s VexoDb: %s\n  %-15s SQLite: %s\n", op.name, op.vexodb, "", op.sqlite);
  }
  std::fprintf(out,
               "Without load, the database the later operations use is built by bulk (untimed when bulk is\n"
               "left out too). load-tx and findkey-norank are SQLite variants compared with VexoDb's load\n"
               "and findkey figures.\n");
}

// Splits at commas and drops empty items, so "load,,bulk," gives load and bulk, and an empty text
// gives an empty list.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// Adds every known name to the set, so a repeated option extends the earlier one. The first
// unknown name stops it with a message; Parse then fails and main returns 2.
bool ParseOperations(const std::string& text, std::set<std::string>* out, bool engines = false) {
  for (const std::string& op : SplitList(text)) {
    size_t colon = op.find(':');
    // With engines set, as for --skip, an item may carry an engine prefix. In "sqlite:delete" the
    // colon is at 6, so the engine is the first six characters and the operation starts at 7. The
    // item goes into the set with its prefix.
    if (engines && colon != std::string::npos) {
      std::string engine = op.substr(0, colon);
      if ((engine != "vexodb" && engine != "sqlite") || FindOperation(op.substr(colon + 1)) == nullptr) {
        std::fprintf(stderr, "unknown engine or operation: %s\n", op.c_str());
        return false;
      }
      out->insert(op);
      continue;
    }
    if (FindOperation(op) == nullptr) {
      std::fprintf(stderr, "unknown operation: %s\n", op.c_str());
      return false;
    }
    out->insert(op);
  }
  return true;
}

// The parsed command line. RunChild supplies child and resultFd when it starts this program again,
// and a non-empty child makes main run that engine instead of starting children.
struct Arguments {
  Options options;
  std::string chart;  // SVG file for the bar chart
  std::string child;  // engine to run as a child
  int resultFd = -1;
};

// False with a message when the command line is wrong; exits for --help.
bool Parse(int argc, char** argv, Arguments* a) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Returns the argument after the current option and moves i onto it, so the loop's ++i then
    // passes both. A missing value ends the program with status 2, so callers need no check.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      std::exit(0);
    } else if (arg == "--discs") {
      // atoi gives 0 for text that is not a number, so the minimum below refuses that as well.
      a->options.discs = std::atoi(value().c_str());
      if (a->options.discs < 100) {
        std::fprintf(stderr, "--discs must be at least 100\n");
        return false;
      }
    } else if (arg == "--seed") {
      a->options.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--only") {
      if (!ParseOperations(value(), &a->options.only)) return false;
    } else if (arg == "--skip") {
      if (!ParseOperations(value(), &a->options.skip, true)) return false;
    } else if (arg == "--engines") {
      a->options.engines = SplitList(value());
      for (const std::string& e : a->options.engines) {
        if (e != "vexodb" && e != "sqlite") {
          std::fprintf(stderr, "unknown engine: %s\n", e.c_str());
          return false;
        }
      }
    } else if (arg == "--lookups") {
      a->options.lookups = std::atoi(value().c_str());
      // Follows the lookup count: 5000 lookups give 500 missing titles. The child is passed
      // --lookups and derives this number again here, so both processes agree without another
      // option.
      a->options.missing = a->options.lookups / 10;
    } else if (arg == "--dir") {
      a->options.workDirectory = value();
    } else if (arg == "--chart") {
      a->chart = value();
    } else if (arg == "--keep") {
      a->options.keep = true;
    } else if (arg == "--child") {
      a->child = value();
    } else if (arg == "--result-fd") {
      a->resultFd = std::atoi(value().c_str());
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
      Usage(stderr);
      return false;
    }
  }
  return true;
}

// What one child reported.
struct OpResult {
  long count = 0;
  double seconds = 0;
  long faults = 0;
  std::string firstFault;
};

// What is known about one engine's run. Absorb fills most of it from the child's lines, while
// RunChild sets maxRssKib and exit itself, so a child that dies halfway still leaves the results
// it had sent.
struct EngineReport {
  std::map<std::string, OpResult> ops;
  std::set<std::string> notApplicable;
  std::map<std::string, std::vector<long long>> sizes;  // stage: bytes, allocated, files
  // -1 stands for a figure that was not reported; PrintTable shows it as "-".
  long baselineKib = -1, peakKib = -1, maxRssKib = -1;
  long anonBaselineKib = -1, anonPeakKib = -1;
  std::vector<std::string> info;
  std::vector<long long> collection;
  std::string exit;
};

// Keeps empty fields, unlike SplitList, so field positions stay fixed: an empty field between two
// tabs still counts. Even an empty line gives one field, so Absorb can read f[0] unchecked.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

// Stores one report line, chosen by the tag in its first field. Unknown tags are ignored, and the
// size tests keep the indexing in bounds. A repeated op or size name replaces the earlier entry,
// while info and collection lines accumulate.
void Absorb(const std::string& line, EngineReport* r) {
  std::vector<std::string> f = SplitTabs(line);
  if (f[0] == "op" && f.size() >= 6) {
    OpResult op;
    op.count = std::atol(f[2].c_str());
    op.seconds = std::atof(f[3].c_str());
    op.faults = std::atol(f[4].c_str());
    op.firstFault = f[5];
    r->ops[f[1]] = op;
  } else if (f[0] == "na" && f.size() >= 2) {
    r->notApplicable.insert(f[1]);
  } else if (f[0] == "size" && f.size() >= 5) {
    r->sizes[f[1]] = {std::atoll(f[2].c_str()), std::atoll(f[3].c_str()), std::atoll(f[4].c_str())};
  } else if (f[0] == "mem" && f.size() >= 3) {
    r->baselineKib = std::atol(f[1].c_str());
    r->peakKib = std::atol(f[2].c_str());
  } else if (f[0] == "anon" && f.size() >= 3) {
    r->anonBaselineKib = std::atol(f[1].c_str());
    r->anonPeakKib = std::atol(f[2].c_str());
  } else if (f[0] == "info" && f.size() >= 2) {
    r->info.push_back(f[1]);
  } else if (f[0] == "collection") {
    for (size_t i = 1; i < f.size(); ++i) r->collection.push_back(std::atoll(f[i].c_str()));
  }
}

// Asks Linux's /proc for the path of the running executable, so that execv in RunChild starts the
// same binary whatever the current directory or PATH.
std::string SelfPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "vexodb_bench";
  buffer[n] = 0;
  return buffer;
}

// The inverse of SplitList, used to hand the sets on to the child. The set's order decides the
// result, so load and bulk come out as "bulk,load".
std::string Join(const std::set<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Runs this program as the child for one engine and collects its report.
EngineReport RunChild(const Arguments& a, const std::string& engine, const std::string& work) {
  EngineReport report;
  int fds[2];
  // The child writes its report into fds[1] and the parent reads it from fds[0]. Neither end is
  // close-on-exec, so the write end stays open across execv under the number passed in
  // --result-fd.
  if (pipe(fds) != 0) {
    report.exit = "pipe failed";
    return report;
  }
  // The child reads these with the same Parse. Here --dir names the engine's own folder, which
  // main has joined from the work directory and the engine name; --engines and --chart stay with
  // the parent.
  std::vector<std::string> args = {SelfPath(), "--child", engine, "--result-fd", std::to_string(fds[1]),
                                   "--discs", std::to_string(a.options.discs), "--seed", std::to_string(a.options.seed),
                                   "--dir", work, "--lookups", std::to_string(a.options.lookups)};
  if (!a.options.only.empty()) args.insert(args.end(), {"--only", Join(a.options.only)});
  if (!a.options.skip.empty()) args.insert(args.end(), {"--skip", Join(a.options.skip)});
  if (a.options.keep) args.push_back("--keep");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::perror("execv");
    // Reached only if execv failed. _exit skips the exit handlers and stdio flushing copied from
    // the parent, which will report "exit status 127".
    _exit(127);
  }
  // Must come before the reading: while the parent itself holds a write end open, getline would
  // not see the end of the pipe even after the child has exited.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    report.exit = "fork failed";
    return report;
  }
  FILE* in = fdopen(fds[0], "r");
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  // Reads to the end before waiting: a child whose report outgrew the pipe's buffer would block in
  // its write, and a parent already in wait4 would wait for ever.
  while ((length = getline(&line, &capacity, in)) > 0) {
    std::string text(line, static_cast<size_t>(length));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    Absorb(text, &report);
  }
  free(line);
  fclose(in);
  int status = 0;
  struct rusage usage;
  // A signal can interrupt the wait, so EINTR starts it again. wait4 is used because it also
  // delivers this child's resource usage.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  report.maxRssKib = usage.ru_maxrss;
  if (WIFSIGNALED(status)) {
    report.exit = std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    report.exit = "exit status " + std::to_string(WEXITSTATUS(status));
  }
  return report;
}

std::string Rate(double perSecond) {
  char buffer[64];
  if (perSecond >= 100) {
    std::snprintf(buffer, sizeof buffer, "%.0f", perSecond);
  } else if (perSecond >= 1) {
    std::snprintf(buffer, sizeof buffer, "%.1f", perSecond);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.3f", perSecond);
  }
  // Thousands separators for readability.
  std::string s = buffer;
  size_t dot = s.find('.');
  size_t end = dot == std::string::npos ? s.size() : dot;
  // Works from the right, so an inserted comma does not shift the places still to come. For
  // "1234567" the commas go in at 4 and then at 1, giving "1,234,567"; "999" starts at 0 and gets
  // none.
  for (long i = static_cast<long>(end) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
  return s;
}

std::string Ratio(double a, double b) {
  // Written with ! so that NaN is caught too. It also covers the -1 of a missing figure and a rate
  // of 0, so nothing is divided by zero.
  if (!(a > 0) || !(b > 0)) return "-";
  char buffer[32];
  double r = a / b;
  // For example 12.3 prints as "12x", 1.234 as "1.23x" and 0.05 as "0.050x".
  std::snprintf(buffer, sizeof buffer, r >= 10 ? "%.0fx" : r >= 0.1 ? "%.2fx" : "%.3fx", r);
  return buffer;
}

std::string Time(double s) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, s >= 100 ? "%.0f s" : s >= 1 ? "%.2f s" : "%.3f s", s);
  return buffer;
}

std::string Mib(long long bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buffer;
}

// Finds the figures to show for one operation, or null when there are none. If the engine marked
// the operation not applicable, the result of the operation named by sharedWith stands in and
// borrowed is set. The pointer refers into the report, which must outlive it.
const OpResult* Result(const EngineReport* r, const std::string& op, bool* borrowed) {
  *borrowed = false;
  if (r == nullptr) return nullptr;
  if (r->notApplicable.count(op) != 0) {
    const OperationInfo* info = FindOperation(op);
    if (info == nullptr || info->sharedWith == nullptr) return nullptr;
    auto shared = r->ops.find(info->sharedWith);
    if (shared == r->ops.end()) return nullptr;
    *borrowed = true;
    return &shared->second;
  }
  auto it = r->ops.find(op);
  return it == r->ops.end() ? nullptr : &it->second;
}

void PrintTable(const Arguments& a, const std::map<std::string, EngineReport>& reports) {
  const EngineReport* v = reports.count("vexodb") != 0 ? &reports.at("vexodb") : nullptr;
  const EngineReport* s = reports.count("sqlite") != 0 ? &reports.at("sqlite") : nullptr;
  const EngineReport* any = v != nullptr ? v : s;
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("\nVexoDb vs SQLite %s: %d discs", sqlite3_libversion(), a.options.discs);
  if (any != nullptr && any->collection.size() >= 8) {
    const auto& c = any->collection;
    auto share = [](long long part, long long whole) { return whole > 0 ? 100.0 * part / whole : 0.0; };
    std::printf(" with %lld tracks; %lld artist names; %.1f%% of disc titles begin \"The \"; of the titles and names"
                " %.1f%% carry Latin-1 accents and %.1f%% Cyrillic or CJK; %.1f%% of the discs share a hash key",
                c[1], c[2], share(c[3], c[0]), share(c[4], c[7]), share(c[5], c[7]), share(c[6], c[0]));
  }
  std::printf(", seed %llu, %ld cores (nproc)\n\n", static_cast<unsigned long long>(a.options.seed), cpus);
  std::printf("| operation | ops | VexoDb ops/s | SQLite ops/s | VexoDb/SQLite | VexoDb time | SQLite time |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (const OperationInfo& info : Operations()) {
    bool vb = false, sb = false;
    const OpResult* vr = Result(v, info.name, &vb);
    const OpResult* sr = Result(s, info.name, &sb);
    if (vr == nullptr && sr == nullptr) continue;
    if (sr == nullptr && info.sharedWith != nullptr) continue;  // a SQLite variant without SQLite
    long count = vr != nullptr ? vr->count : sr->count;
    double vrate = vr != nullptr && vr->seconds > 0 ? vr->count / vr->seconds : 0;
    double srate = sr != nullptr && sr->seconds > 0 ? sr->count / sr->seconds : 0;
    // A borrowed rate is labelled with the operation it came from. VexoDb's fault mark sits in its
    // time column and is held back for borrowed figures, as the fault belongs to the other
    // operation.
    std::printf("| %s | %ld | %s%s%s | %s%s | %s | %s%s | %s |\n", info.name, count,
                vr != nullptr ? Rate(vrate).c_str() : "-", vb ? " (as " : "", vb ? (std::string(info.sharedWith) + ")").c_str() : "",
                sr != nullptr ? Rate(srate).c_str() : "-", sr != nullptr && sr->faults != 0 ? " !" : "",
                Ratio(vrate, srate).c_str(), vr != nullptr ? Time(vr->seconds).c_str() : "-",
                vr != nullptr && vr->faults != 0 && !vb ? " !" : "", sr != nullptr ? Time(sr->seconds).c_str() : "-");
  }
  // Prints one of the three numbers stored per stage. -1 marks an engine without that stage, and
  // with neither engine the row is dropped. Field 2 is a file count, the others are bytes.
  auto sizeRow = [&](const char* label, const char* stage, int field) {
    long long vs = v != nullptr && v->sizes.count(stage) ? v->sizes.at(stage)[static_cast<size_t>(field)] : -1;
    long long ss = s != nullptr && s->sizes.count(stage) ? s->sizes.at(stage)[static_cast<size_t>(field)] : -1;
    if (vs < 0 && ss < 0) return;
    auto show = [&](long long x) { return x < 0 ? std::string("-") : field == 2 ? std::to_string(x) : Mib(x); };
    std::printf("| %s | | %s | %s | %s | | |\n", label, show(vs).c_str(), show(ss).c_str(),
                Ratio(static_cast<double>(vs), static_cast<double>(ss)).c_str());
  };
  sizeRow("size on disk after load (file bytes)", "load", 0);
  sizeRow("size on disk after load (allocated)", "load", 1);
  sizeRow("files after load", "load", 2);
  sizeRow("size on disk at the end (file bytes)", "end", 0);
  // The pointer to member lets one lambda serve all the memory figures. They are in KiB: 2048
  // becomes 2097152 bytes and prints as "2.0 MiB".
  auto memRow = [&](const char* label, long EngineReport::*field) {
    long vk = v != nullptr ? v->*field : -1;
    long sk = s != nullptr ? s->*field : -1;
    auto show = [](long k) { return k < 0 ? std::string("-") : Mib(static_cast<long long>(k) * 1024); };
    std::printf("| %s | | %s | %s | %s | | |\n", label, show(vk).c_str(), show(sk).c_str(),
                Ratio(static_cast<double>(vk), static_cast<double>(sk)).c_str());
  };
  memRow("peak RSS (VmHWM while the engine ran)", &EngineReport::peakKib);
  memRow("  of which the collection (RSS before the engine)", &EngineReport::baselineKib);
  memRow("peak RSS of the child (getrusage)", &EngineReport::maxRssKib);
  memRow("peak anonymous memory (RssAnon, sampled every 5 ms)", &EngineReport::anonPeakKib);
  memRow("  of which the collection (RssAnon before the engine)", &EngineReport::anonBaselineKib);

  std::printf("\n(ops/s of load, bulk, scan and repair count discs; '!' marks an operation that reported faults)\n");
  for (const auto& entry : reports) {
    const EngineReport& r = entry.second;
    for (const auto& op : r.ops) {
      if (op.second.faults != 0) {
        std::printf("%s %s: %ld faults; first: %s\n", entry.first.c_str(), op.first.c_str(), op.second.faults,
                    op.second.firstFault.c_str());
      }
    }
    for (const std::string& i : r.info) std::printf("%s: %s\n", entry.first.c_str(), i.c_str());
    if (!r.exit.empty()) std::printf("%s: the engine's process ended abnormally: %s\n", entry.first.c_str(), r.exit.c_str());
  }
}

// The throughput ratio VexoDb/SQLite of every operation that both engines ran.
std::vector<std::pair<std::string, double>> Ratios(const std::map<std::string, EngineReport>& reports) {
  std::vector<std::pair<std::string, double>> out;
  if (reports.count("vexodb") == 0 || reports.count("sqlite") == 0) return out;
  for (const OperationInfo& info : Operations()) {
    bool borrowed = false;
    const OpResult* vr = Result(&reports.at("vexodb"), info.name, &borrowed);
    const OpResult* sr = Result(&reports.at("sqlite"), info.name, &borrowed);
    // Keeps the division below from meeting a zero: both times must be positive and SQLite's count
    // must not be 0.
    if (vr == nullptr || sr == nullptr || !(vr->seconds > 0) || !(sr->seconds > 0) || sr->count == 0) continue;
    // 20000 operations in 2 s against 20000 in 5 s are 10000 and 4000 per second, a ratio of 2.5.
    out.push_back({info.name, (vr->count / vr->seconds) / (sr->count / sr->seconds)});
  }
  return out;
}

// Draws the ratios as bars on a log scale with a line at 1x, by gnuplot, into an SVG file.
bool DrawChart(const Arguments& a, const std::map<std::string, EngineReport>& reports) {
  std::vector<std::pair<std::string, double>> ratios = Ratios(reports);
  if (ratios.empty()) {
    std::fprintf(stderr, "no operation ran on both engines: no chart\n");
    return false;
  }
  const char* base = std::getenv("TMPDIR");
  std::string data = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/vexodb-chart-XXXXXX";
  // mkstemp creates the file and replaces the six X in place, so it needs a writable buffer, and
  // data holds the real name afterwards.
  int fd = mkstemp(&data[0]);
  if (fd < 0) return false;
  FILE* out = fdopen(fd, "w");
  // Starting at 1 keeps the 1x line inside the chart even if all ratios lie on one side of it.
  // Ratios of 2 and 5 give low 1 and high 5, so the script's range runs from 0.333333 to 15.
  double low = 1, high = 1;
  for (const auto& r : ratios) {
    std::fprintf(out, "\"%s\" %.6g\n", r.first.c_str(), r.second);
    low = std::min(low, r.second);
    high = std::max(high, r.second);
  }
  std::fclose(out);
  // The first plot draws a box per row, coloured by whether the ratio reaches 1; the second, ''
  // for the same file, writes the ratio above it. On the log scale 2x and 0.5x lie equally far
  // from 1x.
  std::string script = "set terminal svg size 1200,540 dynamic font 'sans,12'\n"
                       "set output '" + a.chart + "'\n"
                       "set title 'VexoDb / SQLite throughput, " + std::to_string(a.options.discs) +
                       " discs (above 1x VexoDb is faster)'\n"
                       "set logscale y 10\n"
                       "set yrange [" + std::to_string(low / 3) + ":" + std::to_string(high * 3) + "]\n"
                       "set ylabel 'ratio (log scale)'\n"
                       "set format y '%gx'\n"
                       "set grid ytics\n"
                       "set style fill solid 0.85 border -1\n"
                       "set boxwidth 0.7\n"
                       "set xtics nomirror font 'sans,10'\n"
                       "unset key\n"
                       "set arrow from graph 0, first 1 to graph 1, first 1 nohead lw 2 lc rgb '#cc3311' front\n"
                       "plot '" + data + "' using 0:2:($2 >= 1 ? 0x4477aa : 0xee7733):xtic(1) with boxes lc rgb variable, \\\n"
                       "     '' using 0:2:(sprintf('%.2fx', $2)) with labels offset 0,0.8 font 'sans,10'\n";
  FILE* gnuplot = popen("gnuplot", "w");
  bool ok = gnuplot != nullptr && std::fputs(script.c_str(), gnuplot) >= 0;
  // pclose stands before ok so that it runs even when writing failed. It waits for gnuplot to
  // finish, so the data file may be removed on the next line, and its status tells whether gnuplot
  // succeeded.
  ok = gnuplot != nullptr && pclose(gnuplot) == 0 && ok;
  unlink(data.c_str());
  if (!ok) std::fprintf(stderr, "gnuplot failed: no chart in %s\n", a.chart.c_str());
  return ok;
}

}  // namespace
}  // namespace vexodb_bench

int main(int argc, char** argv) {
  using namespace vexodb_bench;
  Arguments a;
  if (!Parse(argc, argv, &a)) return 2;
  if (!a.child.empty()) {
    if (a.resultFd < 0 || a.options.workDirectory.empty()) return 2;
    return RunEngine(a.options, a.child, a.options.workDirectory, a.resultFd);
  }

  std::string work = a.options.workDirectory;
  bool madeWork = false;
  if (work.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/vexodb-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    work = pattern;
    madeWork = true;
  } else if (mkdir(work.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(work.c_str());
    return 1;
  }

  std::map<std::string, EngineReport> reports;
  for (const std::string& engine : a.options.engines) {
    std::fprintf(stderr, "running %s on %d discs in %s/%s\n", engine.c_str(), a.options.discs, work.c_str(), engine.c_str());
    // RunChild returns after its child has ended, so the engines run one after the other and do
    // not compete while they are measured.
    reports[engine] = RunChild(a, engine, work + "/" + engine);
  }
  PrintTable(a, reports);
  bool charted = a.chart.empty() || DrawChart(a, reports);
  // rmdir removes just an empty directory, so anything still in it keeps it in place. A directory
  // named by --dir is left alone.
  if (madeWork && !a.options.keep) rmdir(work.c_str());
  bool failed = false;
  // The table is printed even for a failed engine; the status is 1 if a child ended abnormally or
  // a requested chart was not made. Fault counts are not examined here.
  for (const auto& r : reports) failed = failed || !r.second.exit.empty();
  return failed || !charted ? 1 : 0;
}

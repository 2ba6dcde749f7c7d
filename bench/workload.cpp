/*
 * Runs one engine through the selected operations in a fixed order and writes tab-separated result
 * lines to a descriptor. RunEngine builds the collection, draws all queries from the seed, notes
 * the memory baselines and hands the engine to Runner. Runner first builds a database, then closes
 * and reopens it, reads from it, deletes from it and finally repairs it; the reads come before the
 * deletions because their ordinals assume the full collection. Errors collect in a Faults object
 * per step and are reported without stopping the run. The memory peaks are reported last, after
 * the engine is destroyed.
 */
#include "workload.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "collection.h"
#include "engine.h"
#include "random.h"

namespace vexodb_bench {

const std::vector<OperationInfo>& Operations() {
  // Built on the first call and kept until the process ends, so the pointers that FindOperation
  // returns into it stay valid.
  static const std::vector<OperationInfo> ops = {
      {"load-tx", "(the load row's figures)", "INSERTs with all indexes, one transaction per disc", "load"},
      {"bulk", "Create, AddAppended every disc, SortIndexes of both tables",
       "INSERTs without indexes in one transaction, then CREATE INDEX x6", nullptr},
      {"load", "Create, AddSorted every disc", "INSERTs with all indexes, the whole load in one transaction", nullptr},
      {"close", "IDataBase::Close after the load: every changed index file, count lists, headers",
       "sqlite3_close (WAL checkpoint)", nullptr},
      {"open", "IDataBase::Open of the closed database", "sqlite3_open_v2 and prepare a statement", nullptr},
      {"scan", "GetEntryAt 0..N-1, loadTracks 1, title order; GetTrack of every track",
       "SELECT discs ORDER BY title; per disc SELECT tracks WHERE disc_id=?", nullptr},
      {"ordinal", "GetEntryAt(random p), loadTracks 0, title order", "SELECT ... ORDER BY title LIMIT 1 OFFSET p",
       nullptr},
      {"findkey", "FindKey of titles (title order), existing and missing",
       "SELECT id WHERE title=? LIMIT 1, then for hits COUNT(*) WHERE title<? (the ordinal)", nullptr},
      {"findkey-norank", "(the findkey row's figures)", "SELECT id WHERE title=? LIMIT 1 only, no ordinal", "findkey"},
      {"findhash", "FindHashKey of existing keys (ordinal and count)", "SELECT id WHERE hash_key=? (all rows)",
       nullptr},
      {"ranges", "GetInitialRange for 'A'..'Z', title order",
       "COUNT(*) WHERE title<'X' and COUNT(*) WHERE title>='X' AND title<'Y'", nullptr},
      {"delete", "DeleteAt(random ordinal), title order, 10% of the discs",
       "SELECT id ... LIMIT 1 OFFSET p, DELETE tracks and disc; one transaction", nullptr},
      {"repair", "delete *.IDX and both count lists (untimed), ICdTable::Repair and ITrackTable::Repair",
       "REINDEX, then close", nullptr},
  };
  return ops;
}

// The name must match exactly, including case; an unknown one gives null.
const OperationInfo* FindOperation(const std::string& name) {
  for (const OperationInfo& op : Operations()) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

namespace {

// Result lines for the parent, one per event, flushed at once so that a crash keeps them.
class Reporter {
 public:
  // Takes over the descriptor: fclose in the destructor closes it. If fdopen fails, out_ is null
  // and Line drops its text silently.
  explicit Reporter(int fd) : out_(fdopen(fd, "w")) {
    if (out_ != nullptr) setvbuf(out_, nullptr, _IOLBF, 0);
  }
  ~Reporter() {
    if (out_ != nullptr) fclose(out_);
  }
  void Line(const std::string& text) {
    if (out_ == nullptr) return;
    std::string clean = text;
    for (char& ch : clean) {
      // A fault text may hold a line break, which would split one event into two lines for the
      // reader of the pipe.
      if (ch == '\n') ch = ' ';
    }
    std::fprintf(out_, "%s\n", clean.c_str());
    std::fflush(out_);
  }

 private:
  FILE* out_;
};

// The field name must include its colon. For "RssAnon:" n is 8, so reading starts at index 9, past
// the tab, and atol skips the padding and stops before "kB". A field that is not found gives -1.
long ProcStatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

// Samples the process's anonymous resident memory (RssAnon: heap and stacks, not the pages of
// mapped files, which the kernel may drop at will) every few milliseconds and keeps the peak.
class AnonSampler {
 public:
  // Members are initialised in the order of their declaration, so thread_ must stay last: Run
  // starts at once and uses peak_ and stop_.
  AnonSampler() : peak_(ProcStatusKib("RssAnon:")), stop_(false), thread_([this] { Run(); }) {}
  ~AnonSampler() { Stop(); }
  // May be called again, as the destructor does: once the thread is joined, later calls just
  // return the peak. The extra sample after the join catches memory that grew since the thread's
  // last one.
  long Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
      Sample();
    }
    return peak_;
  }

 private:
  void Run() {
    while (!stop_) {
      Sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void Sample() {
    long now = ProcStatusKib("RssAnon:");
    // Comparing and storing are two separate steps, which works because one thread at a time
    // samples: the sampler until it is joined, then the caller of Stop.
    if (now > peak_) peak_ = now;
  }
  std::atomic<long> peak_;
  std::atomic<bool> stop_;
  std::thread thread_;
};

struct DirectorySize {
  long long bytes = 0;
  long long allocated = 0;
  long files = 0;
};

// Adds up the regular files directly in the directory. A directory that can't be opened gives
// zeros.
DirectorySize SizeOf(const std::string& directory) {
  DirectorySize size;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return size;
  while (dirent* e = readdir(dir)) {
    struct stat st;
    std::string path = directory + "/" + e->d_name;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      size.bytes += st.st_size;
      // st_blocks counts units of 512 bytes whatever the file system's block size. A one-byte file
      // held in a 4096-byte block adds 1 to bytes and 8 * 512 = 4096 to allocated.
      size.allocated += static_cast<long long>(st.st_blocks) * 512;
      ++size.files;
    }
  }
  closedir(dir);
  return size;
}

// Works one level deep, on a directory that holds plain files. Results of unlink and rmdir are
// ignored, and a missing directory is no error.
void RemoveTree(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    unlink((directory + "/" + e->d_name).c_str());
  }
  closedir(dir);
  rmdir(directory.c_str());
}

// An engine's database directory, emptied of what an interrupted run may have left in it (a
// database from before would make the new one's first steps fail or measure something else).
bool FreshDirectory(const std::string& directory) {
  RemoveTree(directory);
  // An existing directory is accepted too, since RemoveTree may have been unable to remove it.
  return mkdir(directory.c_str(), 0755) == 0 || errno == EEXIST;
}

// All draws come from one generator seeded by the options, so engines run with the same options
// get the same queries. The order of the loops is part of that: moving one, or changing how many
// numbers it draws, changes the queries after it.
Queries MakeQueries(Collection* c, const Options& o) {
  Queries q;
  Random random = Random(o.seed).Fork(2);
  const uint32_t n = static_cast<uint32_t>(c->discs.size());
  for (int i = 0; i < o.lookups; ++i) q.ordinals.push_back(static_cast<int>(random.Below(n)));
  // Discs are drawn with replacement, so a title can occur more than once.
  for (int i = 0; i < o.lookups; ++i) q.presentTitles.push_back(c->discs[random.Below(n)].title);
  // No generated title holds a parenthesis, so these miss, while sharing the prefix of a real
  // title as a slightly wrong search would.
  for (int i = 0; i < o.missing; ++i) {
    const unsigned short* t = c->Text(c->discs[random.Below(n)].title);
    // The title is copied out before c->Add below, because adding can move the text arena and
    // leave t pointing at freed memory.
    std::u16string text;
    for (; *t != 0; ++t) text.push_back(static_cast<char16_t>(*t));
    // The running number keeps the suffixes distinct: for i = 3 a title "X" becomes "X (Live 3)".
    std::string suffix = " (Live " + std::to_string(i) + ")";
    for (char ch : suffix) text.push_back(static_cast<char16_t>(ch));
    q.missingTitles.push_back(c->Add(text));
  }
  for (int i = 0; i < o.lookups; ++i) q.hashKeys.push_back(c->discs[random.Below(n)].hashKey);
  for (unsigned short u = 'A'; u <= 'Z'; ++u) q.initials.push_back(u);
  q.rangeRounds = o.rangeRounds;
  const int deletions = static_cast<int>(n / 10);
  // By deletion k the table has lost k discs, so the ordinal is drawn below n - k. With 20000
  // discs there are 2000 deletions, the first drawn below 20000 and the last, k = 1999, below
  // 18001. Fewer than ten discs give no deletions.
  for (int k = 0; k < deletions; ++k) q.deleteOrdinals.push_back(static_cast<int>(random.Below(n - static_cast<uint32_t>(k))));
  return q;
}

// Keeps a reference to the options and plain pointers to the engine and reporter, so all three
// must outlive its use.
class Runner {
 public:
  Runner(const Options& o, Engine* e, const std::string& directory, Reporter* r)
      : o_(o), e_(e), dir_(directory), r_(r) {}

  // Times fn as operation op over count items and reports it.
  template <class Fn>
  void Timed(const char* op, long count, Fn&& fn) {
    Faults f;
    auto start = std::chrono::steady_clock::now();
    fn(&f);
    // The clock is read before anything is reported, so writing to the pipe and to stderr is not
    // part of the measured time.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r_->Line(std::string("op\t") + op + "\t" + std::to_string(count) + "\t" + Seconds(seconds) + "\t" +
             std::to_string(f.count) + "\t" + f.first);
    std::fprintf(stderr, "[%s] %-15s %9ld ops %10.3f s%s\n", e_->Name(), op, count, seconds,
                 f.count != 0 ? ("  " + std::to_string(f.count) + " faults, first: " + f.first).c_str() : "");
  }

  // Whether the engine has a form of the variant operation; tells the parent when not.
  bool Variant(const char* op) {
    if (e_->Offers(op)) return true;
    r_->Line(std::string("na\t") + op);
    return false;
  }

  // Reports the faults of a step that has no result line of its own, and stays silent when there
  // are none.
  void Untimed(const char* what, const Faults& f) {
    if (f.count != 0) Info(std::string(what) + ": " + std::to_string(f.count) + " faults, first: " + f.first);
  }

  void Info(const std::string& text) {
    r_->Line("info\t" + text);
    std::fprintf(stderr, "[%s] %s\n", e_->Name(), text.c_str());
  }

  void Size(const char* stage) {
    DirectorySize s = SizeOf(dir_);
    r_->Line(std::string("size\t") + stage + "\t" + std::to_string(s.bytes) + "\t" + std::to_string(s.allocated) + "\t" +
             std::to_string(s.files));
  }

  // The counts the engine reports against what the workload expects.
  void Expect(const char* after, int discs, long tracks) {
    Faults f;
    int d = e_->CountDiscs(&f);
    long t = e_->CountTracks(&f);
    if (d != discs || t != tracks) {
      Info(std::string("after ") + after + ": " + std::to_string(d) + " discs and " + std::to_string(t) +
           " tracks, expected " + std::to_string(discs) + " and " + std::to_string(tracks));
    }
    Untimed(after, f);
  }

  int Run(Collection* c, const Queries& q) {
    const int n = static_cast<int>(c->discs.size());
    const long tracks = static_cast<long>(c->tracks.size());
    const std::string bulkDir = dir_ + "-bulk";
    const std::string perDiscDir = dir_ + "-pertx";

    // This variant gets a directory of its own, which is removed afterwards, so the database used
    // by later operations is not touched.
    if (o_.Selected("load-tx") && Variant("load-tx")) {
      FreshDirectory(perDiscDir);
      Timed("load-tx", n, [&](Faults* f) { e_->LoadPerDisc(perDiscDir, *c, f); });
      Faults f;
      e_->Close(&f);
      Untimed("close after load-tx", f);
      RemoveTree(perDiscDir);
    }

    bool built = false;
    bool load = o_.Selected("load");
    // Later operations need one database in dir_. If load is selected it builds that one, and a
    // selected bulk load goes to a side directory and is thrown away. Otherwise the bulk load
    // builds it in dir_, timed if bulk is selected and untimed if not.
    if (o_.Selected("bulk") || !load) {
      const std::string& target = load ? bulkDir : dir_;
      FreshDirectory(target);
      if (o_.Selected("bulk")) {
        Timed("bulk", n, [&](Faults* f) { e_->LoadBulk(target, *c, f); });
      } else {
        Faults f;
        e_->LoadBulk(target, *c, &f);
        Untimed("untimed bulk load", f);
        Info("database built by the bulk load (untimed)");
      }
      Expect("bulk", n, tracks);
      if (load) {
        Faults f;
        // The same engine object does the next load, so the bulk database must be closed before
        // its files are removed and another one is created.
        e_->Close(&f);
        Untimed("close after bulk", f);
        RemoveTree(bulkDir);
      } else {
        built = true;
      }
    }
    if (load) {
      FreshDirectory(dir_);
      Timed("load", n, [&](Faults* f) { e_->LoadSorted(dir_, *c, f); });
      Expect("load", n, tracks);
      built = true;
    }
    if (!built) return 1;

    {
      // Sizes are taken of a closed database: everything written, no journal beside it.
      Faults f;
      // Closing and reopening happen whether or not they are selected; the selection decides just
      // whether they are timed. Faults of the untimed forms gather in f, those of the timed forms
      // in g.
      if (o_.Selected("close")) {
        Timed("close", 1, [&](Faults* g) { e_->Close(g); });
      } else {
        e_->Close(&f);
      }
      Size("load");
      if (o_.Selected("open")) {
        Timed("open", 1, [&](Faults* g) { e_->Open(dir_, g); });
      } else {
        e_->Open(dir_, &f);
      }
      Untimed("close and open for the size", f);
    }

    if (o_.Selected("scan")) {
      long seen = 0;
      Timed("scan", n, [&](Faults* f) { seen = e_->Scan(n, f); });
      if (seen != tracks) Info("scan saw " + std::to_string(seen) + " tracks, expected " + std::to_string(tracks));
    }
    if (o_.Selected("ordinal")) {
      Timed("ordinal", static_cast<long>(q.ordinals.size()), [&](Faults* f) { e_->ReadOrdinals(*c, q, f); });
    }
    // Hits and misses are timed together, 10000 + 1000 = 11000 lookups with the default options.
    const long finds = static_cast<long>(q.presentTitles.size() + q.missingTitles.size());
    if (o_.Selected("findkey")) {
      Timed("findkey", finds, [&](Faults* f) { e_->FindTitles(*c, q, f); });
    }
    if (o_.Selected("findkey-norank") && Variant("findkey-norank")) {
      Timed("findkey-norank", finds, [&](Faults* f) { e_->FindTitlesNoRank(*c, q, f); });
    }
    if (o_.Selected("findhash")) {
      Timed("findhash", static_cast<long>(q.hashKeys.size()), [&](Faults* f) { e_->FindHashKeys(q, f); });
    }
    if (o_.Selected("findkey") || o_.Selected("findhash")) {
      Faults f;
      // Runs outside the timing, so reading entries back does not add to the lookup figures. It
      // must come before the deletions, which would remove titles and keys that the queries
      // expect.
      e_->VerifyLookups(*c, q, &f);
      Untimed("lookup check", f);
    }
    if (o_.Selected("ranges")) {
      // With the default options this is 26 initials * 40 rounds = 1040 calls.
      Timed("ranges", static_cast<long>(q.initials.size()) * q.rangeRounds, [&](Faults* f) { e_->InitialRanges(q, f); });
    }

    int discs = n;
    if (o_.Selected("delete")) {
      Timed("delete", static_cast<long>(q.deleteOrdinals.size()), [&](Faults* f) { e_->DeleteOrdinals(q, f); });
      // Assumes that every deletion succeeded; a failed one shows up here as a difference as well
      // as in the faults.
      discs = n - static_cast<int>(q.deleteOrdinals.size());
      Faults f;
      int left = e_->CountDiscs(&f);
      if (left != discs) Info("after delete: " + std::to_string(left) + " discs, expected " + std::to_string(discs));
      Untimed("count after delete", f);
    }

    if (o_.Selected("repair")) {
      Faults before;
      // The counts are asked of the engine, not taken from the collection, because deletions may
      // have changed them. They must be read before PrepareRepair, which may close the database.
      int discsBefore = e_->CountDiscs(&before);
      long tracksBefore = e_->CountTracks(&before);
      e_->PrepareRepair(dir_, &before);
      Untimed("preparing repair", before);
      Timed("repair", n, [&](Faults* f) { e_->Repair(dir_, f); });
      Faults f;
      // The VexoDb engine repairs a closed database, so it has to be opened again before its
      // counts can be compared. The opening is not timed.
      e_->Open(dir_, &f);
      Untimed("open after repair", f);
      Expect("repair", discsBefore, tracksBefore);
    }

    Faults f;
    e_->Close(&f);
    Untimed("final close", f);
    // Taken after the final close, like the first size, so the two can be compared.
    Size("end");
    return 0;
  }

 private:
  static std::string Seconds(double s) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9f", s);
    return buffer;
  }

  const Options& o_;
  Engine* e_;
  std::string dir_;
  Reporter* r_;
};

}  // namespace

// Returns 2 for an unknown engine name, otherwise the code from Runner::Run.
int RunEngine(const Options& options, const std::string& engine, const std::string& directory, int fd) {
  Reporter reporter(fd);
  Collection collection(options.discs, options.seed);
  std::unique_ptr<Engine> e(engine == "vexodb" ? NewVexoDbEngine() : engine == "sqlite" ? NewSqliteEngine() : nullptr);
  if (!e) {
    reporter.Line("info\tengine " + engine + " is not built in");
    return 2;
  }
  reporter.Line("collection\t" + std::to_string(collection.discs.size()) + "\t" + std::to_string(collection.tracks.size()) +
                "\t" + std::to_string(collection.artistPool) + "\t" + std::to_string(collection.theTitles) + "\t" +
                std::to_string(collection.accentedTexts) + "\t" + std::to_string(collection.wideTexts) + "\t" +
                std::to_string(collection.sharedHashKeys) + "\t" + std::to_string(collection.flavouredTexts));
  // The queries are drawn before the baseline: the missing titles they add to the collection
  // grow its text arena, and the copy of the whole arena that this makes must not count as the
  // engine's memory (it was the whole of SQLite's share).
  Queries queries = MakeQueries(&collection, options);
  // The peak from here on is the engine's work with the collection and the queries resident;
  // their own share is reported beside it.
  {
    // On Linux, writing 5 here resets the peak resident size (VmHWM) to the current one, so memory
    // used while building the collection does not count. The inner block matters: leaving it
    // closes the stream, which sends the buffered text before the baselines are read.
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  long baseline = ProcStatusKib("VmRSS:");
  long anonBaseline = ProcStatusKib("RssAnon:");
  Options engineOptions = options;
  // Selected joins this name with the operation to match entries such as "vexodb:scan" in the skip
  // list. Without it, an entry for one engine alone would not match.
  engineOptions.engine = engine;
  AnonSampler anon;
  Runner runner(engineOptions, e.get(), directory, &reporter);
  int code = runner.Run(&collection, queries);
  // The engine is destroyed while the sampler still runs, so memory used in its teardown counts
  // towards the peak. The runner still holds the pointer but does not use it again.
  e.reset();
  long anonPeak = anon.Stop();
  // Each memory line gives the baseline first and the peak second, in KiB; the engine's own share
  // is the difference.
  reporter.Line("mem\t" + std::to_string(baseline) + "\t" + std::to_string(ProcStatusKib("VmHWM:")));
  reporter.Line("anon\t" + std::to_string(anonBaseline) + "\t" + std::to_string(anonPeak));
  if (!options.keep) {
    RemoveTree(directory);
  }
  return code;
}

}  // namespace vexodb_bench

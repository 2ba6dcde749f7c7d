// Crash test: a child process works on a database (adds discs with tracks, sorted and appended,
// deletes some, closes and reopens, sorts the indexes) and reports through a pipe every
// operation that answered 0. The parent kills it with SIGKILL at a random moment, then
// recovers the database as a host would (Open, else Repair both tables and Open) and must find
// every disc whose add was reported, whole with its tracks, and none whose delete was.
//
// Trials run in series on one directory, so later trials crash a database that has already
// been crashed and repaired. Seeded and reproducible up to the kill moment.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "frame/data_base.h"
#include "support/host_entries.h"
#include "support/test_util.h"
#include "tables/robustness_support.h"

namespace vdb_test {
namespace {

// Disc number i of a database: narrow or wide title, one artist per artist bucket, a hash key
// that grows with i inside its bucket, 0 to 3 tracks. Everything the child appends lands in
// sorted place anyway, so lookups by key stay valid after a crash without SortIndexes.
HostCd MakeDisc(int i) {
  char number[8];
  std::snprintf(number, sizeof number, "%04d", i);
  static const char* const kArtists[] = {"Alder", "Birch", "Кино", "Cedar"};
  std::string title = std::string(i % 3 == 2 ? "Диск " : "Disc ") + number;
  HostCd cd(title.c_str(), kArtists[i % 4], static_cast<unsigned int>(i) << 16 | static_cast<unsigned int>(i % 7) << 8);
  if (i % 5 == 0) cd.text2 = T("一");
  for (int t = 0; t < i % 4; ++t) {
    std::string track = title + " track " + std::to_string(t);
    cd.Track(track.c_str(), kArtists[(i + t) % 4]);
  }
  return cd;
}

// The disc number a disc or track title carries, or -1.
int DiscNumber(const Text& title) {
  if (title.size() < 9) return -1;
  int n = 0;
  for (size_t i = 5; i < 9; ++i) {
    if (title[i] < '0' || title[i] > '9') return -1;
    n = n * 10 + (title[i] - '0');
  }
  return n;
}

// What the child reports, one fixed-size note per write so that a note is never torn.
enum NoteKind : char { kOpened = 'O', kAdded = 'A', kDeleting = 'P', kDeleted = 'D', kDone = 'E', kFailed = 'F' };
struct Note {
  char kind;
  int disc;
};

void Say(int fd, NoteKind kind, int disc) {
  Note note;
  std::memset(&note, 0, sizeof note);  // no stray padding bytes through the pipe
  note.kind = kind;
  note.disc = disc;
  ssize_t ignored = ::write(fd, &note, sizeof note);
  (void)ignored;
}

// A step that answered a code it should not have: the code goes through the pipe, and the
// exit status names the step.
[[noreturn]] void Fail(int fd, int step, int code) {
  Say(fd, kFailed, code);
  _exit(step);
}

// The child: no test framework, only the library.
[[noreturn]] void ChildWork(const std::string& dir, int fd, int first, int count, unsigned int seed) {
  std::mt19937 rng(seed);
  vdb::CDataBase* db = new vdb::CDataBase();
  auto check = [fd](int step, int code) {
    if (code != 0) Fail(fd, step, code);
  };
  check(10, db->Open(dir.c_str()));
  Say(fd, kOpened, 0);
  int code = 0;
  ICdTable* cds = db->GetCdTable(&code);
  ITrackTable* tracks = db->GetTrackTable(&code);
  QuietProgress progress;
  for (int i = first; i < first + count; ++i) {
    HostCd cd = MakeDisc(i);
    int id = 0;
    check(11, rng() % 3 == 0 ? cds->AddAppended(&cd, &id) : cds->AddSorted(&cd, &id));
    Say(fd, kAdded, i);
    if (i - first >= 2 && rng() % 4 == 0) {
      int victim = i - 2;
      cds->SetSortMode(1);
      int ordinal = cds->FindKey(MakeDisc(victim).title.c_str());
      if (ordinal >= 0) {  // not found: deleted already
        Say(fd, kDeleting, victim);
        check(12, cds->DeleteAt(ordinal));
        Say(fd, kDeleted, victim);
      }
      cds->SetSortMode(0);
    }
    unsigned int dice = rng() % 10;
    if (dice == 0) {
      check(13, db->Close());
      check(14, db->Open(dir.c_str()));
      Say(fd, kOpened, 0);
    } else if (dice == 1) {
      check(15, cds->SortIndexes(&progress));
      check(16, tracks->SortIndexes(&progress));
    }
  }
  check(17, db->Close());
  Say(fd, kDone, 0);
  _exit(0);
}

// Reads one note; false at the end of the pipe.
bool Hear(int fd, Note* note) {
  size_t got = 0;
  char* at = reinterpret_cast<char*>(note);
  while (got < sizeof *note) {
    ssize_t n = ::read(fd, at + got, sizeof *note - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

class CrashTest : public ::testing::TestWithParam<unsigned int> {
 protected:
  // What the database must hold: discs by number.
  std::set<int> present_;
  // Discs whose tracks may outlive them: adds and deletes a kill interrupted.
  std::set<int> interrupted_;
  int next_ = 0;

  void Trial(const std::string& dir, std::mt19937* rng, int trial) {
    const int count = 4 + static_cast<int>((*rng)() % 8);
    const int killAfter = static_cast<int>((*rng)() % static_cast<unsigned int>(count + 2));  // acks before the kill
    const unsigned int pauseUs = (*rng)() % 1500;
    const unsigned int childSeed = (*rng)();
    SCOPED_TRACE("trial " + std::to_string(trial) + ": discs " + std::to_string(next_) + " to " +
                 std::to_string(next_ + count - 1) + ", kill after " + std::to_string(killAfter) + " adds and " +
                 std::to_string(pauseUs) + " us");
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      ChildWork(dir, fds[1], next_, count, childSeed);
    }
    ::close(fds[1]);
    std::set<int> added, deleted, deleting;
    bool done = false;
    int failedCode = 0;
    auto take = [&](const Note& note) {
      if (note.kind == kAdded) added.insert(note.disc);
      if (note.kind == kDeleting) deleting.insert(note.disc);
      if (note.kind == kDeleted) deleted.insert(note.disc);
      if (note.kind == kDone) done = true;
      if (note.kind == kFailed) failedCode = note.disc;
    };
    Note note;
    bool open = true;
    while (static_cast<int>(added.size()) < killAfter && (open = Hear(fds[0], &note))) take(note);
    if (open) {
      ::usleep(pauseUs);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    while (Hear(fds[0], &note)) take(note);
    ::close(fds[0]);
    ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "the child failed on its own at step " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << " with code "
        << failedCode;

    // The add under way when the kill came, and a delete that had begun, may or may not have
    // happened; everything reported done must have.
    std::set<int> either;
    if (!done && static_cast<int>(added.size()) < count) either.insert(next_ + static_cast<int>(added.size()));
    for (int d : deleting) {
      if (deleted.count(d) == 0) either.insert(d);
    }
    for (int d : added) present_.insert(d);
    for (int d : deleted) present_.erase(d);
    for (int d : either) {
      present_.erase(d);
      interrupted_.insert(d);
    }
    next_ += count;

    vdb::CDataBase db;
    OpenOrRepair(&db, dir);
    DataBaseView view;
    ReadDataBase(&db, &view, false);
    if (HasFatalFailure()) return;
    ExpectNoHiddenRecords(&db, dir);
    std::set<int> found;
    for (const DiscView& d : view.discs) {
      int n = DiscNumber(d.title);
      EXPECT_TRUE(n >= 0 && n < next_ && SameDisc(ViewOf(MakeDisc(n)), d)) << "unknown or damaged disc " << Describe(d);
      EXPECT_TRUE(found.insert(n).second) << "disc " << n << " twice";
      EXPECT_TRUE(present_.count(n) != 0 || either.count(n) != 0) << "disc " << Describe(d) << " should be gone";
    }
    for (int d : present_) EXPECT_EQ(1u, found.count(d)) << "disc " << d << " was reported added";
    // Tracks of no listed disc: only those of an interrupted add or delete.
    for (const TrackView& t : view.tracks) {
      bool held = false;
      for (const DiscView& d : view.discs) {
        for (const TrackView& dt : d.tracks) held = held || dt.id == t.id;
      }
      if (!held) {
        EXPECT_EQ(1u, interrupted_.count(DiscNumber(t.title))) << "track \"" << Utf8(t.title) << "\" of no disc";
      }
    }
    // Whatever was interrupted is settled now.
    for (int d : either) {
      if (found.count(d) != 0) present_.insert(d);
    }
    if (rng->operator()() % 4 == 0) {
      // Now and then the recovered database is checked key by key as well.
      ReadDataBase(&db, &view, true);
    }
    EXPECT_EQ(0, db.Close());
  }
};

// Each series: a new database, then trials on it one after another.
TEST_P(CrashTest, KilledWriterLosesNothingItReported) {
  const unsigned int seed = GetParam();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int series = 0; series < 3; ++series) {
    ScratchDir dir;
    {
      vdb::CDataBase db;
      ASSERT_EQ(0, db.Create(dir.path().c_str()));
      ASSERT_EQ(0, db.Close());
    }
    present_.clear();
    interrupted_.clear();
    next_ = 0;
    for (int trial = 0; trial < 10; ++trial) {
      Trial(dir.path(), &rng, series * 10 + trial);
      if (HasFailure()) return;
    }
  }
}

// Four seeds, 30 trials each.
INSTANTIATE_TEST_SUITE_P(Seeds, CrashTest, ::testing::Values(11u, 22u, 33u, 44u));

}  // namespace
}  // namespace vdb_test

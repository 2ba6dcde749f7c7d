// Fault sweeps. One scenario runs again and again, each time with one fault armed: the Nth file
// operation fails, the disk runs full after N bytes, or the Nth allocation fails, for N = 1, 2,
// 3, ... until the scenario completes without reaching the fault. Each run must answer only
// documented codes and leak nothing, and afterwards (seams disarmed) the database must open, or
// repair and open, holding exactly what the operations that answered 0 stored.
//
// A run costs a Create (or a Repair) of a whole database, so the sweep does not try every N:
// a counting run first measures where each step of the scenario begins and ends, and every
// step is then swept densely at its start and end and in even strides through its middle.
// Long steps that repeat one pattern (creating or rewriting hundreds of index files) are thus
// sampled, short ones (an add, a delete, a Close) are covered whole. With the environment
// variable VEXODB_SWEEP_EVERY_POINT set to 1 every event of every step is tried; such a run can
// be spread over processes with VEXODB_SWEEP_SHARD=k/m (this process tries every m-th event
// from the k-th on, k counted from 0).
#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/data_base.h"
#include "platform/fault_injection.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VEXODB_LEAK_CHECK() __lsan_do_recoverable_leak_check()
#else
#define VEXODB_LEAK_CHECK() 0
#endif

#include "VdbErr.h"
#include "support/alloc_fault.h"
#include "tables/repair_text_file.h"
#include "support/host_entries.h"
#include "support/test_util.h"
#include "tables/robustness_support.h"

namespace vdb_test {
namespace {

namespace fault = vdb::fault;

// ---------------------------------------------------------------------------------------------
// The seams as counters of events: file operations, bytes written, allocations.

enum class Seam { kFileOp, kFullDisk, kMemory };

const char* SeamName(Seam seam) {
  switch (seam) {
    case Seam::kFileOp: return "file operation";
    case Seam::kFullDisk: return "full disk after byte";
    case Seam::kMemory: return "allocation";
  }
  return "";
}

// A disk that holds more than any scenario writes: the counting run measures bytes against it.
const long long kRoomyDisk = 0x7FFFFFFF;

// Arms the seam so that it only counts.
void StartCounting(Seam seam) {
  fault::Reset();
  if (seam == Seam::kFullDisk) fault::FullDiskAfter(kRoomyDisk);
  if (seam == Seam::kMemory) FailAllocation(LONG_MAX);
}

// Events counted since the seam was armed. Allocates nothing.
long long SeamPosition(Seam seam) {
  switch (seam) {
    case Seam::kFileOp: return fault::Calls(fault::OP_ANY);
    case Seam::kMemory: return AllocationsSinceArmed();
    case Seam::kFullDisk: {
      // The seam tells what is left only by handing it out; hand it back at once.
      unsigned int left = fault::WritableBytes(0xFFFFFFFFu);
      fault::FullDiskAfter(left);
      return kRoomyDisk - left;
    }
  }
  return 0;
}

// Event n (1-based) fails: the nth file operation, the nth byte written, the nth allocation.
void Arm(Seam seam, long long n) {
  fault::Reset();
  switch (seam) {
    case Seam::kFileOp: fault::FailNth(fault::OP_ANY, static_cast<long>(n)); break;
    case Seam::kFullDisk: fault::FullDiskAfter(n - 1); break;
    case Seam::kMemory: FailAllocation(static_cast<long>(n)); break;
  }
}

// Disarms every seam; true when the armed event was reached.
bool Disarm(Seam seam, long long n) {
  bool allocFired = AllocationFaultFired();
  StopAllocationFaults();
  bool fired = false;
  switch (seam) {
    case Seam::kFileOp: fired = fault::Calls(fault::OP_ANY) >= n; break;
    case Seam::kFullDisk: fired = fault::WritableBytes(1) == 0; break;  // the disk ran full
    case Seam::kMemory: fired = allocFired; break;
  }
  fault::Reset();
  return fired;
}

// How densely each step is swept: every event of a step of at most head + middle + tail
// events, else the first head, the last tail and middle evenly spaced in between.
struct Density {
  int head, middle, tail;
};

bool EveryPoint() {
  const char* every = std::getenv("VEXODB_SWEEP_EVERY_POINT");
  return every != nullptr && std::string(every) == "1";
}

// whole: the steps whose every event is tried whatever the density.
std::vector<long long> PlanEvents(const std::vector<long long>& stepEnds, Density d, const std::vector<bool>& whole) {
  if (EveryPoint()) d = Density{INT_MAX / 4, 0, INT_MAX / 4};
  std::vector<long long> plan;
  long long begin = 0;
  for (size_t step = 0; step < stepEnds.size(); ++step) {
    long long end = stepEnds[step];
    long long size = end - begin;
    if (size <= d.head + d.middle + d.tail || whole[step]) {
      for (long long n = begin + 1; n <= end; ++n) plan.push_back(n);
    } else {
      for (int i = 1; i <= d.head; ++i) plan.push_back(begin + i);
      for (int i = 0; i < d.tail; ++i) plan.push_back(end - i);
      long long span = size - d.head - d.tail;
      for (int k = 1; k <= d.middle; ++k) plan.push_back(begin + d.head + span * k / (d.middle + 1));
    }
    begin = std::max(begin, end);
  }
  std::sort(plan.begin(), plan.end());
  plan.erase(std::unique(plan.begin(), plan.end()), plan.end());
  int shard = 0, shards = 1;
  const char* spread = std::getenv("VEXODB_SWEEP_SHARD");
  if (spread != nullptr && std::sscanf(spread, "%d/%d", &shard, &shards) == 2 && shards > 1 && shard >= 0) {
    std::vector<long long> mine;
    for (size_t i = static_cast<size_t>(shard); i < plan.size(); i += static_cast<size_t>(shards)) mine.push_back(plan[i]);
    plan.swap(mine);
  }
  return plan;
}

// ---------------------------------------------------------------------------------------------
// Scenarios

const int kNotRun = 1;  // no documented code is positive
const int kMaxSteps = 24;

// What one run answered. Filled while a seam is armed, so it is a plain array.
struct Outcome {
  int code[kMaxSteps];
  long long stepEnd[kMaxSteps];
  Seam seam;
  bool counting;
  void Reset(Seam s, bool count) {
    for (int i = 0; i < kMaxSteps; ++i) {
      code[i] = kNotRun;
      stepEnd[i] = 0;
    }
    seam = s;
    counting = count;
  }
  void Set(int step, int result) {
    code[step] = result;
    if (counting) stepEnd[step] = SeamPosition(seam);
  }
  bool Ok(int step) const { return code[step] == 0; }
};

class Scenario {
 public:
  virtual ~Scenario() {}
  virtual int StepCount() const = 0;
  virtual const char* StepName(int step) const = 0;
  // Unarmed set-up of a fresh directory.
  virtual void Prepare(const std::string& dir) { (void)dir; }
  // Runs armed: nothing here may allocate but the library (and the host entries it calls).
  virtual void Run(const char* dir, Outcome* out) = 0;
  // Unarmed checks of the directory the run left.
  virtual void Verify(const std::string& dir, const Outcome& out) = 0;
  // Steps whose every file operation or allocation the sweep tries, however long they are.
  virtual bool SweptWhole(int step) const {
    (void)step;
    return false;
  }
};

enum DiscState { kAbsent, kPresent };

struct ExpectedDisc {
  DiscView disc;
  DiscState state;
  int id;  // when added: the id the add reported
  bool deleted = false;  // a delete of it answered 0
};

const char* StateName(DiscState state) {
  return state == kAbsent ? "absent" : "present";
}

DiscState AddedState(int addCode) { return addCode == 0 ? kPresent : kAbsent; }

// Added, then maybe deleted (deleteCode kNotRun when no delete was tried). A delete that
// failed changed nothing.
DiscState DeletedState(int addCode, int deleteCode) {
  if (addCode != 0 || deleteCode == kNotRun) return AddedState(addCode);
  return deleteCode == 0 ? kAbsent : kPresent;
}

// The discs of view are exactly the expected ones. Returns the tracks that no listed disc
// holds, for the caller to account for.
std::vector<TrackView> CompareDiscs(const DataBaseView& view, const std::vector<ExpectedDisc>& expected) {
  for (const DiscView& d : view.discs) {
    auto it = std::find_if(expected.begin(), expected.end(), [&](const ExpectedDisc& e) { return e.disc.title == d.title; });
    if (it == expected.end() || it->state == kAbsent) {
      ADD_FAILURE() << "unexpected disc " << Describe(d);
    } else {
      EXPECT_TRUE(SameDisc(it->disc, d)) << "disc read back as " << Describe(d) << ", stored as " << Describe(it->disc);
    }
  }
  for (const ExpectedDisc& e : expected) {
    long found = std::count_if(view.discs.begin(), view.discs.end(), [&](const DiscView& d) { return d.title == e.disc.title; });
    if (e.state == kPresent) {
      EXPECT_EQ(1, found) << "disc " << Describe(e.disc) << " whose add answered 0";
    }
  }
  std::vector<TrackView> loose;
  for (const TrackView& t : view.tracks) {
    bool held = false;
    for (const DiscView& d : view.discs) {
      for (const TrackView& dt : d.tracks) held = held || dt.id == t.id;
    }
    if (!held) loose.push_back(t);
  }
  return loose;
}

// Every loose track is an error, but for one case: when the disk refuses every write after a
// disc's delete flag was written, the delete stands and the tracks whose flags could not be
// written stay as tracks of no disc.
void ExpectNoLooseTracks(const std::vector<TrackView>& loose, const std::vector<ExpectedDisc>& expected, Seam seam) {
  for (const TrackView& t : loose) {
    bool outlivesDeletedDisc = false;
    for (const ExpectedDisc& e : expected) {
      outlivesDeletedDisc = outlivesDeletedDisc || (seam == Seam::kFullDisk && e.deleted && t.cdId == e.id);
    }
    EXPECT_TRUE(outlivesDeletedDisc) << "track \"" << Utf8(t.title) << "\" (disc id " << t.cdId << ") belongs to no disc";
  }
}

// The recovered database still takes a change and opens again without a repair.
void ExpectUsable(vdb::CDataBase* db, const std::string& dir) {
  int code = 0;
  ICdTable* cds = db->GetCdTable(&code);
  const int before = cds->GetCount();
  HostCd probe("Probe After Recovery", "Checker", 0xABCD12);
  probe.Track("Probe Track", "Checker");
  int id = 0;
  EXPECT_EQ(0, cds->AddSorted(&probe, &id));
  EXPECT_EQ(0, db->Close());
  ASSERT_EQ(0, db->Open(dir.c_str())) << "a recovered database needs a second repair";
  EXPECT_EQ(before + 1, db->GetCdTable(&code)->GetCount());
  cds = db->GetCdTable(&code);
  cds->SetSortMode(1);
  int at = cds->FindKey(probe.title.c_str());
  std::unique_ptr<ICdEntry> e(at >= 0 ? cds->GetEntryAt(at, &code, 1) : nullptr);
  ASSERT_TRUE(e != nullptr);
  EXPECT_EQ(id, e->GetId());
  EXPECT_EQ(1, e->GetTrackCount());
  cds->SetSortMode(0);
  EXPECT_EQ(0, db->Close());
}

// Recovers the database the run left and reads it whole. resort: a SortIndexes failed, and
// indexes it did not reach may still hold appended entries out of order; the host sorts again.
void Recover(vdb::CDataBase* db, const std::string& dir, DataBaseView* view, bool resort = false) {
  OpenOrRepair(db, dir);
  if (resort) {
    int code = 0;
    QuietProgress progress;
    EXPECT_EQ(0, db->GetCdTable(&code)->SortIndexes(&progress));
    EXPECT_EQ(0, db->GetTrackTable(&code)->SortIndexes(&progress));
  }
  ReadDataBase(db, view);
  ExpectNoHiddenRecords(db, dir);
}

// (a) A whole life: Create, add discs with tracks (sorted and appended, narrow and wide texts,
// a shared hash key, a shared title prefix), find and delete one, SortIndexes, Close, Open, add
// one more, Close.
class WholeCycle : public Scenario {
 public:
  enum Step { kNew, kCreate, kAddA, kAddB, kAddC, kAddD, kFindA, kDeleteA, kSort, kClose, kOpen, kAddE, kCloseAgain, kSteps };

  WholeCycle()
      : a_("Amber Road", "Birchwood", 0x1200),
        b_("一二三", "Kino", 0x1234),
        c_("Zoë", "Группа", 0x1200),
        d_("Amber Roadhouse", "Birchwood", 0x56FF),
        e_("Help", "Beatles", 0x0100),
        keyA_(T("Amber Road")) {
    a_.Track("Yellowtail", "Alder").Track("Ça ira", "Birchwood");
    b_.Track("Ветер", "Kino");
    c_.Track("Звезда", "Цой").Track("Lantern", "The Birches").Track("Zoë", "Zoë");
    c_.text2 = T("一");
    e_.Track("Yesterday", "Beatles");
  }

  int StepCount() const override { return kSteps; }
  const char* StepName(int step) const override {
    static const char* const names[] = {"new manager", "Create", "AddSorted A", "AddAppended B", "AddSorted C",
                                        "AddSorted D", "FindKey A", "DeleteAt A", "SortIndexes", "Close",
                                        "Open", "AddSorted E", "Close again"};
    return names[step];
  }

  void Run(const char* dir, Outcome* out) override {
    idA_ = idB_ = idC_ = idD_ = idE_ = 0;
    std::unique_ptr<vdb::CDataBase> db(new (std::nothrow) vdb::CDataBase());
    out->Set(kNew, db != nullptr ? 0 : VDB_ERR_MEMORY);
    if (db == nullptr) return;
    out->Set(kCreate, db->Create(dir));
    if (!out->Ok(kCreate)) return;
    int code = 0;
    ICdTable* cds = db->GetCdTable(&code);
    out->Set(kAddA, cds->AddSorted(&a_, &idA_));
    out->Set(kAddB, cds->AddAppended(&b_, &idB_));
    out->Set(kAddC, cds->AddSorted(&c_, &idC_));
    out->Set(kAddD, cds->AddSorted(&d_, &idD_));
    cds->SetSortMode(1);
    int ordinal = cds->FindKey(keyA_.c_str());
    out->Set(kFindA, ordinal >= 0 ? 0 : ordinal);
    if (ordinal >= 0) out->Set(kDeleteA, cds->DeleteAt(ordinal));
    cds->SetSortMode(0);
    QuietProgress progress;
    out->Set(kSort, cds->SortIndexes(&progress));
    out->Set(kClose, db->Close());
    out->Set(kOpen, db->Open(dir));
    out->Set(kAddE, cds->AddSorted(&e_, &idE_));
    if (out->Ok(kOpen)) out->Set(kCloseAgain, db->Close());
  }

  void Verify(const std::string& dir, const Outcome& out) override {
    vdb::CDataBase db;
    if (!out.Ok(kNew) || !out.Ok(kCreate)) {
      // No database came about; the directory must still take a new one.
      ASSERT_EQ(0, db.Create(dir.c_str()));
      ASSERT_EQ(0, db.Close());
      ASSERT_EQ(0, db.Open(dir.c_str()));
      int code = 0;
      EXPECT_EQ(0, db.GetCdTable(&code)->GetCount());
      EXPECT_EQ(0, db.GetTrackTable(&code)->GetCount());
      ExpectUsable(&db, dir);
      return;
    }
    // FindKey finds A exactly when A's add answered 0 (D only shares its prefix).
    if (!out.Ok(kAddA) && out.code[kFindA] != kNotRun) {
      EXPECT_EQ(-1, out.code[kFindA]) << "FindKey found a disc that is not there";
    }
    std::vector<ExpectedDisc> expected = {
        {ViewOf(a_), DeletedState(out.code[kAddA], out.code[kDeleteA]), idA_, out.code[kDeleteA] == 0},
        {ViewOf(b_), AddedState(out.code[kAddB]), idB_},
        {ViewOf(c_), AddedState(out.code[kAddC]), idC_},
        {ViewOf(d_), AddedState(out.code[kAddD]), idD_},
        {ViewOf(e_), AddedState(out.code[kAddE]), idE_},
    };
    EXPECT_NE(VDB_ERR_ALREADY_OPEN, out.code[kOpen]) << "Close left a table open";
    if (!out.Ok(kOpen)) {
      EXPECT_EQ(VDB_ERR_NOT_OPEN, out.code[kAddE]);
    }
    DataBaseView view;
    Recover(&db, dir, &view);
    if (::testing::Test::HasFatalFailure()) return;
    ExpectNoLooseTracks(CompareDiscs(view, expected), expected, out.seam);
    ExpectUsable(&db, dir);
  }

 private:
  HostCd a_, b_, c_, d_, e_;
  Text keyA_;
  int idA_ = 0, idB_ = 0, idC_ = 0, idD_ = 0, idE_ = 0;
};

// (b) Repair of both tables of a database whose index files and count lists are gone, then
// Open and Close. The records hold live and deleted discs and tracks.
class RepairBoth : public Scenario {
 public:
  enum Step { kNew, kRepairDiscs, kRepairTracks, kOpen, kClose, kSteps };

  RepairBoth() {
    vdb::CDataBase db;
    EXPECT_EQ(0, db.Create(source_.path().c_str()));
    int code = 0;
    ICdTable* cds = db.GetCdTable(&code);
    ITrackTable* tracks = db.GetTrackTable(&code);
    int id = 0;
    HostCd a("Amber Road", "Birchwood", 0x1200);
    a.Track("Yellowtail", "Alder").Track("Yellowtail Two", "Alder");
    HostCd gone("Gone", "Deleted", 0x1200);
    gone.Track("Gone Track", "Deleted");
    HostCd b("Кино", "Группа", 0x1200);
    b.Track("Звезда", "Цой");
    HostCd c("Zoë", "一二三", 0x80000000u);
    HostCd d("Help", "Beatles", 0x0100);
    d.Track("Ça ira", "Zoë").Track("Dizzy", "Beatles");
    d.text1 = T("一");
    EXPECT_EQ(0, cds->AddSorted(&a, &id));
    EXPECT_EQ(0, cds->AddSorted(&gone, &id));
    EXPECT_EQ(0, cds->AddAppended(&b, &id));
    EXPECT_EQ(0, cds->AddSorted(&c, &id));
    EXPECT_EQ(0, cds->AddSorted(&d, &id));
    HostTrack loose("Lantern", "The Birches"), dropped("Dropped", "Nobody");
    EXPECT_EQ(0, tracks->AddSorted(&loose, &id));
    EXPECT_EQ(0, tracks->AddSorted(&dropped, &id));
    EXPECT_EQ(0, tracks->Delete(id));
    cds->SetSortMode(1);
    EXPECT_EQ(0, cds->DeleteAt(cds->FindKey(gone.title.c_str())));
    cds->SetSortMode(0);
    EXPECT_EQ(0, db.Close());
    EXPECT_EQ(0, db.Open(source_.path().c_str()));
    ReadDataBase(&db, &stored_);
    EXPECT_EQ(4u, stored_.discs.size());
    EXPECT_EQ(6u, stored_.tracks.size());
    EXPECT_EQ(0, db.Close());
    discs_ = ReadFile(source_.File("VECDB.DAT"));
    tracks_ = ReadFile(source_.File("VETRKDB.DAT"));
  }

  int StepCount() const override { return kSteps; }
  const char* StepName(int step) const override {
    static const char* const names[] = {"new manager", "disc table Repair", "track table Repair", "Open", "Close"};
    return names[step];
  }

  // Only the data files: every index file and both count lists are missing.
  void Prepare(const std::string& dir) override {
    WriteFile(dir + "/VECDB.DAT", discs_);
    WriteFile(dir + "/VETRKDB.DAT", tracks_);
  }

  void Run(const char* dir, Outcome* out) override {
    std::unique_ptr<vdb::CDataBase> db(new (std::nothrow) vdb::CDataBase());
    out->Set(kNew, db != nullptr ? 0 : VDB_ERR_MEMORY);
    if (db == nullptr) return;
    int code = 0;
    QuietProgress progress;
    ICdTable* cds = db->GetCdTable(&code);
    ITrackTable* tracks = db->GetTrackTable(&code);
    if (cds != nullptr) out->Set(kRepairDiscs, cds->Repair(dir, &progress));
    if (tracks != nullptr) out->Set(kRepairTracks, tracks->Repair(dir, &progress));
    out->Set(kOpen, db->Open(dir));
    if (out->Ok(kOpen)) out->Set(kClose, db->Close());
  }

  void Verify(const std::string& dir, const Outcome& out) override {
    EXPECT_NE(VDB_ERR_ALREADY_OPEN, out.code[kOpen]) << "a Repair left its table open";
    vdb::CDataBase db;
    DataBaseView view;
    Recover(&db, dir, &view);
    if (::testing::Test::HasFatalFailure()) return;
    // Records never move: the same discs and tracks under the same ids.
    ASSERT_EQ(stored_.discs.size(), view.discs.size());
    for (size_t i = 0; i < view.discs.size(); ++i) {
      EXPECT_TRUE(SameDisc(stored_.discs[i], view.discs[i]) && stored_.discs[i].id == view.discs[i].id)
          << Describe(view.discs[i]);
    }
    ASSERT_EQ(stored_.tracks.size(), view.tracks.size());
    for (size_t i = 0; i < view.tracks.size(); ++i) {
      EXPECT_EQ(stored_.tracks[i].id, view.tracks[i].id);
      EXPECT_EQ(stored_.tracks[i].title, view.tracks[i].title);
    }
    ExpectUsable(&db, dir);
  }

 private:
  ScratchDir source_;
  DataBaseView stored_;
  Bytes discs_, tracks_;
};

// (c) The track table alone: sorted and appended adds (narrow, wide, a shared prefix), Delete by
// id, DeleteAt by ordinal, SortIndexes, Close; beside a disc whose track must stay untouched.
class TrackTableOnly : public Scenario {
 public:
  enum Step { kNew, kOpen, kAdd1, kAdd2, kAdd3, kAdd4, kDelete1, kFind4, kDeleteAt4, kSort, kClose, kSteps };

  TrackTableOnly()
      : disc_("Amber Road", "Birchwood", 0x1200),
        t1_("Yellowtail", "Alder"),
        t2_("Ветер", "Кино"),
        t3_("Yellowtail Two", "Alder"),
        t4_("Lantern", "The Birches"),
        key4_(T("Lantern")) {
    disc_.Track("Held Track", "Birchwood");
    t3_.text2 = T("一");
  }

  int StepCount() const override { return kSteps; }
  const char* StepName(int step) const override {
    static const char* const names[] = {"new manager", "Open", "AddSorted 1", "AddAppended 2", "AddSorted 3", "AddSorted 4",
                                        "Delete 1", "FindKey 4", "DeleteAt 4", "SortIndexes", "Close"};
    return names[step];
  }

  void Prepare(const std::string& dir) override {
    vdb::CDataBase db;
    ASSERT_EQ(0, db.Create(dir.c_str()));
    int code = 0;
    int id = 0;
    ASSERT_EQ(0, db.GetCdTable(&code)->AddSorted(&disc_, &id));
    ASSERT_EQ(0, db.Close());
  }

  void Run(const char* dir, Outcome* out) override {
    id1_ = id2_ = id3_ = id4_ = 0;
    std::unique_ptr<vdb::CDataBase> db(new (std::nothrow) vdb::CDataBase());
    out->Set(kNew, db != nullptr ? 0 : VDB_ERR_MEMORY);
    if (db == nullptr) return;
    out->Set(kOpen, db->Open(dir));
    if (!out->Ok(kOpen)) return;
    int code = 0;
    ITrackTable* tracks = db->GetTrackTable(&code);
    out->Set(kAdd1, tracks->AddSorted(&t1_, &id1_));
    out->Set(kAdd2, tracks->AddAppended(&t2_, &id2_));
    out->Set(kAdd3, tracks->AddSorted(&t3_, &id3_));
    out->Set(kAdd4, tracks->AddSorted(&t4_, &id4_));
    if (out->Ok(kAdd1)) out->Set(kDelete1, tracks->Delete(id1_));
    tracks->SetSortMode(1);
    int ordinal = tracks->FindKey(key4_.c_str());
    out->Set(kFind4, ordinal >= 0 ? 0 : ordinal);
    if (ordinal >= 0) out->Set(kDeleteAt4, tracks->DeleteAt(ordinal));
    tracks->SetSortMode(0);
    QuietProgress progress;
    out->Set(kSort, tracks->SortIndexes(&progress));
    out->Set(kClose, db->Close());
  }

  void Verify(const std::string& dir, const Outcome& out) override {
    vdb::CDataBase db;
    if (!out.Ok(kAdd4) && out.code[kFind4] != kNotRun) {
      EXPECT_EQ(-1, out.code[kFind4]) << "FindKey found a track that is not there";
    }
    DataBaseView view;
    Recover(&db, dir, &view);
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<ExpectedDisc> expected = {{ViewOf(disc_), kPresent, 0}};
    std::vector<TrackView> loose = CompareDiscs(view, expected);
    struct Loose {
      const HostTrack* track;
      DiscState state;
    } wanted[] = {{&t1_, DeletedState(out.code[kAdd1], out.code[kDelete1])},
                  {&t2_, AddedState(out.code[kAdd2])},
                  {&t3_, AddedState(out.code[kAdd3])},
                  {&t4_, DeletedState(out.code[kAdd4], out.code[kDeleteAt4])}};
    for (const Loose& w : wanted) {
      long found = std::count_if(loose.begin(), loose.end(), [&](const TrackView& t) { return t.title == w.track->title; });
      long wantedCount = w.state == kPresent ? 1 : 0;
      EXPECT_EQ(wantedCount, found) << "track \"" << Utf8(w.track->title) << "\" expected " << StateName(w.state);
    }
    for (const TrackView& t : loose) {
      bool known = std::any_of(std::begin(wanted), std::end(wanted), [&](const Loose& w) { return w.track->title == t.title; });
      EXPECT_TRUE(known) << "unexpected track \"" << Utf8(t.title) << "\"";
      EXPECT_EQ(0, t.cdId);
    }
    ExpectUsable(&db, dir);
  }

 private:
  HostCd disc_;
  HostTrack t1_, t2_, t3_, t4_;
  Text key4_;
  int id1_ = 0, id2_ = 0, id3_ = 0, id4_ = 0;
};

// (d) Deletes on both tables in a database that holds discs already: six discs of three tracks
// and two loose tracks are opened, four discs added (sorted and appended), one stored disc found
// and deleted, a loose track deleted by ordinal, both tables sorted, closed. A delete that
// answered a failure must leave its disc (with every track) or its track as it was.
class DeleteBoth : public Scenario {
 public:
  enum Step {
    kNew, kOpen, kAdd1, kAdd2, kAdd3, kAdd4, kFindDisc, kDeleteDisc, kFindTrack, kDeleteTrack, kSortDiscs,
    kSortTracks, kClose, kSteps
  };

  DeleteBoth()
      : stored_{{"Amber Road", "Birchwood", 0x1200}, {"Amber Roadhouse", "Birchwood", 0x1200},
                {"Кино", "Группа", 0x1234},          {"Zoë", "一二三", 0x80000000u},
                {"Help", "Beatles", 0x0100},         {"Yarrow", "Alder", 0x56FF}},
        added_{{"Lantern Days", "The Birches", 0x1200}, {"Ветер", "Кино", 0x4400},
               {"Amber", "Birchwood", 0x1299},          {"yarrow", "一", 0x0101}},
        keepTrack_("Lantern", "The Birches"),
        goneTrack_("Dropped", "Nobody"),
        victim_(T("Amber Road")),
        trackVictim_(T("Dropped")) {
    const char* const titles[] = {"Yellowtail", "Ça ira", "Dizzy", "Звезда", "Ветер", "Yellowtail Two"};
    for (size_t d = 0; d < 6; ++d) {
      for (int t = 0; t < 3; ++t) stored_[d].Track(titles[(d + t) % 6], t == 1 ? "Цой" : "Alder");
    }
    stored_[3].text2 = T("一");
    for (size_t d = 0; d < 4; ++d) added_[d].Track("Added", d % 2 ? "Группа" : "Birch").Track("Added Two", "Birch");
    vdb::CDataBase db;
    EXPECT_EQ(0, db.Create(source_.path().c_str()));
    int code = 0, id = 0;
    for (HostCd& cd : stored_) EXPECT_EQ(0, db.GetCdTable(&code)->AddSorted(&cd, &storedIds_[&cd - stored_]));
    EXPECT_EQ(0, db.GetTrackTable(&code)->AddSorted(&keepTrack_, &id));
    EXPECT_EQ(0, db.GetTrackTable(&code)->AddAppended(&goneTrack_, &id));
    EXPECT_EQ(0, db.Close());
  }

  int StepCount() const override { return kSteps; }
  const char* StepName(int step) const override {
    static const char* const names[] = {"new manager", "Open",         "AddSorted 1", "AddAppended 2", "AddSorted 3",
                                        "AddAppended 4", "FindKey disc", "DeleteAt disc", "FindKey track",
                                        "track DeleteAt", "disc SortIndexes", "track SortIndexes", "Close"};
    return names[step];
  }

  bool SweptWhole(int step) const override { return step == kDeleteDisc || step == kDeleteTrack || step == kClose; }

  void Prepare(const std::string& dir) override {
    std::filesystem::copy(source_.path(), dir, std::filesystem::copy_options::recursive);
  }

  void Run(const char* dir, Outcome* out) override {
    for (int& id : addedIds_) id = 0;
    std::unique_ptr<vdb::CDataBase> db(new (std::nothrow) vdb::CDataBase());
    out->Set(kNew, db != nullptr ? 0 : VDB_ERR_MEMORY);
    if (db == nullptr) return;
    out->Set(kOpen, db->Open(dir));
    if (!out->Ok(kOpen)) return;
    int code = 0;
    ICdTable* cds = db->GetCdTable(&code);
    ITrackTable* tracks = db->GetTrackTable(&code);
    for (int i = 0; i < 4; ++i) {
      out->Set(kAdd1 + i, i % 2 == 0 ? cds->AddSorted(&added_[i], &addedIds_[i]) : cds->AddAppended(&added_[i], &addedIds_[i]));
    }
    cds->SetSortMode(1);
    int ordinal = cds->FindKey(victim_.c_str());
    out->Set(kFindDisc, ordinal >= 0 ? 0 : ordinal);
    if (ordinal >= 0) out->Set(kDeleteDisc, cds->DeleteAt(ordinal));
    cds->SetSortMode(0);
    tracks->SetSortMode(1);
    ordinal = tracks->FindKey(trackVictim_.c_str());
    out->Set(kFindTrack, ordinal >= 0 ? 0 : ordinal);
    if (ordinal >= 0) out->Set(kDeleteTrack, tracks->DeleteAt(ordinal));
    tracks->SetSortMode(0);
    QuietProgress progress;
    out->Set(kSortDiscs, cds->SortIndexes(&progress));
    out->Set(kSortTracks, tracks->SortIndexes(&progress));
    out->Set(kClose, db->Close());
  }

  void Verify(const std::string& dir, const Outcome& out) override {
    EXPECT_NE(VDB_ERR_ALREADY_OPEN, out.code[kOpen]) << "Close left a table open";
    vdb::CDataBase db;
    DataBaseView view;
    Recover(&db, dir, &view, out.code[kSortDiscs] != 0 || out.code[kSortTracks] != 0);
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<ExpectedDisc> expected;
    for (size_t d = 0; d < 6; ++d) {
      bool victim = d == 0;
      expected.push_back({ViewOf(stored_[d]), victim ? DeletedState(0, out.code[kDeleteDisc]) : kPresent, storedIds_[d],
                          victim && out.code[kDeleteDisc] == 0});
    }
    for (size_t d = 0; d < 4; ++d) expected.push_back({ViewOf(added_[d]), AddedState(out.code[kAdd1 + d]), addedIds_[d]});
    std::vector<TrackView> loose = CompareDiscs(view, expected);
    std::vector<TrackView> strays;
    for (const TrackView& t : loose) {
      if (t.title == keepTrack_.title || t.title == goneTrack_.title) {
        EXPECT_EQ(0, t.cdId);
      } else {
        strays.push_back(t);
      }
    }
    ExpectNoLooseTracks(strays, expected, out.seam);
    auto listed = [&](const HostTrack& track) {
      return std::count_if(loose.begin(), loose.end(), [&](const TrackView& t) { return t.title == track.title; });
    };
    EXPECT_EQ(1, listed(keepTrack_));
    EXPECT_EQ(DeletedState(0, out.code[kDeleteTrack]) == kPresent ? 1 : 0, listed(goneTrack_))
        << "track DeleteAt answered " << out.code[kDeleteTrack];
    ExpectUsable(&db, dir);
  }

 private:
  ScratchDir source_;
  HostCd stored_[6];
  HostCd added_[4];
  HostTrack keepTrack_, goneTrack_;
  Text victim_, trackVictim_;
  int storedIds_[6] = {};
  int addedIds_[4] = {};
};

// ---------------------------------------------------------------------------------------------
// The sweep

// One run with event n armed; returns whether the fault was reached. Checks the codes and the
// directory the run left.
bool RunOnce(Scenario* scenario, Seam seam, long long n) {
  ScratchDir dir;
  scenario->Prepare(dir.path());
  if (::testing::Test::HasFatalFailure()) return false;
  Outcome out;
  out.Reset(seam, false);
  Arm(seam, n);
  scenario->Run(dir.path().c_str(), &out);
  bool fired = Disarm(seam, n);
  SCOPED_TRACE(std::string(SeamName(seam)) + " " + std::to_string(n) + (fired ? " failed" : " not reached"));
  std::string codes;
  for (int step = 0; step < scenario->StepCount(); ++step) {
    if (out.code[step] == kNotRun) continue;
    codes += std::string(" ") + scenario->StepName(step) + "=" + std::to_string(out.code[step]);
    EXPECT_TRUE(IsDocumentedCode(out.code[step])) << scenario->StepName(step) << " answered " << out.code[step];
  }
  SCOPED_TRACE("results:" + codes);
  if (!fired) {
    for (int step = 0; step < scenario->StepCount(); ++step) {
      EXPECT_TRUE(out.code[step] == 0 || out.code[step] == kNotRun) << scenario->StepName(step) << " failed without a fault";
    }
  }
  scenario->Verify(dir.path(), out);
  EXPECT_EQ(0, VEXODB_LEAK_CHECK()) << "the run leaked";
  return fired;
}

void Sweep(Scenario* scenario, Seam seam, Density density) {
  // The counting run: where each step ends, in events of this seam.
  std::vector<long long> stepEnds;
  {
    ScratchDir dir;
    scenario->Prepare(dir.path());
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Outcome out;
    out.Reset(seam, true);
    StartCounting(seam);
    scenario->Run(dir.path().c_str(), &out);
    Disarm(seam, LLONG_MAX);
    long long last = 0;
    for (int step = 0; step < scenario->StepCount(); ++step) {
      ASSERT_EQ(0, out.code[step]) << scenario->StepName(step) << " fails without a fault";
      last = std::max(last, out.stepEnd[step]);
      stepEnds.push_back(last);
    }
  }
  const long long total = stepEnds.back();
  ASSERT_GT(total, 0);
  std::vector<bool> whole;
  // A full disk is swept by bytes: thousands for a step that writes index files.
  for (int step = 0; step < scenario->StepCount(); ++step) whole.push_back(seam != Seam::kFullDisk && scenario->SweptWhole(step));
  const std::vector<long long> plan = PlanEvents(stepEnds, density, whole);
  std::printf("[ sweep    ] %s: %lld events, %zu tried\n", SeamName(seam), total, plan.size());
  if (std::getenv("VEXODB_SWEEP_STEPS") != nullptr) {
    for (int step = 0; step < scenario->StepCount(); ++step) std::printf("  %s ends at %lld\n", scenario->StepName(step), stepEnds[step]);
  }
  std::fflush(stdout);
  for (long long n : plan) {
    RunOnce(scenario, seam, n);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "sweep stopped at " << SeamName(seam) << " " << n << " of " << total;
      return;
    }
  }
  // Beyond the last event the scenario completes untouched; that ends the sweep.
  for (long long n = total + 1;; ++n) {
    if (!RunOnce(scenario, seam, n)) break;
    ASSERT_LT(n, total + 3) << "the scenario keeps reaching the fault";
  }
}

// Events per step: file and memory faults change paths at every event, a full disk mostly at
// the step where it fills up. Every event of an add is also swept by FailedAddTest below.
const Density kCycleDensity = {3, 3, 3};
const Density kCycleDiskDensity = {2, 3, 2};
const Density kRepairDensity = {3, 4, 12};
const Density kTrackDensity = {3, 3, 3};
const Density kTrackDiskDensity = {2, 3, 2};

TEST(FaultSweepTest, WholeCycleUnderFileFaults) {
  WholeCycle s;
  Sweep(&s, Seam::kFileOp, kCycleDensity);
}

TEST(FaultSweepTest, WholeCycleUnderFullDisk) {
  WholeCycle s;
  Sweep(&s, Seam::kFullDisk, kCycleDiskDensity);
}

TEST(FaultSweepTest, WholeCycleUnderMemoryFaults) {
  WholeCycle s;
  Sweep(&s, Seam::kMemory, kCycleDensity);
}

TEST(FaultSweepTest, RepairUnderFileFaults) {
  RepairBoth s;
  Sweep(&s, Seam::kFileOp, kRepairDensity);
}

TEST(FaultSweepTest, RepairUnderFullDisk) {
  RepairBoth s;
  Sweep(&s, Seam::kFullDisk, kRepairDensity);
}

TEST(FaultSweepTest, RepairUnderMemoryFaults) {
  RepairBoth s;
  Sweep(&s, Seam::kMemory, kRepairDensity);
}

// Index files sorted in chunks and merged, the way a Repair of a large table writes them.
class SmallSortChunks {
 public:
  SmallSortChunks() { vdb::SetRepairSortChunk(1, 1); }
  ~SmallSortChunks() { vdb::SetRepairSortChunk(1u << 18, 2048); }
};

TEST(FaultSweepTest, RepairInChunksUnderFileFaults) {
  SmallSortChunks chunks;
  RepairBoth s;
  Sweep(&s, Seam::kFileOp, kRepairDensity);
}

TEST(FaultSweepTest, RepairInChunksUnderMemoryFaults) {
  SmallSortChunks chunks;
  RepairBoth s;
  Sweep(&s, Seam::kMemory, kRepairDensity);
}

// Every event of DeleteBoth's deletes and Close is tried; the other steps are sampled (every
// event of an add is swept by FailedAddTest below).
const Density kDeleteDensity = {3, 3, 3};
const Density kDeleteDiskDensity = {2, 3, 2};

TEST(FaultSweepTest, DeletesOnBothTablesUnderFileFaults) {
  DeleteBoth s;
  Sweep(&s, Seam::kFileOp, kDeleteDensity);
}

TEST(FaultSweepTest, DeletesOnBothTablesUnderMemoryFaults) {
  DeleteBoth s;
  Sweep(&s, Seam::kMemory, kDeleteDensity);
}

TEST(FaultSweepTest, DeletesOnBothTablesUnderFullDisk) {
  DeleteBoth s;
  Sweep(&s, Seam::kFullDisk, kDeleteDiskDensity);
}

TEST(FaultSweepTest, TrackTableUnderFileFaults) {
  TrackTableOnly s;
  Sweep(&s, Seam::kFileOp, kTrackDensity);
}

TEST(FaultSweepTest, TrackTableUnderFullDisk) {
  TrackTableOnly s;
  Sweep(&s, Seam::kFullDisk, kTrackDiskDensity);
}

TEST(FaultSweepTest, TrackTableUnderMemoryFaults) {
  TrackTableOnly s;
  Sweep(&s, Seam::kMemory, kTrackDensity);
}

// ---------------------------------------------------------------------------------------------
// One operation on a database that stays, swept over every N: a failed add is taken back whole.
// Right after it the tables read as before the add (unless an index file could not be
// written); after Close the database opens, or is refused and repairs, and holds what it held.

struct AddCase {
  const char* name;
  bool disc;
  bool sorted;
  Seam seam;
};

class FailedAddTest : public ::testing::TestWithParam<AddCase> {};

TEST_P(FailedAddTest, LeavesTheDatabaseAsItWas) {
  const AddCase& c = GetParam();
  ScratchDir dir;
  const char* path = dir.path().c_str();
  vdb::CDataBase db;
  ASSERT_EQ(0, db.Create(path));
  int code = 0;
  ICdTable* cds = db.GetCdTable(&code);
  ITrackTable* tracks = db.GetTrackTable(&code);
  int id = 0;
  // Neighbours in the buckets the add uses: the same title prefix, artist and hash bucket.
  HostCd neighbour("Amber Road", "Кино", 0x1200);
  neighbour.Track("Yellowtail", "Группа");
  ASSERT_EQ(0, cds->AddSorted(&neighbour, &id));
  ASSERT_EQ(0, db.Close());
  ASSERT_EQ(0, db.Open(path));
  HostCd cd("Amber Roadhouse", "Кино", 0x1234);
  cd.Track("Yellowtail Two", "Группа").Track("Ça ira", "Zoë");
  cd.text2 = T("一");
  HostTrack track("Yellowtail Three", "Группа");
  int discs = 1, trackCount = 1;
  for (long long n = 1;; ++n) {
    Arm(c.seam, n);
    int result = c.disc ? (c.sorted ? cds->AddSorted(&cd, &id) : cds->AddAppended(&cd, &id))
                        : (c.sorted ? tracks->AddSorted(&track, &id) : tracks->AddAppended(&track, &id));
    bool fired = Disarm(c.seam, n);
    SCOPED_TRACE(std::string(SeamName(c.seam)) + " " + std::to_string(n) + ": add answered " + std::to_string(result));
    ASSERT_TRUE(IsDocumentedCode(result));
    if (result == 0) {
      discs += c.disc ? 1 : 0;
      trackCount += c.disc ? 2 : 1;
    }
    EXPECT_EQ(discs, cds->GetCount());
    EXPECT_EQ(trackCount, tracks->GetCount());
    // A failed index file write (-1, -6) may leave that file damaged until Repair; any other
    // failure leaves every index as it was.
    bool indexFileMayBeDamaged = c.seam == Seam::kFileOp && (result == VDB_ERR_CREATE || result == VDB_ERR_WRITE);
    DataBaseView view;
    if (!indexFileMayBeDamaged) ReadDataBase(&db, &view);
    ASSERT_EQ(0, db.Close());
    OpenOrRepair(&db, dir.path());
    ExpectNoHiddenRecords(&db, dir.path());
    EXPECT_EQ(discs, cds->GetCount());
    EXPECT_EQ(trackCount, tracks->GetCount());
    if (::testing::Test::HasFailure()) return;
    if (!fired) {
      EXPECT_EQ(0, result);
      break;
    }
  }
  EXPECT_EQ(0, db.Close());
}

const AddCase kAddCases[] = {
    {"DiscSortedFileFaults", true, true, Seam::kFileOp},     {"DiscAppendedFileFaults", true, false, Seam::kFileOp},
    {"TrackSortedFileFaults", false, true, Seam::kFileOp},   {"TrackAppendedFileFaults", false, false, Seam::kFileOp},
    {"DiscSortedMemoryFaults", true, true, Seam::kMemory},   {"DiscAppendedMemoryFaults", true, false, Seam::kMemory},
    {"TrackSortedMemoryFaults", false, true, Seam::kMemory}, {"TrackAppendedMemoryFaults", false, false, Seam::kMemory},
};

INSTANTIATE_TEST_SUITE_P(EveryFault, FailedAddTest, ::testing::ValuesIn(kAddCases),
                         [](const ::testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

// One delete on a database that stays, swept over every N: a delete that answers a failure
// changes nothing, neither what the open tables list right after it nor what the next Open (or
// Repair and Open) shows. Only under a full disk may a disc delete that answered 0 leave
// tracks of no disc behind.
struct DeleteCase {
  const char* name;
  bool disc;
  Seam seam;
};

class FailedDeleteTest : public ::testing::TestWithParam<DeleteCase> {};

// The same discs, under the same ids, holding the same tracks; the same tracks. (A Repair may
// list discs of one title prefix in another order than a sort by whole keys did.)
void ExpectSameView(DataBaseView before, DataBaseView after) {
  for (DataBaseView* v : {&before, &after}) {
    std::sort(v->discs.begin(), v->discs.end(), [](const DiscView& a, const DiscView& b) { return a.id < b.id; });
  }
  ASSERT_EQ(before.discs.size(), after.discs.size());
  for (size_t i = 0; i < before.discs.size(); ++i) {
    EXPECT_TRUE(SameDisc(before.discs[i], after.discs[i]) && before.discs[i].id == after.discs[i].id)
        << Describe(after.discs[i]) << " where " << Describe(before.discs[i]) << " was";
  }
  ASSERT_EQ(before.tracks.size(), after.tracks.size());
  for (size_t i = 0; i < before.tracks.size(); ++i) {
    EXPECT_EQ(before.tracks[i].id, after.tracks[i].id);
    EXPECT_EQ(before.tracks[i].title, after.tracks[i].title);
  }
}

TEST_P(FailedDeleteTest, ChangesNothingWhenItFails) {
  const DeleteCase& c = GetParam();
  ScratchDir dir;
  const char* path = dir.path().c_str();
  vdb::CDataBase db;
  ASSERT_EQ(0, db.Create(path));
  int code = 0, id = 0;
  // The victim shares its title prefix, hash key and track keys with a neighbour.
  HostCd victim("Amber Road", "Birchwood", 0x1200), neighbour("Amber Roadhouse", "Birchwood", 0x1200), wide("一二三", "Кино", 0x1234);
  victim.Track("Yellowtail", "Alder").Track("Ça ira", "Цой").Track("Yellowtail Two", "Alder");
  neighbour.Track("Yellowtail", "Alder");
  wide.Track("Ветер", "Кино");
  HostTrack loose("Lantern", "The Birches"), keep("Lantern Two", "The Birches");
  ASSERT_EQ(0, db.GetCdTable(&code)->AddSorted(&neighbour, &id));
  ASSERT_EQ(0, db.GetCdTable(&code)->AddSorted(&victim, &id));
  ASSERT_EQ(0, db.GetCdTable(&code)->AddAppended(&wide, &id));
  ASSERT_EQ(0, db.GetTrackTable(&code)->AddSorted(&keep, &id));
  ASSERT_EQ(0, db.GetTrackTable(&code)->AddSorted(&loose, &id));
  QuietProgress progress;
  ASSERT_EQ(0, db.GetCdTable(&code)->SortIndexes(&progress));
  ASSERT_EQ(0, db.GetTrackTable(&code)->SortIndexes(&progress));
  ASSERT_EQ(0, db.Close());
  ASSERT_EQ(0, db.Open(path));
  DataBaseView before;
  ReadDataBase(&db, &before);
  for (long long n = 1;; ++n) {
    ICdTable* cds = db.GetCdTable(&code);
    ITrackTable* tracks = db.GetTrackTable(&code);
    cds->SetSortMode(1);
    tracks->SetSortMode(1);
    int ordinal = c.disc ? cds->FindKey(victim.title.c_str()) : tracks->FindKey(loose.title.c_str());
    ASSERT_GE(ordinal, 0);
    Arm(c.seam, n);
    int result = c.disc ? cds->DeleteAt(ordinal) : tracks->DeleteAt(ordinal);
    bool fired = Disarm(c.seam, n);
    SCOPED_TRACE(std::string(SeamName(c.seam)) + " " + std::to_string(n) + ": DeleteAt answered " + std::to_string(result));
    ASSERT_TRUE(IsDocumentedCode(result));
    if (!fired) {
      ASSERT_EQ(0, result);
    }
    DataBaseView view;
    if (result != 0) {
      ReadDataBase(&db, &view);
      ExpectSameView(before, view);
    }
    ASSERT_EQ(0, db.Close());
    OpenOrRepair(&db, dir.path());
    ReadDataBase(&db, &view);
    ExpectNoHiddenRecords(&db, dir.path());
    if (result != 0) {
      ExpectSameView(before, view);
    } else {
      EXPECT_EQ(before.discs.size() - (c.disc ? 1 : 0), view.discs.size());
      size_t tracksLeft = before.tracks.size() - (c.disc ? victim.tracks.size() : 1);
      if (c.disc && c.seam == Seam::kFullDisk) {
        EXPECT_LE(tracksLeft, view.tracks.size());
      } else {
        EXPECT_EQ(tracksLeft, view.tracks.size());
      }
      break;
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(0, db.Close());
}

const DeleteCase kDeleteCases[] = {
    {"DiscFileFaults", true, Seam::kFileOp},    {"DiscMemoryFaults", true, Seam::kMemory},
    {"DiscFullDisk", true, Seam::kFullDisk},    {"TrackFileFaults", false, Seam::kFileOp},
    {"TrackMemoryFaults", false, Seam::kMemory}, {"TrackFullDisk", false, Seam::kFullDisk},
};

INSTANTIATE_TEST_SUITE_P(EveryFault, FailedDeleteTest, ::testing::ValuesIn(kDeleteCases),
                         [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

// SaveIndexes on both tables after a delete and an appended add, swept over every N: what it
// fails to write is left for Close, or for Repair, and the next Open (or Repair and Open) shows
// the very discs and tracks the tables held before it.
class FailedSaveTest : public ::testing::TestWithParam<Seam> {};

TEST_P(FailedSaveTest, LosesNothing) {
  const Seam seam = GetParam();
  ScratchDir source;
  HostCd kept("Amber Road", "Birchwood", 0x1200), gone("Amber Roadhouse", "Birchwood", 0x1200), added("Кино", "Группа", 0x1234);
  kept.Track("Yellowtail", "Alder");
  gone.Track("Yellowtail Two", "Alder").Track("Ça ira", "Цой");
  added.Track("Ветер", "Кино");
  {
    vdb::CDataBase db;
    ASSERT_EQ(0, db.Create(source.path().c_str()));
    int code = 0, id = 0;
    ASSERT_EQ(0, db.GetCdTable(&code)->AddSorted(&kept, &id));
    ASSERT_EQ(0, db.GetCdTable(&code)->AddSorted(&gone, &id));
    ASSERT_EQ(0, db.Close());
  }
  QuietProgress progress;
  // A full disk is swept by bytes, a thousand here: in strides, but every one in the full mode.
  const long long stride = seam == Seam::kFullDisk && !EveryPoint() ? 29 : 1;
  for (long long n = 1;; n += stride) {
    ScratchDir dir;
    std::filesystem::copy(source.path(), dir.path(), std::filesystem::copy_options::recursive);
    vdb::CDataBase db;
    ASSERT_EQ(0, db.Open(dir.path().c_str()));
    int code = 0, id = 0;
    ICdTable* cds = db.GetCdTable(&code);
    ITrackTable* tracks = db.GetTrackTable(&code);
    cds->SetSortMode(1);
    ASSERT_EQ(0, cds->DeleteAt(cds->FindKey(gone.title.c_str())));
    cds->SetSortMode(0);
    ASSERT_EQ(0, cds->AddAppended(&added, &id));  // (deletes rely on sorted indexes: after it)
    DataBaseView before;
    ReadDataBase(&db, &before, false);
    Arm(seam, n);
    int discs = cds->SaveIndexes(&progress);
    int trackResult = tracks->SaveIndexes(&progress);
    bool fired = Disarm(seam, n);
    SCOPED_TRACE(std::string(SeamName(seam)) + " " + std::to_string(n) + ": SaveIndexes answered " + std::to_string(discs) +
                 " and " + std::to_string(trackResult));
    ASSERT_TRUE(IsDocumentedCode(discs) && IsDocumentedCode(trackResult));
    if (!fired) {
      EXPECT_EQ(0, discs);
      EXPECT_EQ(0, trackResult);
    }
    db.Close();
    OpenOrRepair(&db, dir.path());
    EXPECT_EQ(0, db.GetCdTable(&code)->SortIndexes(&progress));
    DataBaseView after;
    ReadDataBase(&db, &after);
    ExpectNoHiddenRecords(&db, dir.path());
    ExpectSameView(before, after);
    EXPECT_EQ(0, db.Close());
    if (::testing::Test::HasFailure() || !fired) break;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFault, FailedSaveTest, ::testing::Values(Seam::kFileOp, Seam::kFullDisk, Seam::kMemory),
                         [](const ::testing::TestParamInfo<Seam>& info) {
                           return std::string(info.param == Seam::kFileOp ? "FileFaults"
                                              : info.param == Seam::kMemory ? "MemoryFaults" : "FullDisk");
                         });

// Close writes the count list first. When that fails, the list on disk must not pass for the
// current one: here the entries moved to other buckets while the total stayed the same, so an
// old list would still add up to the header's count.
class FailedCloseTest : public ::testing::TestWithParam<Seam> {};

TEST_P(FailedCloseTest, NeverLeavesAnOldCountListInForce) {
  const Seam seam = GetParam();
  ScratchDir dir;
  const char* path = dir.path().c_str();
  vdb::CDataBase db;
  int code = 0, id = 0;
  HostCd alpha("Alpha", "Alder", 0x0100), beta("Beta", "Birch", 0x0200);
  alpha.Track("Alpha Track", "Alder");
  beta.Track("Beta Track", "Birch");
  ASSERT_EQ(0, db.Create(path));
  ASSERT_EQ(0, db.GetCdTable(&code)->AddSorted(&alpha, &id));
  ASSERT_EQ(0, db.Close());
  for (long long n = 1;; ++n) {
    ASSERT_EQ(0, db.Open(path));
    ICdTable* cds = db.GetCdTable(&code);
    ASSERT_EQ(0, cds->DeleteAt(0));
    ASSERT_EQ(0, cds->AddSorted(&beta, &id));
    Arm(seam, n);
    int result = db.Close();
    bool fired = Disarm(seam, n);
    SCOPED_TRACE(std::string(SeamName(seam)) + " " + std::to_string(n) + ": Close answered " + std::to_string(result));
    ASSERT_TRUE(IsDocumentedCode(result));
    ASSERT_NE(VDB_ERR_ALREADY_OPEN, db.Open(path)) << "Close left a table open";
    db.Close();
    OpenOrRepair(&db, dir.path());
    DataBaseView view;
    ReadDataBase(&db, &view);
    ASSERT_EQ(1u, view.discs.size());
    EXPECT_TRUE(SameDisc(ViewOf(beta), view.discs[0])) << Describe(view.discs[0]);
    EXPECT_EQ(1u, view.tracks.size());
    ExpectNoHiddenRecords(&db, dir.path());
    // Back to Alpha alone for the next round.
    ASSERT_EQ(0, cds->DeleteAt(0));
    ASSERT_EQ(0, cds->AddSorted(&alpha, &id));
    ASSERT_EQ(0, db.Close());
    if (!fired) {
      EXPECT_EQ(0, result);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFault, FailedCloseTest, ::testing::Values(Seam::kFileOp, Seam::kMemory),
                         [](const ::testing::TestParamInfo<Seam>& info) {
                           return std::string(info.param == Seam::kFileOp ? "FileFaults" : "MemoryFaults");
                         });

// A Create that fails leaves the directory as it found it: every file it made is removed, also
// the disc table's when the track table's Create fails, and a file that was there before stays
// (here a file of the host's and one with the name of an index file). Swept densely at the start
// and end of each table's Create and in strides through the hundreds of index files between.
class FailedCreateTest : public ::testing::TestWithParam<Seam> {};

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_P(FailedCreateTest, LeavesTheDirectoryAsItFoundIt) {
  const Seam seam = GetParam();
  auto prepare = [](const std::string& dir) {
    WriteFile(dir + "/notes.txt", Bytes{'k', 'e', 'e', 'p'});
    WriteFile(dir + "/CT41.IDX", Bytes{'o', 'l', 'd'});
  };
  std::vector<long long> stepEnds;
  {
    ScratchDir dir;
    vdb::CDataBase db;
    int code = 0;
    StartCounting(seam);
    int discs = db.GetCdTable(&code)->Create(dir.path().c_str());
    stepEnds.push_back(SeamPosition(seam));
    int tracks = db.GetTrackTable(&code)->Create(dir.path().c_str());
    stepEnds.push_back(SeamPosition(seam));
    Disarm(seam, LLONG_MAX);
    ASSERT_EQ(0, discs);
    ASSERT_EQ(0, tracks);
    db.GetCdTable(&code)->Close();
    db.GetTrackTable(&code)->Close();
  }
  std::vector<long long> plan = PlanEvents(stepEnds, Density{4, 10, 4}, {false, false});
  plan.push_back(stepEnds.back() + 1);  // beyond the last event: Create succeeds
  for (long long n : plan) {
    ScratchDir dir;
    prepare(dir.path());
    const std::vector<std::string> before = Listing(dir.path());
    int result = kNotRun;
    {
      vdb::CDataBase db;
      Arm(seam, n);
      result = db.Create(dir.path().c_str());
      bool fired = Disarm(seam, n);
      SCOPED_TRACE(std::string(SeamName(seam)) + " " + std::to_string(n) + ": Create answered " + std::to_string(result));
      ASSERT_TRUE(IsDocumentedCode(result));
      if (result != 0) {
        EXPECT_TRUE(fired);
        EXPECT_EQ(before, Listing(dir.path()));
        EXPECT_EQ((Bytes{'k', 'e', 'e', 'p'}), ReadFile(dir.path() + "/notes.txt"));
        ASSERT_EQ(0, db.Create(dir.path().c_str())) << "the directory no longer takes a database";
      }
      EXPECT_EQ(0, db.Close());
      EXPECT_EQ(0, db.Open(dir.path().c_str()));
    }
    ASSERT_EQ(0, VEXODB_LEAK_CHECK()) << "the run leaked";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFault, FailedCreateTest, ::testing::Values(Seam::kFileOp, Seam::kFullDisk, Seam::kMemory),
                         [](const ::testing::TestParamInfo<Seam>& info) {
                           return std::string(info.param == Seam::kFileOp ? "FileFaults"
                                              : info.param == Seam::kMemory ? "MemoryFaults" : "FullDisk");
                         });

// Create, Open and Repair open the data file last, after building its path: running out of
// memory there must not leak the file object. Swept over the last allocations of each.
TEST(FaultSweepTest, LifecycleLeaksNoDataFileObjectWhenMemoryRunsOut) {
  QuietProgress progress;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    std::function<int(ITrackTable*, const char*)> run;
  };
  auto createEmpty = [](const std::string& dir) {
    vdb::CDataBase db;
    ASSERT_EQ(0, db.Create(dir.c_str()));
    ASSERT_EQ(0, db.Close());
  };
  Bytes emptyTracks;
  {
    ScratchDir source;
    createEmpty(source.path());
    emptyTracks = ReadFile(source.File("VETRKDB.DAT"));
  }
  const Case cases[] = {
      {"Create", [](const std::string&) {}, [](ITrackTable* t, const char* d) { return t->Create(d); }},
      {"Open", createEmpty, [](ITrackTable* t, const char* d) { return t->Open(d); }},
      {"Repair", [&](const std::string& dir) { WriteFile(dir + "/VETRKDB.DAT", emptyTracks); },
       [&](ITrackTable* t, const char* d) { return t->Repair(d, &progress); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    long long total = 0;
    {
      ScratchDir dir;
      c.prepare(dir.path());
      vdb::CDataBase db;
      int code = 0;
      ITrackTable* tracks = db.GetTrackTable(&code);
      StartCounting(Seam::kMemory);
      int result = c.run(tracks, dir.path().c_str());
      total = SeamPosition(Seam::kMemory);
      Disarm(Seam::kMemory, LLONG_MAX);
      ASSERT_EQ(0, result);
      tracks->Close();
    }
    for (long long n = std::max(1LL, total - 24); n <= total; ++n) {
      ScratchDir dir;
      c.prepare(dir.path());
      {
        vdb::CDataBase db;
        int code = 0;
        ITrackTable* tracks = db.GetTrackTable(&code);
        Arm(Seam::kMemory, n);
        int result = kNotRun;
        bool thrown = false;
        try {
          result = c.run(tracks, dir.path().c_str());
        } catch (...) {
          thrown = true;
        }
        Disarm(Seam::kMemory, n);
        ASSERT_FALSE(thrown) << "an exception left the library at allocation " << n;
        EXPECT_TRUE(IsDocumentedCode(result)) << result;
        tracks->Close();
      }
      ASSERT_EQ(0, VEXODB_LEAK_CHECK()) << "allocation " << n << " of " << total;
    }
  }
}

}  // namespace
}  // namespace vdb_test

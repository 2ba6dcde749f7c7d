/*
 * Builds the starting databases in one memory file system, hands out input values and drives an
 * open database through its read calls. The file system, the snapshots and the owner database are
 * made on first use and kept in function-local statics, so a process builds each of them once.
 * WalkDataBase covers the disc table, then the track table, and passes the entries it fetches to
 * the Visit functions, which read their fields into volatile sinks. A failed check ends in
 * Require, which aborts.
 */
#include "harness_support.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "frame/data_base.h"
#include "support/host_entries.h"

namespace vdb_fuzz {

const char kDirectory[] = "/db";

namespace {

// Ordinals walked from the start of each order: enough to reach several buckets and both
// record flavours, few enough to keep a run short.
const int kWalkedOrdinals = 8;

const char kOwnerDirectory[] = "/owner";

vdb::MemoryFileSystem* NewFileSystem() {
  vdb::MemoryFileSystem* fs = new vdb::MemoryFileSystem();
  fs->MakeDirectories(kDirectory);
  fs->MakeDirectories(kOwnerDirectory);
  vdb::MemoryFileSystem::Install(fs);
  return fs;
}

std::shared_ptr<const vdb::MemoryFileSystem::Snapshot> MakeEmpty() {
  vdb::MemoryFileSystem& fs = FileSystem();
  vdb::CDataBase db;
  Require(db.Create(kDirectory) == 0 && db.Close() == 0, "creating the empty database");
  return fs.Save(kDirectory);
}

void BuildSmall(vdb::CDataBase* db, const char* directory) {
  using vdb_test::HostCd;
  Require(db->Create(directory) == 0, "creating the small database");
  int code = 0;
  ICdTable* cds = db->GetCdTable(&code);
  HostCd discs[] = {
      HostCd("Kind of Blue", "Miles Davis", 0x6B0B4A09u), HostCd("Abbey Road", "The Beatles", 0x1B0AB612u),
      HostCd("\xE6\x97\xA5\xE6\x9C\xAC", "Artist", 0x1B0AB699u), HostCd("Blue Train", "John Coltrane", 0x7F0C0B0Du),
      HostCd("\xC3\x89t\xC3\xA9", "Zo\xC3\xA9", 0x00000001u), HostCd("", "", 0xFFFFFFFFu)};
  discs[0].Track("So What", "Miles Davis").Track("Freddie Freeloader", "Miles Davis");
  discs[1].Track("Come Together", "The Beatles");
  discs[2].Track("\xE6\x9D\xB1\xE4\xBA\xAC", "Artist").Track("Osaka", "\xD0\x90\xD0\x91");
  discs[4].Track("Un", "Zo\xC3\xA9");
  int id = 0;
  for (size_t i = 0; i < sizeof discs / sizeof discs[0]; ++i) {
    discs[i].text1 = vdb_test::T("text one");
    discs[i].value1 = static_cast<int>(1960 + i);
    code = i % 2 == 0 ? cds->AddSorted(&discs[i], &id) : cds->AddAppended(&discs[i], &id);
    Require(code == 0, "adding a disc");
  }
  // The close matters to both callers: MakeSmall saves the directory next, and OpenOwner opens the
  // same object again. The delete leaves five of the six discs.
  Require(cds->DeleteAt(1) == 0 && db->Close() == 0, "closing the small database");
}

std::shared_ptr<const vdb::MemoryFileSystem::Snapshot> MakeSmall() {
  vdb::MemoryFileSystem& fs = FileSystem();
  vdb::CDataBase db;
  BuildSmall(&db, kDirectory);
  // The snapshot has to be taken before the restore, which puts the empty database back in this
  // same directory.
  std::shared_ptr<const vdb::MemoryFileSystem::Snapshot> saved = fs.Save(kDirectory);
  fs.Restore(EmptyDataBase());
  return saved;
}

IDataBase* OpenOwner() {
  // Called for its effect alone: the memory file system must be installed before the database
  // touches a path.
  FileSystem();
  vdb::CDataBase* db = new vdb::CDataBase();
  BuildSmall(db, kOwnerDirectory);
  Require(db->Open(kOwnerDirectory) == 0, "opening the owner database");
  return db;
}

int Length(const unsigned short* text) {
  int n = 0;
  // A null text counts as length 0. Otherwise the loop reads every unit up to the terminator, so a
  // text without one becomes an overread that the sanitizers can report.
  if (text == nullptr) return 0;
  while (text[n] != 0) ++n;
  return n;
}

void VisitEntry(const IEntry* e) {
  // The sum is unsigned because the values can come from damaged files: adding them as int could
  // overflow, which is undefined, while unsigned arithmetic wraps. The volatile store keeps the
  // reads from being optimised away.
  unsigned int sum = static_cast<unsigned int>(Length(e->GetTitle()) + Length(e->GetArtist()) + Length(e->GetText1()) +
                                               Length(e->GetText2()));
  for (int value : {e->GetValue1(), e->GetValue2(), e->GetFlags(), static_cast<int>(e->GetShortValue()), e->GetCode(), e->GetId()}) {
    sum += static_cast<unsigned int>(value);
  }
  volatile unsigned int sink = sum;
  (void)sink;
}

// A track's own fields, without loading its disc: a disc's tracks are visited through it.
void VisitTrackFields(const ITrackEntry* e) {
  VisitEntry(e);
  volatile unsigned int sink = static_cast<unsigned int>(e->GetValue3()) + static_cast<unsigned int>(e->GetCdId()) +
                               static_cast<unsigned int>(Length(e->GetText3()));
  (void)sink;
}

void Expect(int code) { Require(IsDocumentedCode(code), "an undocumented result code"); }

template <class Table>
void WalkKeys(Table* table, const IEntry* e, int mode) {
  const unsigned short* keys[] = {e->GetTitle(), e->GetArtist()};
  for (const unsigned short* key : keys) {
    if (key != nullptr) table->FindKey(key);
  }
  // Only bit 0 of the mode reaches the label calls, so modes 0 and 2 ask for the same labels;
  // callers therefore key their labelled sets on mode & 1.
  for (int keyKind = 0; keyKind < 2; ++keyKind) {
    CMyString<unsigned short> wide;
    CMyString<char> narrow;
    table->GetLabel(e->GetId(), keyKind, mode & 1, &wide);
    table->GetLabelNarrow(e->GetId(), keyKind, mode & 1, &narrow);
    volatile int sink = wide.GetLength() + narrow.GetLength();
    (void)sink;
  }
}

// The entries a walk has visited in full: the orders of a small database mostly reach the same
// few entries, and visiting one again finds nothing new.
class Visited {
 public:
  // True the first time for this id and variant (with or without tracks, label mode).
  bool First(int id, int variant) {
    for (const auto& seen : seen_) {
      if (seen.first == id && seen.second == variant) return false;
    }
    seen_.emplace_back(id, variant);
    return true;
  }

 private:
  std::vector<std::pair<int, int>> seen_;
};

// Ordinals to try in an order of count entries.
template <class Visit>
void ForOrdinals(int count, Visit visit) {
  for (int o = 0; o < count && o < kWalkedOrdinals; ++o) visit(o);
  // With count 20 the visits are 0 to 7, then 19 (the last), 20 (one past the end), -1 and
  // 0x7FFFFFFF.
  for (int o : {count - 1, count, -1, 0x7FFFFFFF}) {
    if (o >= kWalkedOrdinals || o < 0) visit(o);
  }
}

// Sets the sort mode: false (the mode refused, with a documented code) when the order stays.
template <class Table>
bool SetMode(Table* table, int mode) {
  int code = table->SetSortMode(mode);
  Expect(code);
  return code == 0;
}

void WalkRanges(IEntryTable* table) {
  for (unsigned short unit : {0x00, 0x41, 0xE9, 0x100, 0xFFFF}) {
    int count = 0;
    table->GetInitialRange(unit, &count);
  }
}

void WalkCds(ICdTable* cds) {
  int count = cds->GetCount();
  Visited visited, labelled;
  for (int mode : {0, 1, 2, 7}) {
    // A refused mode leaves the order as it was: walking it again would find nothing new.
    if (!SetMode(cds, mode)) continue;
    WalkRanges(cds);
    ForOrdinals(count, [&](int o) {
      int code = 0;
      // Alternates tracks by ordinal and flips the pattern with odd modes, so an entry that keeps
      // its place can be read both ways: ordinal 3 gives 1 in mode 0 and (3 ^ 1) & 1 = 0 in mode
      // 1.
      int withTracks = (o ^ mode) & 1;
      std::unique_ptr<ICdEntry> e(cds->GetEntryAt(o, &code, withTracks));
      Expect(code);
      if (e == nullptr) return;
      // Labels come before the early return below because the two sets have different variants: an
      // entry read with tracks at ordinal 1 in mode 0 and at ordinal 0 in mode 1 is already
      // visited, yet its mode 1 labels are still new.
      if (labelled.First(e->GetId(), mode & 1)) WalkKeys(cds, e.get(), mode);
      if (!visited.First(e->GetId(), withTracks)) return;
      VisitCd(e.get());
      int hits = 0;
      cds->FindHashKey(e->GetHashKey(), &hits);
      std::unique_ptr<ICdEntry> again(cds->GetEntry(e->GetId(), &code));
      Expect(code);
      if (again != nullptr) VisitEntry(again.get());
    });
  }
  for (int id : {-1, 0, 1, 2062, 2063, 0x7FFFFFFF}) {
    int code = 0;
    std::unique_ptr<ICdEntry> e(cds->GetEntry(id, &code));
    Expect(code);
    if (e != nullptr) VisitCd(e.get());
  }
  int hits = 0;
  cds->FindHashKey(0, &hits);
  // Asks for mode 0 again, so that what the caller does next does not depend on which mode was
  // accepted last.
  cds->SetSortMode(0);
}

void WalkTracks(ITrackTable* tracks) {
  int count = tracks->GetCount();
  Visited visited, labelled;
  for (int mode : {0, 1, 2}) {
    if (!SetMode(tracks, mode)) continue;
    WalkRanges(tracks);
    ForOrdinals(count, [&](int o) {
      int code = 0;
      std::unique_ptr<ITrackEntry> e(tracks->GetEntryAt(o, &code));
      Expect(code);
      if (e == nullptr) return;
      if (labelled.First(e->GetId(), mode & 1)) WalkKeys(tracks, e.get(), mode);
      // Tracks have no with-tracks variant, so the second value is constant: an entry is visited
      // here once over all modes, while its labels can be walked twice.
      if (!visited.First(e->GetId(), 0)) return;
      VisitTrack(e.get());
      std::unique_ptr<ITrackEntry> again(tracks->GetEntry(e->GetId(), &code));
      Expect(code);
      if (again != nullptr) VisitTrackFields(again.get());
    });
  }
  for (int id : {-1, 0, 1, 2064, 2065, 0x7FFFFFFF}) {
    int code = 0;
    std::unique_ptr<ITrackEntry> e(tracks->GetEntry(id, &code));
    Expect(code);
    if (e != nullptr) VisitTrack(e.get());
  }
  tracks->SetSortMode(0);
}

}  // namespace

vdb::MemoryFileSystem& FileSystem() {
  static vdb::MemoryFileSystem* fs = NewFileSystem();
  return *fs;
}

// The first call writes a new database into kDirectory. When the result is the argument of
// Restore, that happens before the restore begins.
const vdb::MemoryFileSystem::Snapshot& EmptyDataBase() {
  static std::shared_ptr<const vdb::MemoryFileSystem::Snapshot> saved = MakeEmpty();
  return *saved;
}

const vdb::MemoryFileSystem::Snapshot& SmallDataBase() {
  static std::shared_ptr<const vdb::MemoryFileSystem::Snapshot> saved = MakeSmall();
  return *saved;
}

IDataBase* OwnerDataBase() {
  static IDataBase* db = OpenOwner();
  return db;
}

std::string PathOf(const char* name) { return std::string(kDirectory) + "/" + name; }

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "harness check failed: %s\n", what);
  std::abort();
}

bool IsDocumentedCode(int code) {
  // The gaps are -8 and -14: either of them, or any positive code, makes Expect stop the process.
  return code == 0 || (code <= -1 && code >= -7) || (code <= -9 && code >= -13) || code == -15 || code == -16;
}

uint8_t InputReader::Byte() {
  if (left_ == 0) return 0;
  --left_;
  return *data_++;
}

uint16_t InputReader::Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }

uint32_t InputReader::Long() { return static_cast<uint32_t>(Word()) | static_cast<uint32_t>(Word()) << 16; }

std::string InputReader::Bytes(size_t n) {
  // Clamping first keeps data_ within the input and left_ from wrapping below zero; a chunk that
  // claims 500 bytes with 20 left yields 20.
  if (n > left_) n = left_;
  std::string out(reinterpret_cast<const char*>(data_), n);
  data_ += n;
  left_ -= n;
  return out;
}

void VisitCd(const ICdEntry* e) {
  VisitEntry(e);
  volatile unsigned int hash = e->GetHashKey();
  (void)hash;
  // Goes one index beyond each end on purpose: a disc with two tracks is asked for -1, 0, 1 and 2,
  // and a null answer is accepted.
  for (int i = -1; i <= e->GetTrackCount(); ++i) {
    std::unique_ptr<ITrackEntry> track(e->GetTrack(i));
    if (track != nullptr) VisitTrackFields(track.get());
  }
  std::unique_ptr<ICdEntry> copy(e->Clone());
  if (copy != nullptr) VisitEntry(copy.get());
}

void VisitTrack(const ITrackEntry* e) {
  VisitTrackFields(e);
  std::unique_ptr<ICdEntry> disc(e->GetCdEntry());
  // Reads the disc's common fields only; VisitCd here would go through all the disc's tracks again
  // for each of its tracks.
  if (disc != nullptr) VisitEntry(disc.get());
  std::unique_ptr<ITrackEntry> copy(e->Clone());
  if (copy != nullptr) VisitEntry(copy.get());
}

void WalkDataBase(IDataBase* db) {
  int code = 0;
  ICdTable* cds = db->GetCdTable(&code);
  ITrackTable* tracks = db->GetTrackTable(&code);
  // If either table is missing, neither is walked, and the codes from the two calls are not
  // checked.
  if (cds == nullptr || tracks == nullptr) return;
  WalkCds(cds);
  WalkTracks(tracks);
}

}  // namespace vdb_fuzz

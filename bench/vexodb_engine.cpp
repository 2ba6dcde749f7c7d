// The benchmark's VexoDb side: the library used as a host uses it, through VexoDb.h only.
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "VexoDb.h"
#include "engine.h"
#include "host_entries.h"

namespace vexodb_bench {

namespace {

const int kTitleOrder = 1;
const int kHashOrder = 2;

// Builds the text of a fault from a call and its result code: Code("GetEntryAt(5)", 3) gives
// "GetEntryAt(5) returned 3".
std::string Code(const std::string& what, int code) { return what + " returned " + std::to_string(code); }

// Reads every text of an entry, as a host showing it would; the sum keeps the reads alive.
unsigned long Touch(const IEntry* e) {
  unsigned long sum = 0;
  for (const unsigned short* t : {e->GetTitle(), e->GetArtist(), e->GetText1(), e->GetText2()}) {
    for (; *t != 0; ++t) sum += *t;
  }
  return sum + static_cast<unsigned long>(e->GetValue1());
}

// The loop stops at the first difference or at the end of a, so the final comparison is true only
// when both texts end together. For "AB" and "ABC" it stops with 0 against 'C' and gives false.
bool SameText(const unsigned short* a, const unsigned short* b) {
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// Owns the database manager and borrows both tables from it, so the tables are not deleted here.
// Failures go to the caller's Faults and work continues where it can, so one bad call does not end
// a measurement.
class VexoDbEngine : public Engine {
 public:
  VexoDbEngine() : db_(CreateDataBase()) {
    int r = 0;
    cd_ = db_ != nullptr ? db_->GetCdTable(&r) : nullptr;
    tr_ = db_ != nullptr ? db_->GetTrackTable(&r) : nullptr;
  }
  ~VexoDbEngine() override {
    // Close is called here only if a database is still open, for instance when a run ended early.
    if (open_) db_->Close();
    delete db_;
  }

  const char* Name() const override { return "vexodb"; }

  void LoadSorted(const std::string& directory, const Collection& c, Faults* f) override { Load(directory, c, true, f); }

  void LoadBulk(const std::string& directory, const Collection& c, Faults* f) override {
    // Without a created database there is nothing to sort. After a load, both tables are sorted
    // even if the first sort fails, and both sorts count towards the bulk time.
    if (!Load(directory, c, false, f)) return;
    CountingProgress progress;
    int r = cd_->SortIndexes(&progress);
    if (r != VDB_OK) f->Add(Code("ICdTable::SortIndexes", r));
    r = tr_->SortIndexes(&progress);
    if (r != VDB_OK) f->Add(Code("ITrackTable::SortIndexes", r));
  }

  // Every add already reaches the data files at once; there is no transaction to vary.
  void LoadPerDisc(const std::string&, const Collection&, Faults*) override {}
  bool Offers(const std::string&) const override { return false; }

  void Close(Faults* f) override {
    if (!open_) return;
    // Cleared before the result is known, so a failed Close is reported once and the destructor
    // does not try it again.
    open_ = false;
    int r = db_->Close();
    if (r != VDB_OK) f->Add(Code("IDataBase::Close", r));
  }

  void Open(const std::string& directory, Faults* f) override {
    int r = db_->Open(directory.c_str());
    if (r != VDB_OK) {
      f->Add(Code("IDataBase::Open", r));
      return;
    }
    open_ = true;
  }

  int CountDiscs(Faults*) override { return cd_->GetCount(); }

  long Scan(int discs, Faults* f) override {
    // The sort mode stays set on the table between calls, and ordinals mean nothing without it, so
    // each method that depends on title order sets it first.
    cd_->SetSortMode(kTitleOrder);
    long tracks = 0;
    unsigned long sink = 0;
    for (int p = 0; p < discs; ++p) {
      // loadTracks 1 brings the tracks along with the disc, so GetTrack below can hand them out.
      // The entry and every track taken from it belong to this loop and are deleted in it.
      ICdEntry* e = EntryAt(p, 1, f);
      if (e == nullptr) continue;
      sink += Touch(e);
      int n = e->GetTrackCount();
      for (int i = 0; i < n; ++i) {
        ITrackEntry* t = e->GetTrack(i);
        if (t == nullptr) {
          f->Add("GetTrack(" + std::to_string(i) + ") of ordinal " + std::to_string(p) + " returned null");
          continue;
        }
        sink += Touch(t);
        // Null tracks are not counted, so the returned total falls short of the expected one when
        // any are missing.
        ++tracks;
        delete t;
      }
      delete e;
    }
    sink_ += sink;
    return tracks;
  }

  void ReadOrdinals(const Collection&, const Queries& q, Faults* f) override {
    cd_->SetSortMode(kTitleOrder);
    unsigned long sink = 0;
    for (int p : q.ordinals) {
      ICdEntry* e = EntryAt(p, 0, f);
      if (e == nullptr) continue;
      sink += Touch(e);
      delete e;
    }
    sink_ += sink;
  }

  void FindTitles(const Collection& c, const Queries& q, Faults* f) override {
    cd_->SetSortMode(kTitleOrder);
    for (TextRef t : q.presentTitles) {
      // A negative result means not found. This timed loop checks just hit or miss; whether the
      // ordinal leads to the right disc is left to VerifyLookups, which runs untimed.
      int p = cd_->FindKey(c.Text(t));
      if (p < 0) f->Add("FindKey(\"" + c.Utf8(t) + "\") = " + std::to_string(p) + " for a title that exists");
    }
    for (TextRef t : q.missingTitles) {
      int p = cd_->FindKey(c.Text(t));
      if (p >= 0) f->Add("FindKey(\"" + c.Utf8(t) + "\") = " + std::to_string(p) + " for a missing title");
    }
  }

  // Stays empty because Offers is false for every name, so the runner reports this variant as not
  // available and does not call it.
  void FindTitlesNoRank(const Collection&, const Queries&, Faults*) override {}

  // Checks at most the first 200 titles and 200 hash keys by reading back the entry at the ordinal
  // found. Duplicate titles do no harm, because the text is compared and not the disc's id.
  void VerifyLookups(const Collection& c, const Queries& q, Faults* f) override {
    cd_->SetSortMode(kTitleOrder);
    for (size_t i = 0; i < q.presentTitles.size() && i < 200; ++i) {
      const unsigned short* key = c.Text(q.presentTitles[i]);
      int p = cd_->FindKey(key);
      if (p < 0) continue;  // counted by FindTitles
      ICdEntry* e = EntryAt(p, 0, f);
      if (e != nullptr && !SameText(e->GetTitle(), key)) {
        f->Add("FindKey(\"" + c.Utf8(q.presentTitles[i]) + "\") = " + std::to_string(p) + " but GetEntryAt there gives \"" +
               ToUtf8(e->GetTitle()) + "\"");
      }
      // Also reached with null when EntryAt failed, which delete accepts.
      delete e;
    }
    // FindHashKey gives ordinals in hash order, so the entries must be read under that mode; in
    // title order the same ordinal would name another disc.
    cd_->SetSortMode(kHashOrder);
    for (size_t i = 0; i < q.hashKeys.size() && i < 200; ++i) {
      int count = 0;
      int p = cd_->FindHashKey(q.hashKeys[i], &count);
      if (p < 0) continue;
      for (int k = 0; k < count; ++k) {
        // Discs sharing a key are neighbours in this order: with p = 7 and count = 3, ordinals 7,
        // 8 and 9 must all carry the key.
        ICdEntry* e = EntryAt(p + k, 0, f);
        if (e != nullptr && e->GetHashKey() != q.hashKeys[i]) {
          f->Add("FindHashKey(" + std::to_string(q.hashKeys[i]) + ") = " + std::to_string(p) +
                 " but GetEntryAt under sort mode 2 disagrees");
        }
        delete e;
      }
    }
    cd_->SetSortMode(kTitleOrder);
  }

  void FindHashKeys(const Queries& q, Faults* f) override {
    for (uint32_t key : q.hashKeys) {
      int count = 0;
      int p = cd_->FindHashKey(key, &count);
      // The keys are drawn from stored discs, so a miss or an empty group is a fault.
      if (p < 0 || count < 1) {
        f->Add("FindHashKey(" + std::to_string(key) + ") = " + std::to_string(p) + ", count " + std::to_string(count));
      }
    }
  }

  void InitialRanges(const Queries& q, Faults* f) override {
    cd_->SetSortMode(kTitleOrder);
    long sink = 0;
    for (int round = 0; round < q.rangeRounds; ++round) {
      for (unsigned short unit : q.initials) {
        int count = 0;
        int first = cd_->GetInitialRange(unit, &count);
        if (first < 0) f->Add(Code("GetInitialRange", first));
        // The sum uses the results so that the calls have a visible effect. It is signed because
        // first is negative on failure.
        sink += first + count;
      }
    }
    sink_ += static_cast<unsigned long>(sink);
  }

  void DeleteOrdinals(const Queries& q, Faults* f) override {
    cd_->SetSortMode(kTitleOrder);
    for (size_t k = 0; k < q.deleteOrdinals.size(); ++k) {
      // The ordinals must be used in the order given, since each was drawn for the table as it
      // stands after the earlier deletions. A failed deletion leaves the table one disc larger
      // than the later draws assume.
      int r = cd_->DeleteAt(q.deleteOrdinals[k]);
      if (r != VDB_OK) {
        f->Add(Code(("DeleteAt(" + std::to_string(q.deleteOrdinals[k]) + ") as deletion " + std::to_string(k)), r));
      }
    }
  }

  void PrepareRepair(const std::string& directory, Faults* f) override {
    // Closing comes first because Close writes index files, which would otherwise bring back what
    // is removed below.
    Close(f);
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
      f->Add("cannot list " + directory);
      return;
    }
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      // The suffix test is case-sensitive and needs at least one character before ".IDX".
      bool index = name.size() > 4 && name.compare(name.size() - 4, 4, ".IDX") == 0;
      if (index || name == "CDBIDXL.DAT" || name == "TDBIDXL.DAT") {
        if (unlink((directory + "/" + name).c_str()) != 0) f->Add("cannot remove " + name);
      }
    }
    closedir(dir);
  }

  void Repair(const std::string& directory, Faults* f) override {
    // One counter serves both repairs, so the fault below means that neither of them reported
    // progress.
    CountingProgress progress;
    int r = cd_->Repair(directory.c_str(), &progress);
    if (r != VDB_OK) f->Add(Code("ICdTable::Repair", r));
    r = tr_->Repair(directory.c_str(), &progress);
    if (r != VDB_OK) f->Add(Code("ITrackTable::Repair", r));
    if (progress.calls == 0) f->Add("Repair made no progress report");
  }

  long CountTracks(Faults*) override { return tr_->GetCount(); }

 private:
  // GetEntryAt under the current sort mode; a failure is counted and gives null.
  ICdEntry* EntryAt(int p, int loadTracks, Faults* f) {
    int r = 0;
    ICdEntry* e = cd_->GetEntryAt(p, &r, loadTracks);
    if (e == nullptr) f->Add(Code("GetEntryAt(" + std::to_string(p) + ", loadTracks " + std::to_string(loadTracks) + ")", r));
    return e;
  }

  // Create, then every disc through AddSorted or AddAppended. False when Create failed.
  bool Load(const std::string& directory, const Collection& c, bool sorted, Faults* f) {
    int r = db_->Create(directory.c_str());
    if (r != VDB_OK) {
      f->Add(Code("IDataBase::Create", r));
      return false;
    }
    // Set as soon as Create succeeds, so that Close and the destructor know there is a database to
    // close even if discs fail to load.
    open_ = true;
    for (size_t i = 0; i < c.discs.size(); ++i) {
      HostDisc disc(&c, &c.discs[i]);
      int id = 0;
      r = sorted ? cd_->AddSorted(&disc, &id) : cd_->AddAppended(&disc, &id);
      // A disc that fails is counted and skipped, and Load still returns true; the count check
      // after the load shows the shortage.
      if (r != VDB_OK) {
        f->Add(Code((std::string(sorted ? "AddSorted" : "AddAppended") + " of disc " + std::to_string(i)), r));
      }
    }
    return true;
  }

  IDataBase* db_;
  ICdTable* cd_;
  ITrackTable* tr_;
  // True from a successful Create or Open until Close; it guards against closing twice.
  bool open_ = false;
  unsigned long sink_ = 0;
};

}  // namespace

Engine* NewVexoDbEngine() { return new VexoDbEngine(); }

}  // namespace vexodb_bench

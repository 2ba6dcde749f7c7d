// The database harness and the count list harness: whole databases of damaged files, opened
// and used as a host uses them.
#include <memory>

#include "database_image.h"
#include "frame/data_base.h"
#include "harness.h"
#include "harness_support.h"
#include "support/host_entries.h"

namespace vdb_fuzz {
namespace {

// What the flags byte of a database input asks for besides opening, walking and closing. The
// costly steps (sorting, which loads every text index; Repair, which rewrites every index file;
// walking again) each have bits of their own, so that the fuzzer reaches every one of them and
// an input pays only for those it asks for.
enum Steps {
  kAdd = 1,          // add a disc sorted and one appended, and a track
  kDelete = 2,       // delete the first disc, the first track and a track by id
  kSort = 4,         // SortIndexes on both tables
  kSave = 8,         // SaveIndexes on both tables
  kCancel = 16,      // progress answers "stop" at its second report
  kRepair = 0x60,    // both bits: after Close, Repair both tables
  kAgain = 0x80      // walk again after the changes; after Close (and Repair), open and walk again
};

class Progress : public IProgress {
 public:
  explicit Progress(bool cancel) : cancel_(cancel) {}
  int OnProgress(int millionths) override {
    Require(millionths >= 0 && millionths <= 1000000, "progress outside 0 to 1,000,000");
    return cancel_ && ++calls_ >= 2 ? 0 : 1;
  }

 private:
  bool cancel_;
  int calls_ = 0;
};

void Expect(int code) { Require(IsDocumentedCode(code), "an undocumented result code"); }

void Change(IDataBase* db, uint8_t steps) {
  int code = 0;
  ICdTable* cds = db->GetCdTable(&code);
  ITrackTable* tracks = db->GetTrackTable(&code);
  Progress progress((steps & kCancel) != 0);
  if (steps & kAdd) {
    vdb_test::HostCd disc("Giant Steps", "John Coltrane", 0x5A0B2C07u);
    disc.Track("Naima", "John Coltrane");
    vdb_test::HostCd wide("\xE6\x97\xA5", "\xD0\x90", 0x5A0B2C07u);
    vdb_test::HostTrack track("Lonely", "Nobody");
    int id = 0;
    Expect(cds->AddSorted(&disc, &id));
    Expect(cds->AddAppended(&wide, &id));
    Expect(tracks->AddSorted(&track, &id));
  }
  if (steps & kDelete) {
    Expect(cds->DeleteAt(0));
    Expect(tracks->DeleteAt(0));
    Expect(tracks->Delete(2064));
  }
  if (steps & kSort) {
    Expect(cds->SortIndexes(&progress));
    Expect(tracks->SortIndexes(&progress));
  }
  if (steps & kSave) {
    Expect(cds->SaveIndexes(&progress));
    Expect(tracks->SaveIndexes(&progress));
  }
}

// Opens the database; walks, changes and closes it when it opens.
void OpenAndUse(IDataBase* db, uint8_t steps) {
  int opened = db->Open(kDirectory);
  Expect(opened);
  if (opened != 0) return;
  WalkDataBase(db);
  Change(db, steps);
  if ((steps & kAgain) && (steps & (kAdd | kDelete | kSort))) WalkDataBase(db);
  Expect(db->Close());
}

}  // namespace

int FuzzDataBase(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  uint8_t steps = input.Byte();
  FileSystem().Restore(EmptyDataBase());
  ApplyImage(&input);
  vdb::CDataBase db;
  OpenAndUse(&db, steps);
  if ((steps & kRepair) == kRepair) {
    int code = 0;
    Progress progress((steps & kCancel) != 0);
    Expect(db.GetCdTable(&code)->Repair(kDirectory, &progress));
    Expect(db.GetTrackTable(&code)->Repair(kDirectory, &progress));
  }
  // What the changes, Close and Repair left must open and read as a database does.
  if (steps & kAgain) OpenAndUse(&db, 0);
  // What the run allocated is freed within the run, or libFuzzer looks for a leak after it.
  FileSystem().Restore(EmptyDataBase());
  return 0;
}

int FuzzCountList(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  uint8_t steps = input.Byte();
  uint16_t discBytes = input.Word();
  FileSystem().Restore(SmallDataBase());
  FileSystem().PutFile(PathOf("CDBIDXL.DAT"), input.Bytes(discBytes));
  FileSystem().PutFile(PathOf("TDBIDXL.DAT"), input.Rest());
  vdb::CDataBase db;
  OpenAndUse(&db, steps & (kAdd | kDelete));
  FileSystem().Restore(EmptyDataBase());
  return 0;
}

}  // namespace vdb_fuzz

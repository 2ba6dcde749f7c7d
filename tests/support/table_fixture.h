// A database in a fresh temporary directory, opened through the real manager, with helpers
// to fill it the way a host does and to look at its files.
#ifndef VEXODB_TESTS_TABLE_FIXTURE_H
#define VEXODB_TESTS_TABLE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VexoDb.h"
#include "frame/data_base.h"
#include "support/host_entries.h"
#include "support/test_util.h"
#include "tables/cd_table.h"
#include "tables/track_table.h"

namespace vdb_test {

// Records every progress report; answers 0 (cancel) at call number cancelAt (1-based).
class RecordingProgress : public IProgress {
 public:
  // The default 0 never cancels, because the first call is already number 1.
  explicit RecordingProgress(int cancelAt = 0) : cancelAt_(cancelAt) {}
  int OnProgress(int millionths) override {
    // Recorded before the comparison, so the size is the number of the current call and the
    // cancelled report is kept too.
    calls.push_back(millionths);
    return static_cast<int>(calls.size()) == cancelAt_ ? 0 : 1;
  }
  std::vector<int> calls;

 private:
  int cancelAt_;
};

// Each test gets its own fixture object, and so its own directory and a newly created database.
// The two table pointers are borrowed from db and must not be deleted.
class DataBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.reset(new vdb::CDataBase());
    ASSERT_EQ(0, db->Create(dir.path().c_str()));
    Bind();
  }

  // Casts to the concrete table classes, so that tests can also call members the host interfaces
  // lack.
  void Bind() {
    int code = 0;
    cds = static_cast<vdb::CCdTable*>(db->GetCdTable(&code));
    tracks = static_cast<vdb::CTrackTable*>(db->GetTrackTable(&code));
  }

  // Works on the same CDataBase object and does not call Bind again: cds and tracks keep the
  // values they had. If Close fails, Open is not tried.
  void Reopen() {
    ASSERT_EQ(0, db->Close());
    ASSERT_EQ(0, db->Open(dir.path().c_str()));
  }

  // Uses EXPECT because the ASSERT macros cannot return from a function with a result; after a
  // failed add the test goes on with whatever id was left.
  int AddCd(const HostCd& cd, bool sorted = true) {
    int id = 0;
    int result = sorted ? cds->AddSorted(&cd, &id) : cds->AddAppended(&cd, &id);
    EXPECT_EQ(0, result);
    return id;
  }

  int AddTrack(const HostTrack& track, bool sorted = true) {
    int id = 0;
    int result = sorted ? tracks->AddSorted(&track, &id) : tracks->AddAppended(&track, &id);
    EXPECT_EQ(0, result);
    return id;
  }

  // Titles (mode 1) or artists (mode 0) of the discs in ordinal order.
  std::vector<Text> CdKeys(int mode) {
    // The mode stays set after the return, so later calls by ordinal or key in the same test
    // follow it.
    cds->SetSortMode(mode);
    std::vector<Text> out;
    for (int i = 0; i < cds->GetCount(); ++i) {
      int code = 0;
      std::unique_ptr<ICdEntry> e(cds->GetEntryAt(i, &code, 0));
      EXPECT_EQ(0, code);
      // The text is copied while the entry is alive; the entry is deleted at the end of each
      // round.
      if (e) out.push_back(T(mode == 1 ? e->GetTitle() : e->GetArtist()));
    }
    return out;
  }

  std::vector<Text> TrackKeys(int mode) {
    tracks->SetSortMode(mode);
    std::vector<Text> out;
    for (int i = 0; i < tracks->GetCount(); ++i) {
      int code = 0;
      std::unique_ptr<ITrackEntry> e(tracks->GetEntryAt(i, &code));
      EXPECT_EQ(0, code);
      if (e) out.push_back(T(mode == 1 ? e->GetTitle() : e->GetArtist()));
    }
    return out;
  }

  std::string File(const char* name) const { return dir.File(name); }

  // Tries 5 * 256 bucket names, such as CT00.IDX to CTFF.IDX, and then the single files. Results
  // of remove are ignored, since not every name need exist.
  void RemoveIndexFiles() {
    char name[16];
    for (const char* p : {"CT%02X.IDX", "CA%02X.IDX", "CH%02X.IDX", "ST%02X.IDX", "SA%02X.IDX"}) {
      for (int b = 0; b < 256; ++b) {
        std::snprintf(name, sizeof name, p, b);
        std::remove(File(name).c_str());
      }
    }
    for (const char* n : {"CTUC.IDX", "CAUC.IDX", "STUC.IDX", "SAUC.IDX", "CDBIDXL.DAT", "TDBIDXL.DAT"}) std::remove(File(n).c_str());
  }

  // Declared before db, so it is destroyed after it: the database object is gone before its
  // directory is removed.
  TempDir dir;
  std::unique_ptr<vdb::CDataBase> db;
  vdb::CCdTable* cds = nullptr;
  vdb::CTrackTable* tracks = nullptr;
};

}  // namespace vdb_test

#endif

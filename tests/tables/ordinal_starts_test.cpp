// The ordinal starts a table keeps between lookups must always be the sums a lookup would make
// afresh. In checking mode every lookup makes both and counts the differences; these tests run
// the operations that change index counts between lookups and expect none.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "support/table_fixture.h"
#include "tables/ordinal_starts.h"

namespace vdb_test {
namespace {

class CheckingStarts {
 public:
  CheckingStarts() { vdb::COrdinalStarts::SetChecking(true); }
  ~CheckingStarts() { vdb::COrdinalStarts::SetChecking(false); }
  vdb::COrdinalStarts::CheckTally Tally() const { return vdb::COrdinalStarts::GetCheckTally(); }
};

// The disc table's count list slot of a bucket (kind 0 artist, 1 title, 2 hash) as Close
// writes it.
int CountSlot(int kind, int bucket) { return kind * 257 + bucket; }

class OrdinalStartsTest : public DataBaseTest {
 protected:
  // Looks up every ordinal of both tables under each of their sort modes (answers unchecked).
  void LookUpAll() {
    for (int mode : {0, 1, 2}) {
      cds->SetSortMode(mode);
      for (int p = 0; p < cds->GetCount(); ++p) {
        int code = 0;
        delete cds->GetEntryAt(p, &code, 0);
      }
    }
    for (int mode : {0, 1}) {
      tracks->SetSortMode(mode);
      for (int p = 0; p < tracks->GetCount(); ++p) {
        int code = 0;
        delete tracks->GetEntryAt(p, &code);
      }
    }
  }

  // Moves one entry's worth of count from bucket `from` to bucket `to` in the disc table's
  // count list: the sums still agree, but both buckets' files disagree with the list.
  void ShiftListedCount(int kind, int from, int to) {
    Bytes list = ReadFile(File("CDBIDXL.DAT"));
    auto add = [&](int slot, int delta) {
      size_t at = static_cast<size_t>(slot) * 4;
      uint32_t v = list[at] | list[at + 1] << 8 | list[at + 2] << 16 | static_cast<uint32_t>(list[at + 3]) << 24;
      v += static_cast<uint32_t>(delta);
      for (int i = 0; i < 4; ++i) list[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    add(CountSlot(kind, from), -1);
    add(CountSlot(kind, to), 1);
    WriteFile(File("CDBIDXL.DAT"), list);
  }
};

// A host that looks up ordinals from its progress calls, while a pass over all indexes runs.
class LookingProgress : public IProgress {
 public:
  explicit LookingProgress(ICdTable* cds) : cds_(cds) {}
  int OnProgress(int) override {
    for (int p = 0; p < cds_->GetCount(); p += 3) {
      int code = 0;
      delete cds_->GetEntryAt(p, &code, 0);
    }
    return 1;
  }

 private:
  ICdTable* cds_;
};

TEST_F(OrdinalStartsTest, FirstLoadThatDisagreesWithTheCountListDropsTheStarts) {
  for (const char* title : {"Abbey Road", "Aja", "Blue", "Bad", "Blonde", "Crane"}) AddCd(HostCd(title, "X"));
  ASSERT_EQ(0, db->Close());
  ShiftListedCount(1, 'B', 'A');  // the list says 3 under 'A' and 2 under 'B'; the files 2 and 3
  ASSERT_EQ(0, db->Open(dir.path().c_str()));
  CheckingStarts checking;
  cds->SetSortMode(1);
  std::vector<Text> titles;
  for (int round = 0; round < 2; ++round) {
    titles.clear();
    for (int p = 0; p < cds->GetCount(); ++p) {
      int code = 0;
      std::unique_ptr<ICdEntry> e(cds->GetEntryAt(p, &code, 0));
      titles.push_back(e ? T(e->GetTitle()) : T("(none)"));
    }
  }
  // Once both files are loaded, the ordinals follow them.
  EXPECT_EQ((std::vector<Text>{T("Abbey Road"), T("Aja"), T("Bad"), T("Blonde"), T("Blue"), T("Crane")}), titles);
  EXPECT_GT(checking.Tally().lookups, 0);
  EXPECT_EQ(0, checking.Tally().stale);
}

TEST_F(OrdinalStartsTest, RandomOperationsNeverLeaveStaleStarts) {
  CheckingStarts checking;
  std::mt19937 rng(20261231);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* words[] = {"Abbey", "Aja", "Blue", "Bad", "Crane", "Dust", "", "Zoo", "Кино", "Echo"};
  auto word = [&]() { return words[pick(10)]; };
  // Lookups answer whatever the counts say: after a damaged count list, some fail.
  auto lookUpSome = [&]() {
    cds->SetSortMode(pick(3));
    for (int k = 0; k < 4 && cds->GetCount() > 0; ++k) {
      int code = 0;
      delete cds->GetEntryAt(pick(cds->GetCount()), &code, 1);
    }
    tracks->SetSortMode(pick(2));
    if (tracks->GetCount() > 0) {
      int code = 0;
      delete tracks->GetEntryAt(pick(tracks->GetCount()), &code);
    }
  };
  // A table the damage below left inconsistent is refused by Open and rebuilt.
  auto openOrRepair = [&](IProgress* progress) {
    if (db->Open(dir.path().c_str()) == 0) return;
    EXPECT_EQ(0, cds->Repair(dir.path().c_str(), progress));
    EXPECT_EQ(0, tracks->Repair(dir.path().c_str(), progress));
    ASSERT_EQ(0, db->Open(dir.path().c_str()));
  };
  LookingProgress progress(cds);
  for (int step = 0; step < 400; ++step) {
    lookUpSome();
    int op = pick(20);
    if (op < 8) {
      HostCd cd(word(), word(), static_cast<unsigned int>(pick(4)) << 8 | static_cast<unsigned int>(pick(3)));
      for (int t = pick(3); t > 0; --t) cd.Track(word(), word());
      int id = 0;
      EXPECT_EQ(0, op < 5 ? cds->AddSorted(&cd, &id) : cds->AddAppended(&cd, &id));
    } else if (op < 10) {
      if (cds->GetCount() > 0) cds->DeleteAt(pick(cds->GetCount()));
    } else if (op == 10) {
      if (tracks->GetCount() > 0) tracks->DeleteAt(pick(tracks->GetCount()));
    } else if (op == 11) {
      HostTrack track(word(), word());
      int id = 0;
      EXPECT_EQ(0, pick(2) == 0 ? tracks->AddSorted(&track, &id) : tracks->AddAppended(&track, &id));
    } else if (op == 12) {
      cds->SortIndexes(&progress);
      tracks->SortIndexes(&progress);
    } else if (op == 13) {
      cds->SaveIndexes(&progress);
    } else if (op == 14) {
      cds->SetSortMode(pick(2));
      Text key = T(word());
      cds->FindKey(key.c_str());
      int count = 0;
      cds->GetInitialRange(key.empty() ? 0 : key[0], &count);
    } else if (op == 15) {
      db->Close();
      openOrRepair(&progress);
    } else if (op == 16 && cds->GetCount() > 0) {
      // A count list whose sums agree but whose buckets do not: each first load corrects one.
      db->Close();
      int kind = pick(3);
      int from = -1;
      Bytes list = ReadFile(File("CDBIDXL.DAT"));
      for (int b = 0; b < 256 && list.size() == 770 * 4; ++b) {
        size_t at = static_cast<size_t>(CountSlot(kind, b)) * 4;
        if (list[at] | list[at + 1] | list[at + 2] | list[at + 3]) from = b;
      }
      if (from >= 0) ShiftListedCount(kind, from, pick(256));
      openOrRepair(&progress);
    } else if (op == 17) {
      db->Close();
      RemoveIndexFiles();
      openOrRepair(&progress);
    }
  }
  LookUpAll();
  EXPECT_GT(checking.Tally().lookups, 1000);
  EXPECT_EQ(0, checking.Tally().stale);
}

}  // namespace
}  // namespace vdb_test

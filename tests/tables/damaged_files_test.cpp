// Damaged files. A small database is written once; then, trial after trial, one of its files is
// damaged (bytes changed, a 32-bit field set to an extreme value, the file cut short or
// lengthened) and a host's whole repertoire runs on it: Open, or where Open refuses, Repair of
// both tables and Open again; every ordinal of every sort order with its tracks; the key, hash
// and initial lookups; records by id, real and made up; a delete in each table; SortIndexes,
// SaveIndexes and Close. Every answer must be a documented code, and nothing may crash, hang
// or leak (the sanitizers of the test build watch the memory). Each trial starts again from
// the undamaged files.
//
// Reproducible: the seed and the number of trials come from VEXODB_DAMAGE_SEED and
// VEXODB_DAMAGE_TRIALS or fixed defaults; the seed and the trial are printed with a failure.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/data_base.h"
#include "support/host_entries.h"
#include "support/test_util.h"
#include "tables/robustness_support.h"

namespace vdb_test {
namespace {

// The database every trial damages: narrow, accented and wide texts, shared title prefixes and a
// shared hash key, discs with no track and with several, one disc deleted, indexes sorted.
void BuildDataBase(const std::string& dir, std::vector<Text>* titles, std::vector<unsigned>* hashes) {
  vdb::CDataBase db;
  ASSERT_EQ(0, db.Create(dir.c_str()));
  int code = 0;
  ICdTable* cds = db.GetCdTable(&code);
  const char* const names[] = {"Amber Road", "Amber Roadhouse", "Zoë", "一二三", "Help", "The Birches",
                               "Ветер", "The Bells", "Yellowtail", "Yellowtail Two", "a", ""};
  for (int i = 0; i < 24; ++i) {
    const char* title = names[i % 12];
    HostCd cd(title, names[(i * 5 + 3) % 12], i % 7 == 0 ? 0x1200u : 0x10000u * static_cast<unsigned>(i) + 0x3400u);
    for (int t = 0; t < i % 5; ++t) cd.Track(names[(i + t) % 12], names[(i + 2 * t + 1) % 12]);
    if (i % 6 == 1) cd.text2 = T("一");
    int id = 0;
    ASSERT_EQ(0, i % 2 == 0 ? cds->AddSorted(&cd, &id) : cds->AddAppended(&cd, &id));
    titles->push_back(cd.title);
    hashes->push_back(cd.hashKey);
  }
  QuietProgress progress;
  ASSERT_EQ(0, cds->SortIndexes(&progress));
  ASSERT_EQ(0, db.GetTrackTable(&code)->SortIndexes(&progress));
  cds->SetSortMode(1);
  ASSERT_EQ(0, cds->DeleteAt(3));
  ASSERT_EQ(0, db.Close());
}

// The undamaged files of a directory, put back after each trial. Only files whose size or
// time of change differ from the undamaged ones are written again: a trial that does not
// repair changes a few files, not the 1288 a database has.
class IntactFiles {
 public:
  explicit IntactFiles(const std::string& dir) : dir_(dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      bytes_[name] = ReadFile(entry.path().string());
      stamps_[name] = StampOf(entry.path());
    }
  }

  const std::map<std::string, Bytes>& Files() const { return bytes_; }

  void Restore() {
    std::map<std::string, Stamp> seen;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      if (bytes_.count(name) == 0) {
        std::filesystem::remove(entry.path());
      } else {
        seen[name] = StampOf(entry.path());
      }
    }
    for (const auto& file : bytes_) {
      auto it = seen.find(file.first);
      if (it != seen.end() && it->second == stamps_[file.first]) continue;
      std::string path = dir_ + "/" + file.first;
      WriteFile(path, file.second);
      stamps_[file.first] = StampOf(path);
    }
  }

 private:
  struct Stamp {
    uintmax_t size;
    std::filesystem::file_time_type changed;
    bool operator==(const Stamp& o) const { return size == o.size && changed == o.changed; }
  };
  static Stamp StampOf(const std::filesystem::path& path) {
    return Stamp{std::filesystem::file_size(path), std::filesystem::last_write_time(path)};
  }

  std::string dir_;
  std::map<std::string, Bytes> bytes_;
  std::map<std::string, Stamp> stamps_;
};

// The files worth damaging: first the data files and the count lists, then every index file
// that holds entries.
const int kMainFiles = 4;

std::vector<std::string> Targets(const std::map<std::string, Bytes>& files) {
  std::vector<std::string> targets = {"VECDB.DAT", "VETRKDB.DAT", "CDBIDXL.DAT", "TDBIDXL.DAT"};
  for (const auto& file : files) {
    const std::string& name = file.first;
    size_t empty = name.compare(0, 2, "CH") == 0 ? 30 : 32;
    if (name.find(".IDX") != std::string::npos && file.second.size() > empty) targets.push_back(name);
  }
  return targets;
}

// One damage, described for the failure message.
std::string Damage(const std::string& path, std::mt19937* random) {
  Bytes bytes = ReadFile(path);
  auto below = [random](size_t n) { return n == 0 ? 0 : static_cast<size_t>((*random)() % n); };
  std::string what;
  switch ((*random)() % 4) {
    case 0: {  // a few bytes changed
      int n = 1 + static_cast<int>(below(4));
      for (int i = 0; i < n && !bytes.empty(); ++i) {
        size_t at = below(bytes.size());
        bytes[at] = static_cast<unsigned char>(bytes[at] ^ (1 + below(255)));
        what += " byte " + std::to_string(at);
      }
      break;
    }
    case 1: {  // a 32-bit field at its extremes (counts, sizes and ids)
      static const unsigned kValues[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x0000FFFFu, 0x00010000u, 0};
      unsigned value = kValues[below(6)];
      if (bytes.size() >= 4) {
        size_t at = below(bytes.size() - 3);
        for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
        what = " value " + std::to_string(value) + " at " + std::to_string(at);
      }
      break;
    }
    case 2: {  // cut short
      size_t size = below(bytes.size());
      bytes.resize(size);
      what = " cut to " + std::to_string(size);
      break;
    }
    default: {  // lengthened with garbage
      size_t more = 1 + below(300);
      for (size_t i = 0; i < more; ++i) bytes.push_back(static_cast<unsigned char>((*random)()));
      what = " lengthened by " + std::to_string(more);
      break;
    }
  }
  WriteFile(path, bytes);
  return what;
}

void ExpectCode(int code, const char* what) { EXPECT_TRUE(IsDocumentedCode(code)) << what << " answered " << code; }

// A lookup answers an ordinal or a documented code.
void ExpectOrdinalOrCode(int answer, const char* what) {
  if (answer < 0) ExpectCode(answer, what);
}

void ReadAllTexts(const IEntry* e) {
  for (const unsigned short* t : {e->GetTitle(), e->GetArtist(), e->GetText1(), e->GetText2()}) {
    ASSERT_TRUE(t != nullptr);
    while (*t != 0) ++t;
  }
}

// Everything a host can do with an open database, each answer checked. Rewriting every index
// file (SortIndexes, SaveIndexes) takes longer than all the rest, so only some trials do it.
void Exercise(vdb::CDataBase* db, const std::vector<Text>& titles, const std::vector<unsigned>& hashes,
              bool rewriteIndexes) {
  int code = 0;
  ICdTable* cds = db->GetCdTable(&code);
  ITrackTable* tracks = db->GetTrackTable(&code);
  ASSERT_TRUE(cds != nullptr && tracks != nullptr);
  std::vector<int> ids = {0, 1, 2061, 2062, 2063, 2064, 0x7FFFFFFF, -1};
  for (int mode = 0; mode < 3; ++mode) {
    ExpectCode(cds->SetSortMode(mode), "SetSortMode");
    int count = cds->GetCount();
    for (int o = -1; o <= std::min(count, 40) + 1; ++o) {
      code = 0;
      std::unique_ptr<ICdEntry> e(cds->GetEntryAt(o, &code, 1));
      ExpectCode(code, "disc GetEntryAt");
      if (e == nullptr) continue;
      ReadAllTexts(e.get());
      ids.push_back(e->GetId());
      for (int i = -1; i <= e->GetTrackCount(); ++i) {
        std::unique_ptr<ITrackEntry> t(e->GetTrack(i));
        if (t == nullptr) continue;
        ReadAllTexts(t.get());
        ids.push_back(t->GetId());
      }
    }
    for (const Text& title : titles) ExpectOrdinalOrCode(cds->FindKey(title.c_str()), "disc FindKey");
    for (unsigned short unit : {0x41, 0x5A, 0x61, 0xE9, 0x410, 0x4E00, 0}) {
      int n = 0;
      ExpectOrdinalOrCode(cds->GetInitialRange(unit, &n), "disc GetInitialRange");
    }
  }
  for (unsigned hash : hashes) {
    int n = 0;
    ExpectOrdinalOrCode(cds->FindHashKey(hash, &n), "FindHashKey");
  }
  for (int mode = 0; mode < 2; ++mode) {
    ExpectCode(tracks->SetSortMode(mode), "track SetSortMode");
    int count = tracks->GetCount();
    for (int o = -1; o <= std::min(count, 60) + 1; ++o) {
      code = 0;
      std::unique_ptr<ITrackEntry> t(tracks->GetEntryAt(o, &code));
      ExpectCode(code, "track GetEntryAt");
      if (t != nullptr) ReadAllTexts(t.get());
    }
    for (const Text& title : titles) ExpectOrdinalOrCode(tracks->FindKey(title.c_str()), "track FindKey");
  }
  for (int id : ids) {
    code = 0;
    std::unique_ptr<ICdEntry> disc(cds->GetEntry(id, &code));
    ExpectCode(code, "disc GetEntry");
    code = 0;
    std::unique_ptr<ITrackEntry> track(tracks->GetEntry(id, &code));
    ExpectCode(code, "track GetEntry");
  }
  ExpectCode(cds->DeleteAt(0), "disc DeleteAt");
  ExpectCode(tracks->DeleteAt(0), "track DeleteAt");
  if (!rewriteIndexes) return;
  QuietProgress progress;
  ExpectCode(cds->SortIndexes(&progress), "disc SortIndexes");
  ExpectCode(tracks->SortIndexes(&progress), "track SortIndexes");
  ExpectCode(cds->SaveIndexes(&progress), "disc SaveIndexes");
  ExpectCode(tracks->SaveIndexes(&progress), "track SaveIndexes");
}

unsigned long Setting(const char* name, unsigned long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? std::strtoul(value, nullptr, 10) : fallback;
}

TEST(DamagedFilesTest, EveryOperationAnswersACodeOnADamagedFile) {
  ScratchDir dir;
  std::vector<Text> titles;
  std::vector<unsigned> hashes;
  ASSERT_NO_FATAL_FAILURE(BuildDataBase(dir.path(), &titles, &hashes));
  IntactFiles intact(dir.path());
  const std::vector<std::string> targets = Targets(intact.Files());
  ASSERT_GT(targets.size(), 20u);
  const unsigned long seed = Setting("VEXODB_DAMAGE_SEED", 20261231);
  const int trials = static_cast<int>(Setting("VEXODB_DAMAGE_TRIALS", 300));
  SCOPED_TRACE("VEXODB_DAMAGE_SEED=" + std::to_string(seed));
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  for (int trial = 0; trial < trials; ++trial) {
    // The data files and count lists are damaged as often as all index files together.
    const std::string& target = random() % 2 == 0 ? targets[random() % kMainFiles] : targets[random() % targets.size()];
    std::string what = target + Damage(dir.File(target), &random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ": " + what);
    {
      vdb::CDataBase db;
      int opened = db.Open(dir.path().c_str());
      ExpectCode(opened, "Open");
      if (opened != 0) {
        int code = 0;
        QuietProgress progress;
        ExpectCode(db.GetCdTable(&code)->Repair(dir.path().c_str(), &progress), "disc Repair");
        ExpectCode(db.GetTrackTable(&code)->Repair(dir.path().c_str(), &progress), "track Repair");
        opened = db.Open(dir.path().c_str());
        ExpectCode(opened, "Open after Repair");
      }
      if (opened == 0) {
        Exercise(&db, titles, hashes, trial % 8 == 0);
        ExpectCode(db.Close(), "Close");
      }
    }
    if (HasFailure()) break;
    intact.Restore();
  }
}

}  // namespace
}  // namespace vdb_test

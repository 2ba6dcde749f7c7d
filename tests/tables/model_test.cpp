// Randomized model test: thousands of random operations on a database (discs with tracks added
// sorted and appended, narrow and wide texts, shared keys and hash keys, deletes at random
// ordinals in every sort order, standalone tracks, SortIndexes, SaveIndexes, Close and Open,
// and now and then a rebuild from the records alone), each checked against a plain in-memory
// model of what the database must hold and in which order it must list it.
//
// Reproducible: the seed comes from VEXODB_MODEL_SEED or a fixed default and is printed with
// every failure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "VdbErr.h"
#include "frame/data_base.h"
#include "support/host_entries.h"
#include "support/test_util.h"
#include "tables/robustness_support.h"

namespace vdb_test {
namespace {

// ---------------------------------------------------------------------------------------------
// The ordering rules, written out plainly

const int kWideBucket = 256;

int Bucket(const Text& key) {
  if (key.empty()) return 0;
  for (unsigned short u : key) {
    if (u >= 256) return kWideBucket;
  }
  return key[0];
}

// A key as its index stores and compares it: the code-page bytes for a narrow bucket (the test
// texts hold no unit that the code page maps elsewhere, so a unit below 256 is its own byte and
// any other unit becomes '?'), the 16-bit units for the wide one.
Text Stored(const Text& text, bool wide) {
  if (wide) return text;
  Text out;
  for (unsigned short u : text) out.push_back(u < 256 ? u : static_cast<unsigned short>('?'));
  return out;
}

// Compares the first six units, stopping at the end of the shorter key.
int ComparePrefix(const Text& a, const Text& b) {
  for (size_t i = 0; i < 6; ++i) {
    unsigned ua = i < a.size() ? a[i] : 0;
    unsigned ub = i < b.size() ? b[i] : 0;
    if (ua != ub) return ua < ub ? -1 : 1;
    if (ua == 0) return 0;
  }
  return 0;
}

Text Label(const Text& key, const Text& other) { return key + T("  ") + other; }

// ---------------------------------------------------------------------------------------------
// The model

struct ModelTrack {
  Text title, artist;
  int cdId = 0;
};

struct ModelDisc {
  Text title, artist;
  unsigned int hash = 0;
  std::vector<int> trackIds;
};

// One entry of a listing: its key in the listed order and the other text of its label.
struct Listed {
  int id;
  Text key, other;
};

const char* const kDiscTitles[] = {"Amber Road", "Amber Roadhouse", "Amber", "amber", "Help", "Help!", "Zoë", "Ça ira",
                                   "", "一二三", "Кино", "Кино и немцы", "Abc一", "Zz Top"};
const char* const kDiscArtists[] = {"Birchwood", "Birch", "Beatles", "Группа", "Цой", "", "Zoë", "一", "Alder", "Alderwood"};
const char* const kTrackTitles[] = {"Yellowtail", "Yellowtail Two", "Ветер", "Lantern", "", "Dizzy", "一", "Ça ira"};
const char* const kTrackArtists[] = {"Alder", "The Birches", "Кино", "Zoë", "", "Цой"};
const char* const kSuffixes[] = {"", "", "", " 1", " 2", "x"};
const unsigned int kHashes[] = {0x1200, 0x1234, 0x12FF, 0x0, 0xFFFFFFFFu, 0x80000100u, 0x0100};

template <size_t N>
Text Pick(std::mt19937& rng, const char* const (&pool)[N]) {
  return T(pool[std::uniform_int_distribution<size_t>(0, N - 1)(rng)]);
}

class ModelRun {
 public:
  ModelRun(unsigned int seed, int steps) : seed_(seed), steps_(steps), rng_(seed) {}

  void Go() {
    SCOPED_TRACE("VEXODB_MODEL_SEED=" + std::to_string(seed_));
    ASSERT_EQ(0, db_.Create(dir_.path().c_str()));
    Bind();
    for (step_ = 1; step_ <= steps_; ++step_) {
      std::string op = burst_ > 0 ? BurstStep() : RandomStep();
      SCOPED_TRACE("step " + std::to_string(step_) + ": " + op);
      if (!::testing::Test::HasFailure()) Check(full_ || step_ % 4 == 0);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(0, db_.Close());
  }

 private:
  void Bind() {
    int code = 0;
    cds_ = db_.GetCdTable(&code);
    tracks_ = db_.GetTrackTable(&code);
  }

  int Roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Deletes grow likelier with the size of the database, which keeps it around 20 discs.
  std::string RandomStep() {
    const int weights[] = {300, 16 * static_cast<int>(discs_.size()), 90, 8 * static_cast<int>(loose_.size()), 18, 10, 40, 60, 8};
    int total = 0;
    for (int w : weights) total += w;
    int dice = Roll(total), op = 0;
    while (dice >= weights[op]) dice -= weights[op++];
    switch (op) {
      case 0: return AddDisc(true);
      case 1: return DeleteDisc();
      case 2: return AddTrack(true);
      case 3: return DeleteTrack();
      case 4:
        burst_ = 2 + Roll(5);
        return BurstStep();
      case 5: return Sort();
      case 6: return Save();
      case 7: return Reopen();
      default: return Rebuild();
    }
  }

  // A bulk import as a host runs it: a few appended adds (with a Close and Open now and then),
  // then SortIndexes. Deletes and key lookups need the indexes in order, so they wait.
  std::string BurstStep() {
    if (--burst_ == 0) return Sort();
    int dice = Roll(8);
    if (dice == 0) return Reopen();
    return dice < 3 ? AddTrack(false) : AddDisc(false);
  }

  Text Suffixed(Text text) { return text + Pick(rng_, kSuffixes); }

  HostTrack RandomTrack() {
    HostTrack t;
    t.title = Suffixed(Pick(rng_, kTrackTitles));
    t.artist = Pick(rng_, kTrackArtists);
    if (Roll(5) == 0) t.text2 = T("一");
    return t;
  }

  // --- operations; each returns its description and leaves full_ set when it changed the
  // structure enough to check everything.

  std::string AddDisc(bool sorted) {
    HostCd cd;
    cd.title = Suffixed(Pick(rng_, kDiscTitles));
    cd.artist = Pick(rng_, kDiscArtists);
    cd.hashKey = Roll(4) == 0 ? static_cast<unsigned int>(rng_()) : kHashes[Roll(7)];
    if (Roll(4) == 0) cd.text2 = T("Ж");
    int trackCount = Roll(5);
    for (int i = 0; i < trackCount; ++i) cd.tracks.push_back(RandomTrack());
    int id = 0;
    int result = sorted ? cds_->AddSorted(&cd, &id) : cds_->AddAppended(&cd, &id);
    std::string what = std::string(sorted ? "AddSorted" : "AddAppended") + " disc \"" + Utf8(cd.title) + "\" / \"" +
                       Utf8(cd.artist) + "\" with " + std::to_string(trackCount) + " tracks";
    EXPECT_EQ(0, result) << what;
    if (result != 0) return what;
    ModelDisc d;
    d.title = cd.title;
    d.artist = cd.artist;
    d.hash = cd.hashKey;
    // The host learns its tracks' ids by reading the disc back.
    int code = 0;
    std::unique_ptr<ICdEntry> stored(cds_->GetEntry(id, &code));
    EXPECT_TRUE(stored != nullptr) << what << ": " << code;
    if (stored == nullptr) return what;
    EXPECT_EQ(trackCount, stored->GetTrackCount()) << what;
    for (int i = 0; i < trackCount && i < stored->GetTrackCount(); ++i) {
      std::unique_ptr<ITrackEntry> t(stored->GetTrack(i));
      ModelTrack mt;
      mt.title = cd.tracks[static_cast<size_t>(i)].title;
      mt.artist = cd.tracks[static_cast<size_t>(i)].artist;
      mt.cdId = id;
      EXPECT_EQ(0, modelTracks_.count(t->GetId())) << "track id " << t->GetId() << " handed out twice";
      modelTracks_[t->GetId()] = mt;
      d.trackIds.push_back(t->GetId());
    }
    EXPECT_EQ(0, discs_.count(id)) << "disc id " << id << " handed out twice";
    discs_[id] = d;
    if (!sorted) pending_ = true;
    byLabel_ = false;
    lastDisc_ = id;
    full_ = false;
    return what;
  }

  std::string AddTrack(bool sorted) {
    HostTrack t = RandomTrack();
    int id = 0;
    int result = sorted ? tracks_->AddSorted(&t, &id) : tracks_->AddAppended(&t, &id);
    std::string what = std::string(sorted ? "AddSorted" : "AddAppended") + " track \"" + Utf8(t.title) + "\"";
    EXPECT_EQ(0, result) << what;
    if (result != 0) return what;
    ModelTrack mt;
    mt.title = t.title;
    mt.artist = t.artist;
    modelTracks_[id] = mt;
    loose_.insert(id);
    if (!sorted) pending_ = true;
    byLabel_ = false;
    full_ = false;
    return what;
  }

  std::string DeleteDisc() {
    int mode = Roll(3);
    EXPECT_EQ(0, cds_->SetSortMode(mode));
    int ordinal = Roll(static_cast<int>(discs_.size()));
    int code = 0;
    std::unique_ptr<ICdEntry> e(cds_->GetEntryAt(ordinal, &code, 1));
    std::string what = "DeleteAt disc ordinal " + std::to_string(ordinal) + " in mode " + std::to_string(mode);
    EXPECT_TRUE(e != nullptr) << what << ": " << code;
    if (e == nullptr) return what;
    int id = e->GetId();
    what += " (\"" + Utf8(T(e->GetTitle())) + "\", id " + std::to_string(id) + ")";
    EXPECT_EQ(1, discs_.count(id)) << what;
    EXPECT_EQ(0, cds_->DeleteAt(ordinal)) << what;
    for (int t : discs_[id].trackIds) modelTracks_.erase(t);
    discs_.erase(id);
    lastDeleted_ = id;
    full_ = false;
    return what;
  }

  std::string DeleteTrack() {
    if (loose_.empty()) return AddTrack(true);
    auto it = loose_.begin();
    std::advance(it, Roll(static_cast<int>(loose_.size())));
    int id = *it;
    std::string what = "Delete track id " + std::to_string(id) + " \"" + Utf8(modelTracks_[id].title) + "\"";
    if (Roll(2) == 0) {
      EXPECT_EQ(0, tracks_->Delete(id)) << what;
    } else {
      // By ordinal: find where the track is listed.
      int mode = Roll(2);
      EXPECT_EQ(0, tracks_->SetSortMode(mode));
      int ordinal = -1;
      for (int o = 0; o < tracks_->GetCount() && ordinal < 0; ++o) {
        int code = 0;
        std::unique_ptr<ITrackEntry> t(tracks_->GetEntryAt(o, &code));
        if (t != nullptr && t->GetId() == id) ordinal = o;
      }
      what += " at ordinal " + std::to_string(ordinal) + " in mode " + std::to_string(mode);
      EXPECT_GE(ordinal, 0) << what;
      EXPECT_EQ(0, tracks_->DeleteAt(ordinal)) << what;
    }
    modelTracks_.erase(id);
    loose_.erase(it);
    full_ = false;
    return what;
  }

  std::string Sort() {
    QuietProgress progress;
    EXPECT_EQ(0, cds_->SortIndexes(&progress));
    EXPECT_EQ(0, tracks_->SortIndexes(&progress));
    pending_ = false;
    byLabel_ = true;
    full_ = true;
    return "SortIndexes";
  }

  std::string Save() {
    QuietProgress progress;
    EXPECT_EQ(0, cds_->SaveIndexes(&progress));
    EXPECT_EQ(0, tracks_->SaveIndexes(&progress));
    full_ = true;
    return "SaveIndexes";
  }

  std::string Reopen() {
    EXPECT_EQ(0, db_.Close());
    EXPECT_EQ(0, db_.Open(dir_.path().c_str()));
    full_ = true;
    return "Close and Open";
  }

  // The records alone: every index file and count list removed, both tables repaired.
  std::string Rebuild() {
    EXPECT_EQ(0, db_.Close());
    char name[16];
    for (const char* p : {"CT%02X.IDX", "CA%02X.IDX", "CH%02X.IDX", "ST%02X.IDX", "SA%02X.IDX"}) {
      for (int b = 0; b < 256; ++b) {
        std::snprintf(name, sizeof name, p, b);
        std::remove(dir_.File(name).c_str());
      }
    }
    for (const char* n : {"CTUC.IDX", "CAUC.IDX", "STUC.IDX", "SAUC.IDX", "CDBIDXL.DAT", "TDBIDXL.DAT"}) {
      std::remove(dir_.File(n).c_str());
    }
    EXPECT_NE(0, db_.Open(dir_.path().c_str()));
    QuietProgress progress;
    EXPECT_EQ(0, cds_->Repair(dir_.path().c_str(), &progress));
    EXPECT_EQ(0, tracks_->Repair(dir_.path().c_str(), &progress));
    EXPECT_EQ(0, db_.Open(dir_.path().c_str()));
    pending_ = false;
    byLabel_ = false;
    full_ = true;
    return "remove the index files and Repair";
  }

  // --- checks

  void Check(bool full) {
    ASSERT_EQ(static_cast<int>(discs_.size()), cds_->GetCount());
    ASSERT_EQ(static_cast<int>(modelTracks_.size()), tracks_->GetCount());
    if (!full) {
      CheckLastDisc();
      return;
    }
    std::vector<Listed> byTitle = ListDiscs(1), byArtist = ListDiscs(0), byHash = ListDiscs(2);
    if (::testing::Test::HasFatalFailure()) return;
    CheckTextOrder(byTitle, "disc titles");
    CheckTextOrder(byArtist, "disc artists");
    CheckHashOrder(byHash);
    std::vector<Listed> trackTitles = ListTracks(1), trackArtists = ListTracks(0);
    if (::testing::Test::HasFatalFailure()) return;
    CheckTextOrder(trackTitles, "track titles");
    CheckTextOrder(trackArtists, "track artists");
    if (!pending_) {
      CheckFindKey(cds_, byArtist, 0, "disc artist");
      CheckFindKey(cds_, byTitle, 1, "disc title");
      CheckFindKey(tracks_, trackArtists, 0, "track artist");
      CheckFindKey(tracks_, trackTitles, 1, "track title");
      CheckFindHashKey(byHash);
    }
    CheckInitialRanges(cds_, byArtist, 0);
    CheckInitialRanges(cds_, byTitle, 1);
    CheckInitialRanges(tracks_, trackArtists, 0);
    CheckInitialRanges(tracks_, trackTitles, 1);
    cds_->SetSortMode(0);
    tracks_->SetSortMode(0);
  }

  // Between full checks: the disc added last reads back by its key and with its tracks; the
  // disc deleted last is marked so and no longer found.
  void CheckLastDisc() {
    const int deleted = lastDeleted_;
    lastDeleted_ = 0;
    if (deleted != 0) {
      int code = 0;
      std::unique_ptr<ICdEntry> gone(cds_->GetEntry(deleted, &code));
      ASSERT_TRUE(gone != nullptr) << code;
      EXPECT_NE(0, gone->GetFlags() & ENTRY_FLAG_DELETED);
      if (!pending_) {
        cds_->SetSortMode(1);
        int at = cds_->FindKey(gone->GetTitle());
        std::unique_ptr<ICdEntry> found(at >= 0 ? cds_->GetEntryAt(at, &code, 0) : nullptr);
        EXPECT_TRUE(at == -1 || (found != nullptr && found->GetId() != deleted)) << "a deleted disc is still found";
        cds_->SetSortMode(0);
      }
    }
    if (discs_.count(lastDisc_) == 0) return;
    int code = 0;
    std::unique_ptr<ICdEntry> e(cds_->GetEntry(lastDisc_, &code));
    ASSERT_TRUE(e != nullptr) << code;
    ExpectDisc(*e, discs_[lastDisc_]);
    if (pending_) return;
    cds_->SetSortMode(1);
    int at = cds_->FindKey(discs_[lastDisc_].title.c_str());
    std::unique_ptr<ICdEntry> found(at >= 0 ? cds_->GetEntryAt(at, &code, 0) : nullptr);
    ASSERT_TRUE(found != nullptr) << "FindKey \"" << Utf8(discs_[lastDisc_].title) << "\": " << at;
    EXPECT_EQ(discs_[lastDisc_].title, T(found->GetTitle()));
    cds_->SetSortMode(0);
  }

  void ExpectDisc(const ICdEntry& e, const ModelDisc& d) {
    EXPECT_EQ(Utf8(d.title), Utf8(T(e.GetTitle())));
    EXPECT_EQ(Utf8(d.artist), Utf8(T(e.GetArtist())));
    EXPECT_EQ(d.hash, e.GetHashKey());
    ASSERT_EQ(static_cast<int>(d.trackIds.size()), e.GetTrackCount()) << "tracks of \"" << Utf8(d.title) << "\"";
    for (int i = 0; i < e.GetTrackCount(); ++i) {
      std::unique_ptr<ITrackEntry> t(e.GetTrack(i));
      ASSERT_TRUE(t != nullptr);
      EXPECT_EQ(d.trackIds[static_cast<size_t>(i)], t->GetId());
      const ModelTrack& mt = modelTracks_[d.trackIds[static_cast<size_t>(i)]];
      EXPECT_EQ(Utf8(mt.title), Utf8(T(t->GetTitle())));
      EXPECT_EQ(Utf8(mt.artist), Utf8(T(t->GetArtist())));
      EXPECT_EQ(0, t->GetFlags() & ENTRY_FLAG_DELETED);
    }
  }

  // Every ordinal of a sort mode, read back and compared with the model; the listing holds
  // each live disc once.
  std::vector<Listed> ListDiscs(int mode) {
    std::vector<Listed> out;
    EXPECT_EQ(0, cds_->SetSortMode(mode));
    std::set<int> seen;
    for (int o = 0; o < static_cast<int>(discs_.size()); ++o) {
      int code = 0;
      std::unique_ptr<ICdEntry> e(cds_->GetEntryAt(o, &code, mode == 1 ? 1 : 0));
      if (e == nullptr) {
        ADD_FAILURE() << "disc ordinal " << o << " in mode " << mode << ": " << code;
        return out;
      }
      int id = e->GetId();
      auto it = discs_.find(id);
      if (it == discs_.end() || !seen.insert(id).second) {
        ADD_FAILURE() << "mode " << mode << " lists disc id " << id << " \"" << Utf8(T(e->GetTitle())) << "\""
                      << (it == discs_.end() ? ", which is not live" : " twice");
        return out;
      }
      if (mode == 1) ExpectDisc(*e, it->second);
      Listed l;
      l.id = id;
      l.key = mode == 1 ? it->second.title : mode == 0 ? it->second.artist : Text();
      l.other = mode == 1 ? it->second.artist : mode == 0 ? it->second.title : Text();
      out.push_back(l);
    }
    int code = 0;
    EXPECT_EQ(nullptr, std::unique_ptr<ICdEntry>(cds_->GetEntryAt(static_cast<int>(discs_.size()), &code, 0)).get());
    return out;
  }

  std::vector<Listed> ListTracks(int mode) {
    std::vector<Listed> out;
    EXPECT_EQ(0, tracks_->SetSortMode(mode));
    std::set<int> seen;
    for (int o = 0; o < static_cast<int>(modelTracks_.size()); ++o) {
      int code = 0;
      std::unique_ptr<ITrackEntry> t(tracks_->GetEntryAt(o, &code));
      if (t == nullptr) {
        ADD_FAILURE() << "track ordinal " << o << " in mode " << mode << ": " << code;
        return out;
      }
      int id = t->GetId();
      auto it = modelTracks_.find(id);
      if (it == modelTracks_.end() || !seen.insert(id).second) {
        ADD_FAILURE() << "mode " << mode << " lists track id " << id << " \"" << Utf8(T(t->GetTitle())) << "\""
                      << (it == modelTracks_.end() ? ", which is not live" : " twice");
        return out;
      }
      EXPECT_EQ(Utf8(it->second.title), Utf8(T(t->GetTitle())));
      EXPECT_EQ(Utf8(it->second.artist), Utf8(T(t->GetArtist())));
      EXPECT_EQ(it->second.cdId, t->GetCdId());
      Listed l;
      l.id = id;
      l.key = mode == 1 ? it->second.title : it->second.artist;
      l.other = mode == 1 ? it->second.artist : it->second.title;
      out.push_back(l);
    }
    return out;
  }

  // Buckets never go back; within a bucket the prefixes never go back unless appends are
  // pending; after SortIndexes, entries of one prefix follow their whole labels.
  void CheckTextOrder(const std::vector<Listed>& list, const char* what) {
    for (size_t i = 1; i < list.size(); ++i) {
      const Listed& a = list[i - 1];
      const Listed& b = list[i];
      int ba = Bucket(a.key), bb = Bucket(b.key);
      ASSERT_LE(ba, bb) << what << " out of bucket order at ordinal " << i << ": \"" << Utf8(a.key) << "\" before \""
                        << Utf8(b.key) << "\"";
      if (ba != bb || pending_) continue;
      bool wide = ba == kWideBucket;
      int byPrefix = ComparePrefix(Stored(a.key, wide), Stored(b.key, wide));
      ASSERT_LE(byPrefix, 0) << what << " out of prefix order at ordinal " << i << ": \"" << Utf8(a.key) << "\" before \""
                             << Utf8(b.key) << "\"";
      if (byPrefix == 0 && byLabel_) {
        ASSERT_LE(Stored(Label(a.key, a.other), wide), Stored(Label(b.key, b.other), wide))
            << what << " out of label order at ordinal " << i << ": \"" << Utf8(Label(a.key, a.other)) << "\" before \""
            << Utf8(Label(b.key, b.other)) << "\"";
      }
    }
  }

  void CheckHashOrder(const std::vector<Listed>& list) {
    for (size_t i = 1; i < list.size(); ++i) {
      unsigned int a = discs_[list[i - 1].id].hash, b = discs_[list[i].id].hash;
      ASSERT_LE((a >> 8) & 0xFF, (b >> 8) & 0xFF) << "hash buckets out of order at ordinal " << i;
      if (((a >> 8) & 0xFF) == ((b >> 8) & 0xFF) && !pending_) {
        ASSERT_LE(a, b) << "hash keys out of order at ordinal " << i;
      }
    }
  }

  // FindKey gives the first ordinal listing the key; a key nobody has gives -1.
  void CheckFindKey(IEntryTable* table, const std::vector<Listed>& list, int mode, const char* what) {
    EXPECT_EQ(0, table->SetSortMode(mode));
    std::set<Text> done;
    for (size_t o = 0; o < list.size(); ++o) {
      if (!done.insert(list[o].key).second) continue;
      EXPECT_EQ(static_cast<int>(o), table->FindKey(list[o].key.c_str())) << what << " \"" << Utf8(list[o].key) << "\"";
      if (o % 3 != 0) continue;
      Text missing = list[o].key + T("~");
      bool exists = std::any_of(list.begin(), list.end(), [&](const Listed& l) { return l.key == missing; });
      if (!exists) {
        EXPECT_EQ(-1, table->FindKey(missing.c_str())) << what << " \"" << Utf8(missing) << "\"";
      }
    }
  }

  void CheckFindHashKey(const std::vector<Listed>& byHash) {
    std::map<unsigned int, std::pair<int, int>> runs;  // hash -> first ordinal, count
    for (size_t o = 0; o < byHash.size(); ++o) {
      unsigned int h = discs_[byHash[o].id].hash;
      auto it = runs.find(h);
      if (it == runs.end()) {
        runs[h] = std::make_pair(static_cast<int>(o), 1);
      } else {
        ++it->second.second;
      }
    }
    for (const auto& run : runs) {
      int count = 0;
      EXPECT_EQ(run.second.first, cds_->FindHashKey(run.first, &count)) << "hash " << run.first;
      EXPECT_EQ(run.second.second, count) << "hash " << run.first;
    }
    if (runs.count(0x12345678u) == 0) {
      int count = -1;
      EXPECT_EQ(-1, cds_->FindHashKey(0x12345678u, &count));
      EXPECT_EQ(0, count);
    }
  }

  // GetInitialRange of a unit covers exactly the listed entries of its bucket.
  void CheckInitialRanges(IEntryTable* table, const std::vector<Listed>& list, int mode) {
    EXPECT_EQ(0, table->SetSortMode(mode));
    for (int unit : {0, 0x41, 0x42, 0x5A, 0x61, 0x48, 0xC7, 0x4E00, 0x41A}) {
      Text key = unit == 0 ? Text() : Text(1, static_cast<unsigned short>(unit));
      int bucket = Bucket(key);
      int first = -1, count = 0;
      for (size_t o = 0; o < list.size(); ++o) {
        if (Bucket(list[o].key) == bucket) {
          if (first < 0) first = static_cast<int>(o);
          ++count;
        }
      }
      if (first < 0) {
        first = 0;
        for (const Listed& l : list) first += Bucket(l.key) < bucket ? 1 : 0;
      }
      int got = -1;
      EXPECT_EQ(first, table->GetInitialRange(static_cast<unsigned short>(unit), &got)) << "unit " << unit << " in mode " << mode;
      EXPECT_EQ(count, got) << "unit " << unit << " in mode " << mode;
    }
  }

  unsigned int seed_;
  int steps_;
  int step_ = 0;
  std::mt19937 rng_;
  ScratchDir dir_;
  vdb::CDataBase db_;
  ICdTable* cds_ = nullptr;
  ITrackTable* tracks_ = nullptr;
  std::map<int, ModelDisc> discs_;
  std::map<int, ModelTrack> modelTracks_;
  std::set<int> loose_;  // standalone tracks
  int lastDisc_ = 0;
  int lastDeleted_ = 0;
  int burst_ = 0;         // appended adds left before the SortIndexes that ends the burst
  bool pending_ = false;  // appended index entries not sorted yet
  bool byLabel_ = false;  // SortIndexes ran since the last add or rebuild
  bool full_ = true;
};

unsigned int BaseSeed() {
  const char* env = std::getenv("VEXODB_MODEL_SEED");
  return env != nullptr && *env != 0 ? static_cast<unsigned int>(std::strtoul(env, nullptr, 0)) : 20240611u;
}

// Three independent runs, each from a new database: the early life of a database (few entries,
// first Close) is where orders and counts are most often wrong.
TEST(ModelTest, RandomOperationsAgreeWithTheModel) {
  const unsigned int base = BaseSeed();
  for (unsigned int i = 0; i < 3; ++i) {
    ModelRun run(base + i, 900);
    run.Go();
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace vdb_test

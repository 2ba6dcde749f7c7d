// Shared pieces of the robustness tests (fault sweeps, model test, crash test): the result codes
// an operation may answer, a progress object that allocates nothing, a reader that walks a whole
// database and checks that its tables agree with each other, and the "open, else repair both
// tables and open" recovery a host runs after a failure.
#ifndef VEXODB_TESTS_TABLES_ROBUSTNESS_SUPPORT_H
#define VEXODB_TESTS_TABLES_ROBUSTNESS_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "IDataBase.h"
#include "IEntry.h"
#include "support/host_entries.h"
#include "support/test_util.h"

namespace vdb_test {

// A fresh directory like TempDir, but in memory when the machine offers room there: these tests
// create and rewrite the 1286 files of a database thousands of times, which a RAM file system
// does several times faster. An explicit TMPDIR is always honoured.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = Base() + "/vexodb-robust-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = buffer.data();
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  static std::string Base() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != 0) return tmp;
    struct statvfs fs;
    const unsigned long long kRoom = 512ull << 20;
    if (::access("/dev/shm", W_OK) == 0 && ::statvfs("/dev/shm", &fs) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= kRoom) {
      return "/dev/shm";
    }
    return "/tmp";
  }
  std::string path_;
};

// Every code an interface operation may answer: 0, -1 to -7, -9 to -13, -15 and -16.
inline bool IsDocumentedCode(int code) {
  return code == 0 || (code <= -1 && code >= -7) || (code <= -9 && code >= -13) || code == -15 || code == -16;
}

// Goes on at every report and allocates nothing, so it can run while a fault seam is armed.
class QuietProgress : public IProgress {
 public:
  int OnProgress(int) override { return 1; }
};

// UTF-8 of a 16-bit text (BMP), for failure messages.
inline std::string Utf8(const Text& text) {
  std::string out;
  for (unsigned short u : text) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

struct TrackView {
  Text title, artist;
  int id = 0, cdId = 0;
};

struct DiscView {
  Text title, artist;
  unsigned int hash = 0;
  int id = 0;
  std::vector<TrackView> tracks;  // in the order the disc lists them
};

// Everything a database holds: discs in title order, tracks in id order.
struct DataBaseView {
  std::vector<DiscView> discs;
  std::vector<TrackView> tracks;
};

inline bool SameTrackTexts(const std::vector<TrackView>& a, const std::vector<TrackView>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].title != b[i].title || a[i].artist != b[i].artist) return false;
  }
  return true;
}

// What a host disc should read back as (ids unknown).
inline DiscView ViewOf(const HostCd& cd) {
  DiscView v;
  v.title = cd.title;
  v.artist = cd.artist;
  v.hash = cd.hashKey;
  for (const HostTrack& t : cd.tracks) {
    TrackView tv;
    tv.title = t.title;
    tv.artist = t.artist;
    v.tracks.push_back(tv);
  }
  return v;
}

inline bool SameDisc(const DiscView& a, const DiscView& b) {
  return a.title == b.title && a.artist == b.artist && a.hash == b.hash && SameTrackTexts(a.tracks, b.tracks);
}

inline std::string Describe(const DiscView& d) {
  std::string s = "\"" + Utf8(d.title) + "\" / \"" + Utf8(d.artist) + "\" hash " + std::to_string(d.hash) + " [";
  for (const TrackView& t : d.tracks) s += " \"" + Utf8(t.title) + "\"/\"" + Utf8(t.artist) + "\"";
  return s + " ]";
}

// Header sizes of the two data files; the records follow without gaps.
const size_t kDiscFileHeader = 2062;
const size_t kTrackFileHeader = 2064;

// Live (not deleted) records of a data file, walked by the record sizes; -1 when the walk does
// not end exactly at the end of the file. A record that no index lists but that is live here
// would come back with the next Repair.
inline int CountLiveRecords(const std::string& path, size_t headerSize) {
  Bytes b = ReadFile(path);
  if (b.size() < headerSize) return -1;
  auto word = [&b](size_t at) {
    return static_cast<unsigned int>(b[at]) | static_cast<unsigned int>(b[at + 1]) << 8 |
           static_cast<unsigned int>(b[at + 2]) << 16 | static_cast<unsigned int>(b[at + 3]) << 24;
  };
  int live = 0;
  for (size_t at = headerSize; at < b.size();) {
    if (b.size() - at < 22) return -1;
    unsigned int size = word(at + 4);
    if (size < 22 || size > b.size() - at) return -1;
    if ((word(at + 18) & ENTRY_FLAG_DELETED) == 0) ++live;
    at += size;
  }
  return live;
}

// Every live record of both data files is a counted entry of its table (the tables are open).
inline void ExpectNoHiddenRecords(IDataBase* db, const std::string& dir) {
  int code = 0;
  EXPECT_EQ(db->GetCdTable(&code)->GetCount(), CountLiveRecords(dir + "/VECDB.DAT", kDiscFileHeader))
      << "live disc records that the disc table does not count";
  EXPECT_EQ(db->GetTrackTable(&code)->GetCount(), CountLiveRecords(dir + "/VETRKDB.DAT", kTrackFileHeader))
      << "live track records that the track table does not count";
}

// Reads the whole database through every sort order and checks that the orders agree: each
// ordinal below the count loads, every order lists the same discs (tracks the same tracks),
// every disc's tracks are live track-table entries that name the disc, and (checkKeys) FindKey
// and FindHashKey find every disc. checkKeys needs indexes in order (no pending appends).
inline void ReadDataBase(IDataBase* db, DataBaseView* view, bool checkKeys = true) {
  *view = DataBaseView();
  int code = 0;
  ICdTable* cds = db->GetCdTable(&code);
  ITrackTable* tracks = db->GetTrackTable(&code);
  ASSERT_TRUE(cds != nullptr && tracks != nullptr);
  const int discCount = cds->GetCount();
  const int trackCount = tracks->GetCount();
  ASSERT_GE(discCount, 0);
  ASSERT_GE(trackCount, 0);

  std::vector<int> idsOf[3];
  std::vector<Text> keysOf[2];
  for (int mode = 0; mode < 3; ++mode) {
    ASSERT_EQ(0, cds->SetSortMode(mode));
    for (int o = 0; o < discCount; ++o) {
      std::unique_ptr<ICdEntry> e(cds->GetEntryAt(o, &code, mode == 1 ? 1 : 0));
      ASSERT_TRUE(e != nullptr) << "disc ordinal " << o << " of " << discCount << " in sort mode " << mode << ": " << code;
      EXPECT_EQ(0, e->GetFlags() & ENTRY_FLAG_DELETED) << "a deleted disc is listed";
      idsOf[mode].push_back(e->GetId());
      if (mode < 2) keysOf[mode].push_back(T(mode == 1 ? e->GetTitle() : e->GetArtist()));
      if (mode != 1) continue;
      DiscView d;
      d.title = T(e->GetTitle());
      d.artist = T(e->GetArtist());
      d.hash = e->GetHashKey();
      d.id = e->GetId();
      for (int i = 0; i < e->GetTrackCount(); ++i) {
        std::unique_ptr<ITrackEntry> t(e->GetTrack(i));
        ASSERT_TRUE(t != nullptr);
        EXPECT_EQ(0, t->GetFlags() & ENTRY_FLAG_DELETED) << "disc " << Describe(d) << " holds a deleted track";
        EXPECT_EQ(d.id, t->GetCdId());
        TrackView tv;
        tv.title = T(t->GetTitle());
        tv.artist = T(t->GetArtist());
        tv.id = t->GetId();
        tv.cdId = t->GetCdId();
        d.tracks.push_back(tv);
      }
      view->discs.push_back(d);
    }
    EXPECT_EQ(nullptr, std::unique_ptr<ICdEntry>(cds->GetEntryAt(discCount, &code, 0)).get()) << "mode " << mode;
  }
  for (std::vector<int>& ids : idsOf) std::sort(ids.begin(), ids.end());
  EXPECT_TRUE(std::adjacent_find(idsOf[1].begin(), idsOf[1].end()) == idsOf[1].end()) << "a disc is listed twice";
  EXPECT_EQ(idsOf[1], idsOf[0]) << "artist and title order list different discs";
  EXPECT_EQ(idsOf[1], idsOf[2]) << "hash and title order list different discs";

  std::vector<TrackView> trackLists[2];
  for (int mode = 0; mode < 2; ++mode) {
    ASSERT_EQ(0, tracks->SetSortMode(mode));
    for (int o = 0; o < trackCount; ++o) {
      std::unique_ptr<ITrackEntry> t(tracks->GetEntryAt(o, &code));
      ASSERT_TRUE(t != nullptr) << "track ordinal " << o << " of " << trackCount << " in sort mode " << mode << ": " << code;
      EXPECT_EQ(0, t->GetFlags() & ENTRY_FLAG_DELETED) << "a deleted track is listed";
      TrackView tv;
      tv.title = T(t->GetTitle());
      tv.artist = T(t->GetArtist());
      tv.id = t->GetId();
      tv.cdId = t->GetCdId();
      trackLists[mode].push_back(tv);
    }
    std::sort(trackLists[mode].begin(), trackLists[mode].end(), [](const TrackView& a, const TrackView& b) { return a.id < b.id; });
  }
  ASSERT_EQ(trackLists[0].size(), trackLists[1].size());
  for (size_t i = 0; i < trackLists[0].size(); ++i) {
    EXPECT_EQ(trackLists[0][i].id, trackLists[1][i].id) << "artist and title order list different tracks";
  }
  EXPECT_TRUE(std::adjacent_find(trackLists[0].begin(), trackLists[0].end(),
                                 [](const TrackView& a, const TrackView& b) { return a.id == b.id; }) == trackLists[0].end())
      << "a track is listed twice";
  view->tracks = trackLists[0];
  for (const DiscView& d : view->discs) {
    for (const TrackView& t : d.tracks) {
      auto it = std::lower_bound(view->tracks.begin(), view->tracks.end(), t.id,
                                 [](const TrackView& a, int id) { return a.id < id; });
      EXPECT_TRUE(it != view->tracks.end() && it->id == t.id && it->title == t.title && it->cdId == d.id)
          << "track \"" << Utf8(t.title) << "\" of disc " << Describe(d) << " is not in the track table";
    }
  }

  if (checkKeys) {
    for (int mode = 0; mode < 2; ++mode) {
      cds->SetSortMode(mode);
      for (size_t o = 0; o < keysOf[mode].size(); ++o) {
        const Text& key = keysOf[mode][o];
        size_t first = static_cast<size_t>(std::find(keysOf[mode].begin(), keysOf[mode].end(), key) - keysOf[mode].begin());
        EXPECT_EQ(static_cast<int>(first), cds->FindKey(key.c_str())) << "FindKey \"" << Utf8(key) << "\" in mode " << mode;
      }
    }
    for (const DiscView& d : view->discs) {
      int n = 0;
      int expected = static_cast<int>(std::count_if(view->discs.begin(), view->discs.end(),
                                                    [&](const DiscView& o) { return o.hash == d.hash; }));
      EXPECT_GE(cds->FindHashKey(d.hash, &n), 0) << "hash " << d.hash;
      EXPECT_EQ(expected, n) << "hash " << d.hash;
    }
  }
  cds->SetSortMode(0);
  tracks->SetSortMode(0);
}

// Opens the database; when Open refuses, repairs both tables (each must succeed) and opens it.
// Returns the first Open's code.
inline int OpenOrRepair(IDataBase* db, const std::string& dir) {
  int opened = db->Open(dir.c_str());
  EXPECT_TRUE(IsDocumentedCode(opened)) << opened;
  if (opened == 0) return 0;
  int code = 0;
  QuietProgress progress;
  EXPECT_EQ(0, db->GetCdTable(&code)->Repair(dir.c_str(), &progress)) << "after Open answered " << opened;
  EXPECT_EQ(0, db->GetTrackTable(&code)->Repair(dir.c_str(), &progress)) << "after Open answered " << opened;
  EXPECT_EQ(0, db->Open(dir.c_str())) << "after Repair; the first Open answered " << opened;
  return opened;
}

}  // namespace vdb_test

#endif

// What the black-box host tests share: the library loaded with dlopen and its two functions
// bound by name, a fresh database directory per test, a recording progress object, and
// readers that take the database files apart by their formats, so that a test can check what
// reached the disk without asking the library.
#ifndef VEXODB_TESTS_HOST_HOST_LIBRARY_H
#define VEXODB_TESTS_HOST_HOST_LIBRARY_H

#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VexoDb.h"
#include "support/host_entries.h"

namespace vdb_host {

using vdb_test::HostCd;
using vdb_test::HostTrack;
using vdb_test::T;
using vdb_test::Text;

typedef std::vector<unsigned char> Bytes;

// ---------------------------------------------------------------------------------------------
// The library

// Loaded once per process and never unloaded: the index node pools live in the library and
// are process-wide, and every test then works with the same copy, as a long-running host does.
struct HostLibrary {
  void* handle = nullptr;
  CreateDataBaseFunction createDataBase = nullptr;
  GetInterfaceVersionFunction getInterfaceVersion = nullptr;
  std::string error;

  static const HostLibrary& Get() {
    static const HostLibrary library = Load();
    return library;
  }

 private:
  static HostLibrary Load() {
    HostLibrary library;
    library.handle = dlopen(VEXODB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
      library.error = dlerror();
      return library;
    }
    library.createDataBase = reinterpret_cast<CreateDataBaseFunction>(dlsym(library.handle, "CreateDataBase"));
    library.getInterfaceVersion =
        reinterpret_cast<GetInterfaceVersionFunction>(dlsym(library.handle, "GetInterfaceVersion"));
    if (library.createDataBase == nullptr || library.getInterfaceVersion == nullptr)
      library.error = "CreateDataBase or GetInterfaceVersion is not exported";
    return library;
  }
};

// A fresh directory under TMPDIR (or /tmp), removed with everything in it.
class TempDirectory {
 public:
  TempDirectory() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/vexodb-host-XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Records every OnProgress call; answers 0 (cancel) on call number cancelAtCall (1-based).
class RecordingProgress : public IProgress {
 public:
  explicit RecordingProgress(int cancelAtCall = 0) : cancelAtCall_(cancelAtCall) {}
  int OnProgress(int millionths) override {
    calls.push_back(millionths);
    return static_cast<int>(calls.size()) == cancelAtCall_ ? 0 : 1;
  }
  std::vector<int> calls;

 private:
  int cancelAtCall_;
};

// ---------------------------------------------------------------------------------------------
// Texts

// 16-bit units (BMP) to UTF-8, for readable comparisons and messages.
inline std::string U8(const unsigned short* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    unsigned u = *text;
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
inline std::string U8(const Text& text) { return U8(text.c_str()); }

// Windows-1252 bytes 0x80-0x9F; the five unassigned bytes stand for themselves.
inline unsigned short Cp1252High(unsigned char b) {
  static const unsigned short table[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return table[b - 0x80];
}

inline unsigned short NarrowUnitToWide(unsigned char b) { return b >= 0x80 && b <= 0x9F ? Cp1252High(b) : b; }

inline unsigned char WideUnitToNarrow(unsigned short u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<unsigned char>(u);
  for (unsigned b = 0x80; b <= 0x9F; ++b)
    if (Cp1252High(static_cast<unsigned char>(b)) == u) return static_cast<unsigned char>(b);
  return '?';
}

// Bucket of a text key: 0 for the empty key, 256 when any unit is 256 or more, else the first unit.
inline int KeyBucket(const Text& key) {
  if (key.empty()) return 0;
  for (unsigned short u : key)
    if (u >= 256) return 256;
  return key[0];
}

// The six-unit index prefix of a key in the file of its bucket: code-page bytes for a narrow
// bucket, 16-bit units for the wide one; zero-padded when the key is shorter.
inline std::vector<unsigned short> KeyPrefix(const Text& key) {
  std::vector<unsigned short> prefix(6, 0);
  bool wide = KeyBucket(key) == 256;
  for (size_t i = 0; i < 6 && i < key.size(); ++i) prefix[i] = wide ? key[i] : WideUnitToNarrow(key[i]);
  return prefix;
}

inline std::string IndexFileName(const char* stem, int bucket) {
  if (bucket == 256) return std::string(stem) + "UC.IDX";
  char name[16];
  std::snprintf(name, sizeof name, "%s%02X.IDX", stem, bucket);
  return name;
}

// ---------------------------------------------------------------------------------------------
// Bytes

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

inline uint32_t Le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// "43 44 45 4E" (spaces optional) to bytes.
inline Bytes Hex(const char* text) {
  Bytes out;
  int high = -1;
  for (; *text != 0; ++text) {
    char c = *text;
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<unsigned char>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline Bytes Ascii(const char* text) { return Bytes(text, text + std::char_traits<char>::length(text)); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline std::string HexDump(const Bytes& b, size_t from, size_t count) {
  std::string out;
  char cell[4];
  for (size_t i = from; i < b.size() && i < from + count; ++i) {
    std::snprintf(cell, sizeof cell, "%02X ", b[i]);
    out += cell;
  }
  return out;
}

inline Bytes Tail(const Bytes& b, size_t from) { return from < b.size() ? Bytes(b.begin() + from, b.end()) : Bytes(); }

inline Bytes LeBytes(uint32_t value, int width = 4) {
  Bytes out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  return out;
}

// A whole text index file ("TIDX") or hash index file ("HIDX") holding the given entries.
inline Bytes TextIndexBytes(int unitSize, uint32_t count, const Bytes& entries) {
  return Cat({Ascii("TIDX"), Hex("20 00 00 00 E8 03"), LeBytes(static_cast<uint32_t>(unitSize), 2), LeBytes(count),
              Bytes(16, 0), entries});
}
inline Bytes HashIndexBytes(uint32_t count, const Bytes& pairs) {
  return Cat({Ascii("HIDX"), Hex("1E 00 00 00 E8 03"), LeBytes(count), Bytes(16, 0), pairs});
}

// Equal byte strings, or the first difference with its surroundings in hex.
inline ::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual) {
  size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  if (i == expected.size() && i == actual.size()) return ::testing::AssertionSuccess();
  size_t from = i >= 8 ? i - 8 : 0;
  return ::testing::AssertionFailure() << "sizes " << expected.size() << " (expected) and " << actual.size()
                                       << " (actual), first difference at offset " << i << "\n  expected: "
                                       << HexDump(expected, from, 24) << "\n  actual:   " << HexDump(actual, from, 24);
}

// ---------------------------------------------------------------------------------------------
// Index files

struct TextIndexEntry {
  std::vector<unsigned short> prefix;  // six units; bytes widened for a narrow file
  uint32_t id = 0;
};

struct TextIndexFile {
  std::string problem;  // empty when the file is a well-formed "TIDX" file
  int unitSize = 0;
  std::vector<TextIndexEntry> entries;
};

inline TextIndexFile ReadTextIndex(const std::string& path) {
  TextIndexFile file;
  Bytes b = ReadFile(path);
  if (b.size() < 32) {
    file.problem = path + ": missing or shorter than its 32-byte header";
    return file;
  }
  file.unitSize = Le16(b, 10);
  uint32_t count = Le32(b, 12);
  size_t entrySize = 6 * static_cast<size_t>(file.unitSize) + 4;
  bool zeros = true;
  for (size_t i = 16; i < 32; ++i) zeros = zeros && b[i] == 0;
  if (std::string(b.begin(), b.begin() + 4) != "TIDX" || Le32(b, 4) != 32 || Le16(b, 8) != 1000 ||
      (file.unitSize != 1 && file.unitSize != 2) || !zeros) {
    file.problem = path + ": wrong header " + HexDump(b, 0, 32);
  } else if (b.size() != 32 + entrySize * count) {
    file.problem = path + ": size " + std::to_string(b.size()) + " does not match count " + std::to_string(count);
  } else {
    for (uint32_t e = 0; e < count; ++e) {
      size_t at = 32 + e * entrySize;
      TextIndexEntry entry;
      for (size_t u = 0; u < 6; ++u) entry.prefix.push_back(file.unitSize == 1 ? b[at + u] : Le16(b, at + 2 * u));
      entry.id = Le32(b, at + 6 * static_cast<size_t>(file.unitSize));
      file.entries.push_back(entry);
    }
  }
  return file;
}

struct HashIndexFile {
  std::string problem;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // (hash key, disc id)
};

inline HashIndexFile ReadHashIndex(const std::string& path) {
  HashIndexFile file;
  Bytes b = ReadFile(path);
  if (b.size() < 30) {
    file.problem = path + ": missing or shorter than its 30-byte header";
    return file;
  }
  uint32_t count = Le32(b, 10);
  bool zeros = true;
  for (size_t i = 14; i < 30; ++i) zeros = zeros && b[i] == 0;
  if (std::string(b.begin(), b.begin() + 4) != "HIDX" || Le32(b, 4) != 30 || Le16(b, 8) != 1000 || !zeros) {
    file.problem = path + ": wrong header " + HexDump(b, 0, 30);
  } else if (b.size() != 30 + 8 * static_cast<size_t>(count)) {
    file.problem = path + ": size " + std::to_string(b.size()) + " does not match count " + std::to_string(count);
  } else {
    for (uint32_t e = 0; e < count; ++e) file.pairs.push_back({Le32(b, 30 + 8 * e), Le32(b, 34 + 8 * e)});
  }
  return file;
}

// ---------------------------------------------------------------------------------------------
// Data files

// Reads one stored text at *at: a 4-byte unit count (terminator included), then the units.
inline bool ReadStoredText(const Bytes& b, size_t* at, bool wide, Text* text) {
  if (*at + 4 > b.size()) return false;
  uint32_t count = Le32(b, *at);
  size_t unit = wide ? 2 : 1;
  if (count == 0 || *at + 4 + unit * count > b.size()) return false;
  text->clear();
  for (uint32_t i = 0; i + 1 < count; ++i)
    text->push_back(wide ? Le16(b, *at + 4 + 2 * i) : NarrowUnitToWide(b[*at + 4 + i]));
  bool terminated = wide ? Le16(b, *at + 4 + 2 * (count - 1)) == 0 : b[*at + 4 + count - 1] == 0;
  *at += 4 + unit * count;
  return terminated;
}

struct DiscRecord {
  uint32_t id = 0, size = 0, flags = 0, hashKey = 0;
  int value1 = 0, value2 = 0, code = 0;
  short shortValue = 0;
  std::vector<uint32_t> trackIds;
  Text title, artist, text1, text2;
  bool Live() const { return (flags & ENTRY_FLAG_DELETED) == 0; }
};

struct TrackRecord {
  uint32_t id = 0, length = 0, flags = 0;
  int value1 = 0, value2 = 0, code = 0, value3 = 0, cdId = 0;
  short shortValue = 0;
  Text title, artist, text1, text2, text3;
  bool Live() const { return (flags & ENTRY_FLAG_DELETED) == 0; }
};

struct DiscFile {
  std::string problem;
  Bytes bytes;
  int headerCount = 0;
  std::vector<DiscRecord> records;
  const DiscRecord* Find(uint32_t id) const {
    for (const DiscRecord& r : records)
      if (r.id == id) return &r;
    return nullptr;
  }
};

struct TrackFile {
  std::string problem;
  Bytes bytes;
  int headerCount = 0;
  std::vector<TrackRecord> records;
  const TrackRecord* Find(uint32_t id) const {
    for (const TrackRecord& r : records)
      if (r.id == id) return &r;
    return nullptr;
  }
};

inline bool HeaderRestIsZero(const Bytes& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (b[i] != 0) return false;
  return true;
}

// "VECDB.DAT": the 2062-byte header, then "CDEN" records back to back up to the end.
inline DiscFile ReadDiscFile(const std::string& dir) {
  DiscFile file;
  const Bytes& b = file.bytes = ReadFile(dir + "/VECDB.DAT");
  if (b.size() < 2062 || std::string(b.begin(), b.begin() + 4) != "VCDB" || Le32(b, 4) != 2062 || Le16(b, 8) != 1000 ||
      !HeaderRestIsZero(b, 14, 2062)) {
    file.problem = "VECDB.DAT: missing or wrong header";
    return file;
  }
  file.headerCount = static_cast<int>(Le32(b, 10));
  size_t at = 2062;
  while (at < b.size()) {
    DiscRecord r;
    r.id = static_cast<uint32_t>(at);
    if (at + 42 > b.size() || std::string(b.begin() + at, b.begin() + at + 4) != "CDEN" || Le16(b, at + 8) != 1000 ||
        !HeaderRestIsZero(b, at + 10, at + 18)) {
      file.problem = "VECDB.DAT: no well-formed CDEN record header at " + std::to_string(at);
      return file;
    }
    r.size = Le32(b, at + 4);
    r.flags = Le32(b, at + 18);
    r.hashKey = Le32(b, at + 22);
    r.value1 = static_cast<int>(Le32(b, at + 26));
    r.value2 = static_cast<int>(Le32(b, at + 30));
    r.shortValue = static_cast<short>(Le16(b, at + 34));
    r.code = static_cast<int>(Le32(b, at + 36));
    size_t p = at + 42;
    for (int i = 0; i < Le16(b, at + 40); ++i, p += 4) {
      if (p + 4 > b.size()) break;
      r.trackIds.push_back(Le32(b, p));
    }
    bool wide = (r.flags & ENTRY_FLAG_WIDE) != 0;
    if (!ReadStoredText(b, &p, wide, &r.title) || !ReadStoredText(b, &p, wide, &r.artist) ||
        !ReadStoredText(b, &p, wide, &r.text1) || !ReadStoredText(b, &p, wide, &r.text2) || p - at != r.size) {
      file.problem = "VECDB.DAT: the CDEN record at " + std::to_string(at) + " does not hold its texts and size";
      return file;
    }
    file.records.push_back(r);
    at = p;
  }
  return file;
}

// "VETRKDB.DAT": the 2064-byte header, then "TIEN" records back to back up to the end.
inline TrackFile ReadTrackFile(const std::string& dir) {
  TrackFile file;
  const Bytes& b = file.bytes = ReadFile(dir + "/VETRKDB.DAT");
  if (b.size() < 2064 || std::string(b.begin(), b.begin() + 4) != "VTDB" || Le32(b, 4) != 2064 || Le16(b, 8) != 1000 ||
      !HeaderRestIsZero(b, 10, 12) || !HeaderRestIsZero(b, 16, 2064)) {
    file.problem = "VETRKDB.DAT: missing or wrong header";
    return file;
  }
  file.headerCount = static_cast<int>(Le32(b, 12));
  size_t at = 2064;
  while (at < b.size()) {
    TrackRecord r;
    r.id = static_cast<uint32_t>(at);
    if (at + 44 > b.size() || std::string(b.begin() + at, b.begin() + at + 4) != "TIEN" || Le16(b, at + 8) != 1000 ||
        !HeaderRestIsZero(b, at + 10, at + 18)) {
      file.problem = "VETRKDB.DAT: no well-formed TIEN record header at " + std::to_string(at);
      return file;
    }
    r.length = Le32(b, at + 4);
    r.flags = Le32(b, at + 18);
    r.value1 = static_cast<int>(Le32(b, at + 22));
    r.value2 = static_cast<int>(Le32(b, at + 26));
    r.shortValue = static_cast<short>(Le16(b, at + 30));
    r.code = static_cast<int>(Le32(b, at + 32));
    r.value3 = static_cast<int>(Le32(b, at + 36));
    r.cdId = static_cast<int>(Le32(b, at + 40));
    size_t p = at + 44;
    bool wide = (r.flags & ENTRY_FLAG_WIDE) != 0;
    if (!ReadStoredText(b, &p, wide, &r.title) || !ReadStoredText(b, &p, wide, &r.artist) ||
        !ReadStoredText(b, &p, wide, &r.text1) || !ReadStoredText(b, &p, wide, &r.text2) ||
        !ReadStoredText(b, &p, wide, &r.text3) || p - at != r.length) {
      file.problem = "VETRKDB.DAT: the TIEN record at " + std::to_string(at) + " does not hold its texts and length";
      return file;
    }
    file.records.push_back(r);
    at = p;
  }
  return file;
}

// ---------------------------------------------------------------------------------------------
// Whole-database check

// Bounded comparison of two six-unit prefixes, ending at the first zero unit.
inline int ComparePrefix(const std::vector<unsigned short>& a, const std::vector<unsigned short>& b) {
  for (size_t i = 0; i < 6; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

// Checks one text index set (stem "CT", "CA", "ST" or "SA") against the live records' keys:
// every live record exactly once, in the file of its key's bucket, with its key's prefix; no
// entry for anything else. Appends the 257 entry counts to counts.
template <class Record, class KeyOf>
void CheckTextSet(const std::string& dir, const char* stem, const std::vector<Record>& records, KeyOf keyOf,
                  bool sorted, std::vector<int>* counts, std::ostringstream* problems) {
  std::map<uint32_t, const Record*> live;
  for (const Record& r : records)
    if (r.Live()) live[r.id] = &r;
  std::map<uint32_t, int> seen;
  for (int bucket = 0; bucket <= 256; ++bucket) {
    std::string name = IndexFileName(stem, bucket);
    TextIndexFile file = ReadTextIndex(dir + "/" + name);
    if (!file.problem.empty()) {
      *problems << file.problem << "\n";
      counts->push_back(-1);
      continue;
    }
    counts->push_back(static_cast<int>(file.entries.size()));
    if (file.unitSize != (bucket == 256 ? 2 : 1)) *problems << name << ": unit size " << file.unitSize << "\n";
    for (size_t e = 0; e < file.entries.size(); ++e) {
      const TextIndexEntry& entry = file.entries[e];
      if (sorted && e > 0 && ComparePrefix(file.entries[e - 1].prefix, entry.prefix) > 0)
        *problems << name << ": entry " << e << " is out of prefix order\n";
      auto found = live.find(entry.id);
      if (found == live.end()) {
        *problems << name << ": entry " << e << " names " << entry.id << ", which is no live record\n";
        continue;
      }
      ++seen[entry.id];
      Text key = keyOf(*found->second);
      if (KeyBucket(key) != bucket || KeyPrefix(key) != entry.prefix)
        *problems << name << ": entry " << e << " does not hold the key \"" << U8(key) << "\" of " << entry.id << "\n";
    }
  }
  for (const auto& r : live)
    if (seen[r.first] != 1) *problems << stem << " set: record " << r.first << " has " << seen[r.first] << " entries\n";
}

inline void CheckCountList(const std::string& path, const std::vector<int>& counts, std::ostringstream* problems) {
  Bytes b = ReadFile(path);
  if (b.size() != 4 * counts.size()) {
    *problems << path << ": " << b.size() << " bytes instead of " << 4 * counts.size() << "\n";
    return;
  }
  for (size_t i = 0; i < counts.size(); ++i)
    if (static_cast<int>(Le32(b, 4 * i)) != counts[i])
      *problems << path << ": value " << i << " is " << static_cast<int>(Le32(b, 4 * i)) << ", its index file holds "
                << counts[i] << "\n";
}

// The files of a closed database agree with each other: header counts are the live record
// counts; every live disc and track is in each of its index sets exactly once under its own key
// (and its hash key); count lists match the index files; discs and their tracks point at each
// other. With sorted set, every index file is also in key order.
inline ::testing::AssertionResult DatabaseIsConsistent(const std::string& dir, bool sorted = true) {
  std::ostringstream problems;
  DiscFile discs = ReadDiscFile(dir);
  TrackFile tracks = ReadTrackFile(dir);
  if (!discs.problem.empty() || !tracks.problem.empty())
    return ::testing::AssertionFailure() << discs.problem << " " << tracks.problem;

  int liveDiscs = 0;
  for (const DiscRecord& d : discs.records) {
    if (!d.Live()) continue;
    ++liveDiscs;
    for (uint32_t trackId : d.trackIds) {
      const TrackRecord* t = tracks.Find(trackId);
      if (t == nullptr || !t->Live() || t->cdId != static_cast<int>(d.id))
        problems << "disc " << d.id << " lists " << trackId << ", which is no live track of it\n";
    }
  }
  for (const DiscRecord& d : discs.records)
    for (uint32_t trackId : d.trackIds) {
      const TrackRecord* t = tracks.Find(trackId);
      if (!d.Live() && t != nullptr && t->Live())
        problems << "deleted disc " << d.id << " kept live track " << trackId << "\n";
    }
  int liveTracks = 0;
  for (const TrackRecord& t : tracks.records) liveTracks += t.Live() ? 1 : 0;
  if (discs.headerCount != liveDiscs)
    problems << "VECDB.DAT counts " << discs.headerCount << " discs, " << liveDiscs << " are live\n";
  if (tracks.headerCount != liveTracks)
    problems << "VETRKDB.DAT counts " << tracks.headerCount << " tracks, " << liveTracks << " are live\n";

  std::vector<int> discCounts;
  CheckTextSet(dir, "CA", discs.records, [](const DiscRecord& r) { return r.artist; }, sorted, &discCounts, &problems);
  CheckTextSet(dir, "CT", discs.records, [](const DiscRecord& r) { return r.title; }, sorted, &discCounts, &problems);
  std::map<uint32_t, int> hashSeen;
  for (int bucket = 0; bucket < 256; ++bucket) {
    std::string name = IndexFileName("CH", bucket);
    HashIndexFile file = ReadHashIndex(dir + "/" + name);
    if (!file.problem.empty()) problems << file.problem << "\n";
    discCounts.push_back(file.problem.empty() ? static_cast<int>(file.pairs.size()) : -1);
    for (size_t e = 0; e < file.pairs.size(); ++e) {
      uint32_t key = file.pairs[e].first;
      const DiscRecord* d = discs.Find(file.pairs[e].second);
      if (sorted && e > 0 && file.pairs[e - 1].first > key) problems << name << ": pair " << e << " is out of order\n";
      if (d == nullptr || !d->Live() || d->hashKey != key || ((key >> 8) & 0xFF) != static_cast<uint32_t>(bucket))
        problems << name << ": pair " << e << " does not match a live disc\n";
      else
        ++hashSeen[d->id];
    }
  }
  for (const DiscRecord& d : discs.records)
    if (d.Live() && hashSeen[d.id] != 1) problems << "disc " << d.id << " has " << hashSeen[d.id] << " hash entries\n";
  CheckCountList(dir + "/CDBIDXL.DAT", discCounts, &problems);

  std::vector<int> trackCounts;
  CheckTextSet(
      dir, "SA", tracks.records, [](const TrackRecord& r) { return r.artist; }, sorted, &trackCounts, &problems);
  CheckTextSet(
      dir, "ST", tracks.records, [](const TrackRecord& r) { return r.title; }, sorted, &trackCounts, &problems);
  CheckCountList(dir + "/TDBIDXL.DAT", trackCounts, &problems);

  std::string text = problems.str();
  if (text.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "database in " << dir << " is inconsistent:\n" << text;
}

// ---------------------------------------------------------------------------------------------
// The fixture: one manager and one fresh directory per test.

class HostDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const HostLibrary& library = HostLibrary::Get();
    ASSERT_NE(nullptr, library.createDataBase) << library.error;
    ASSERT_FALSE(dir_.Path().empty()) << "no temporary directory";
    db_ = library.createDataBase();
    ASSERT_NE(nullptr, db_);
    int result = -1;
    discs_ = db_->GetCdTable(&result);
    ASSERT_EQ(VDB_OK, result);
    tracks_ = db_->GetTrackTable(&result);
    ASSERT_EQ(VDB_OK, result);
    ASSERT_NE(nullptr, discs_);
    ASSERT_NE(nullptr, tracks_);
  }

  void TearDown() override { delete db_; }

  const std::string& Dir() const { return dir_.Path(); }
  std::string File(const char* name) const { return dir_.File(name); }

  // Adds a disc and returns its id (0 after a failure, which is reported).
  int Add(const HostCd& cd, bool sorted = true) {
    int id = 0;
    int result = sorted ? discs_->AddSorted(&cd, &id) : discs_->AddAppended(&cd, &id);
    EXPECT_EQ(VDB_OK, result) << "adding " << U8(cd.title);
    return result == VDB_OK ? id : 0;
  }

  // The discs' titles in the order of a sort mode, read by ordinal as a host lists them.
  std::vector<std::string> DiscTitles(int mode) {
    std::vector<std::string> titles;
    EXPECT_EQ(VDB_OK, discs_->SetSortMode(mode));
    for (int i = 0; i < discs_->GetCount(); ++i) {
      int result = -1;
      ICdEntry* cd = discs_->GetEntryAt(i, &result, 0);
      EXPECT_EQ(VDB_OK, result) << "ordinal " << i;
      titles.push_back(cd != nullptr ? U8(cd->GetTitle()) : "<none>");
      delete cd;
    }
    return titles;
  }

  std::vector<std::string> TrackTitles(int mode) {
    std::vector<std::string> titles;
    EXPECT_EQ(VDB_OK, tracks_->SetSortMode(mode));
    for (int i = 0; i < tracks_->GetCount(); ++i) {
      int result = -1;
      ITrackEntry* track = tracks_->GetEntryAt(i, &result);
      EXPECT_EQ(VDB_OK, result) << "ordinal " << i;
      titles.push_back(track != nullptr ? U8(track->GetTitle()) : "<none>");
      delete track;
    }
    return titles;
  }

  TempDirectory dir_;
  IDataBase* db_ = nullptr;
  ICdTable* discs_ = nullptr;
  ITrackTable* tracks_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// A small catalogue with narrow, accented (Windows-1252), Cyrillic and CJK texts.

inline std::vector<HostCd> SampleCatalogue() {
  std::vector<HostCd> discs;
  discs.push_back(HostCd("Amber Road", "Birchwood", 0x12345678u)
                      .Track("Dawn", "Birchwood")
                      .Track("Noon", "Birchwood")
                      .Track("Dusk", "Birchwood"));
  discs.push_back(HostCd("Éclair", "Zoë", 0x00000100u).Track("Ça ira", "Zoë"));
  discs.push_back(HostCd("Время", "Кино", 0x0000ABCDu).Track("Звезда", "Кино").Track("Город", "Кино"));
  discs.push_back(HostCd("一二三四五六七", "Ōno", 0x12345600u).Track("春", "Ōno"));
  HostCd harbor("Harbor Lights", "Kaito", 0x12345678u);
  harbor.text2 = T("一");  // makes the record wide; the keys stay narrow
  harbor.Track("Lantern", "The Birches");
  discs.push_back(harbor);
  return discs;
}

// Orders of SampleCatalogue under the disc sort modes and the track sort modes.
inline std::vector<std::string> SampleDiscsByArtist() {
  return {"Amber Road", "Harbor Lights", "Éclair", "一二三四五六七", "Время"};
}
inline std::vector<std::string> SampleDiscsByTitle() {
  return {"Amber Road", "Harbor Lights", "Éclair", "Время", "一二三四五六七"};
}
inline std::vector<std::string> SampleTracksByArtist() {
  return {"Dawn", "Noon", "Dusk", "Lantern", "Ça ira", "春", "Звезда", "Город"};
}
inline std::vector<std::string> SampleTracksByTitle() {
  return {"Dawn", "Dusk", "Lantern", "Noon", "Ça ira", "Город", "Звезда", "春"};
}

}  // namespace vdb_host

#endif

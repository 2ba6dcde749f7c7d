#include "integrity.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "keys.h"
#include "utf.h"

namespace vexodb_cli {
namespace {

const int kBuckets = 256;

uint32_t Fixed32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint16_t Fixed16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

bool ReadWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *bytes = buffer.str();
  return true;
}

std::string Hex2(int b) {
  char name[8];
  std::snprintf(name, sizeof name, "%02X", b);
  return name;
}

typedef KeyPrefix Prefix;

int BucketOf(const std::u16string& key) { return KeyBucket(key); }
Prefix PrefixOf(const std::u16string& key, bool wide) { return PrefixOfKey(key, wide); }

std::string Quote(const std::u16string& text) {
  std::u16string shown = text.size() > 40 ? text.substr(0, 39) + u"\u2026" : text;
  std::string out = "\"";
  for (char c : Utf16ToUtf8(shown)) {
    if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(c));
      out += esc;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string PrefixText(const Prefix& p, bool wide) {
  std::u16string text;
  for (int i = 0; i < 6 && p.unit[i] != 0; ++i) {
    text.push_back(static_cast<char16_t>(wide ? p.unit[i] : Cp1252ToUnit(static_cast<unsigned char>(p.unit[i]))));
  }
  return Quote(text);
}

// One record of a data file, as far as the check needs it.
struct Record {
  uint32_t id = 0;
  uint32_t flags = 0;
  std::u16string title, artist;
  uint32_t hashKey = 0;             // discs
  std::vector<uint32_t> trackIds;   // discs
  int32_t cdId = 0;                 // tracks
  bool live() const { return (flags & 2u) == 0; }
};

struct TableLayout {
  const char* label;          // "disc" or "track"
  const char* dataFile;
  const char* magic;
  size_t headerSize;
  size_t countOffset;
  const char* recordMagic;
  size_t recordHeaderSize;
  int texts;                  // texts per record
  const char* countList;
  const char* artistPrefix;   // "CA" / "SA"
  const char* titlePrefix;    // "CT" / "ST"
  bool hashes;
};

const TableLayout kDiscLayout = {"disc", "VECDB.DAT", "VCDB", 2062, 10, "CDEN", 42, 4, "CDBIDXL.DAT", "CA", "CT", true};
const TableLayout kTrackLayout = {"track", "VETRKDB.DAT", "VTDB", 2064, 12, "TIEN", 44, 5, "TDBIDXL.DAT", "SA", "ST", false};

class TableCheck {
 public:
  TableCheck(const std::string& directory, const TableLayout& layout, IntegrityReport* report, TableSummary* summary)
      : dir_(directory), layout_(layout), report_(report), summary_(summary) {}

  void Run() {
    if (!ReadData()) return;
    if (!summary_->closedCleanly) return;  // the index files are older than the records
    CheckTextSet(layout_.artistPrefix, false);
    CheckTextSet(layout_.titlePrefix, true);
    if (layout_.hashes) CheckHashSet();
    CheckCountList();
  }

  const std::map<uint32_t, Record>& records() const { return records_; }
  bool usable() const { return summary_->present; }

  std::string Describe(const Record& r) const {
    return std::string(layout_.label) + " " + std::to_string(r.id) + " " + Quote(r.title);
  }

  void Problem(const std::string& text) { report_->problems.push_back(text); }

 private:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  bool ReadData() {
    std::string b;
    const std::string name = layout_.dataFile;
    if (!ReadWhole(Path(name), &b)) {
      Problem(name + ": missing or unreadable");
      return false;
    }
    if (b.size() < layout_.headerSize) {
      Problem(name + ": " + std::to_string(b.size()) + " bytes, shorter than its " + std::to_string(layout_.headerSize) +
              "-byte header");
      return false;
    }
    if (b.compare(0, 4, layout_.magic) != 0 || Fixed32(b, 4) != layout_.headerSize || Fixed16(b, 8) < 1000) {
      Problem(name + ": not a VexoDb " + layout_.label + " data file (magic, header size or version wrong)");
      return false;
    }
    summary_->present = true;
    int32_t count = static_cast<int32_t>(Fixed32(b, layout_.countOffset));
    summary_->headerCount = count;
    if (count == -1) {
      summary_->closedCleanly = false;
      Problem(name + ": not closed cleanly; run repair");
    } else if (count < 0) {
      Problem(name + ": header count " + std::to_string(count) + " is negative");
    }
    ScanRecords(b);
    if (summary_->closedCleanly && count >= 0 && count != summary_->liveRecords) {
      Problem(name + ": header count " + std::to_string(count) + ", but " + std::to_string(summary_->liveRecords) +
              " live records");
    }
    return true;
  }

  // Reads one stored text at *pos; false when it does not fit or is not terminated.
  bool ReadText(const std::string& b, size_t* pos, bool wide, std::u16string* text, std::string* why) {
    if (b.size() - *pos < 4) {
      *why = "text count cut off by the end of the file";
      return false;
    }
    uint32_t n = Fixed32(b, *pos);
    size_t unit = wide ? 2 : 1;
    if (n == 0 || n > 0x7FFFFFFFu || static_cast<uint64_t>(n) * unit > b.size() - *pos - 4) {
      *why = "text count " + std::to_string(n) + " does not fit the file";
      return false;
    }
    size_t at = *pos + 4;
    text->clear();
    for (uint32_t i = 0; i + 1 < n; ++i) {
      unsigned short u = wide ? Fixed16(b, at + 2 * i) : Cp1252ToUnit(static_cast<unsigned char>(b[at + i]));
      text->push_back(static_cast<char16_t>(u));
    }
    unsigned last = wide ? Fixed16(b, at + 2 * (n - 1)) : static_cast<unsigned char>(b[at + n - 1]);
    if (last != 0) {
      *why = "text not zero-terminated";
      return false;
    }
    if (text->find(u'\0') != std::u16string::npos) text->resize(text->find(u'\0'));
    *pos = at + static_cast<size_t>(n) * unit;
    return true;
  }

  void ScanRecords(const std::string& b) {
    const std::string name = layout_.dataFile;
    size_t pos = layout_.headerSize;
    while (pos < b.size()) {
      const size_t left = b.size() - pos;
      if (left < layout_.recordHeaderSize || b.compare(pos, 4, layout_.recordMagic) != 0) {
        Problem(name + ": " + std::to_string(left) + " bytes at offset " + std::to_string(pos) +
                (records_.empty() ? " behind the header" : " behind the last record") + " are not a record");
        return;
      }
      Record r;
      r.id = static_cast<uint32_t>(pos);
      const std::string at = name + " record at " + std::to_string(pos);
      if (Fixed16(b, pos + 8) < 1000) {
        Problem(at + ": version " + std::to_string(Fixed16(b, pos + 8)) + " below 1000");
        return;
      }
      r.flags = Fixed32(b, pos + 18);
      const bool wide = (r.flags & 1u) != 0;
      size_t p = pos + layout_.recordHeaderSize;
      if (layout_.hashes) {
        r.hashKey = Fixed32(b, pos + 22);
        size_t n = Fixed16(b, pos + 40);
        if (n * 4 > b.size() - p) {
          Problem(at + ": " + std::to_string(n) + " track ids do not fit the file");
          return;
        }
        for (size_t i = 0; i < n; ++i) r.trackIds.push_back(Fixed32(b, p + 4 * i));
        p += 4 * n;
      } else {
        r.cdId = static_cast<int32_t>(Fixed32(b, pos + 40));
      }
      std::u16string texts[5];
      for (int i = 0; i < layout_.texts; ++i) {
        std::string why;
        if (!ReadText(b, &p, wide, &texts[i], &why)) {
          Problem(at + ": text " + std::to_string(i + 1) + " damaged (" + why + ")");
          return;
        }
      }
      r.title = texts[0];
      r.artist = texts[1];
      const uint32_t size = Fixed32(b, pos + 4);
      if (size != p - pos) {
        Problem(at + ": size field says " + std::to_string(size) + " bytes, the record has " + std::to_string(p - pos));
      }
      // The library stores a record wide exactly when title, artist, text1 or text2 needs it.
      bool needsWide = false;
      for (int i = 0; i < 4; ++i) {
        for (char16_t u : texts[i]) needsWide = needsWide || u >= 256;
      }
      if (wide && !needsWide) Problem(at + ": stored wide, but holds no character beyond U+00FF");
      if (r.live()) ++summary_->liveRecords;
      else ++summary_->deletedRecords;
      records_[r.id] = r;
      pos = p;
    }
  }

  struct IndexFile {
    bool ok = false;
    std::vector<std::pair<Prefix, uint32_t>> entries;  // text indexes: prefix, id; hash: (key in unit 0/1), id
  };

  std::vector<int> fileCounts_;  // entry counts in count list order, -1 for unreadable files

  // Reads a text index file; reports header and size problems.
  IndexFile ReadTextIndex(const std::string& name, bool wide) {
    IndexFile f;
    std::string b;
    if (!ReadWhole(Path(name), &b)) {
      Problem(name + ": missing");
      return f;
    }
    if (b.size() < 32 || b.compare(0, 4, "TIDX") != 0 || Fixed32(b, 4) != 32 || Fixed16(b, 8) < 1000 ||
        (Fixed16(b, 10) != 1 && Fixed16(b, 10) != 2)) {
      Problem(name + ": not a text index file (header wrong)");
      return f;
    }
    const size_t esize = wide ? 16 : 10;
    const uint64_t count = Fixed32(b, 12);
    const uint64_t expected = 32 + count * esize;
    if (b.size() != expected) {
      Problem(name + ": header announces " + std::to_string(count) + " entries (" + std::to_string(expected) +
              " bytes), the file has " + std::to_string(b.size()) + " bytes");
      if (b.size() < expected) return f;
    }
    for (uint64_t i = 0; i < count; ++i) {
      size_t at = 32 + static_cast<size_t>(i) * esize;
      Prefix p;
      for (int k = 0; k < 6; ++k) {
        p.unit[k] = wide ? Fixed16(b, at + 2 * static_cast<size_t>(k)) : static_cast<unsigned char>(b[at + static_cast<size_t>(k)]);
      }
      f.entries.emplace_back(p, Fixed32(b, at + (wide ? 12 : 6)));
    }
    f.ok = true;
    return f;
  }

  void CheckTextSet(const char* prefix, bool title) {
    const char* role = title ? "title" : "artist";
    std::unordered_map<uint32_t, int> seen;
    for (int bucket = 0; bucket <= kBuckets; ++bucket) {
      const bool wide = bucket == kWideBucket;
      const std::string name = std::string(prefix) + (wide ? std::string("UC") : Hex2(bucket)) + ".IDX";
      IndexFile f = ReadTextIndex(name, wide);
      fileCounts_.push_back(f.ok ? static_cast<int>(f.entries.size()) : -1);
      for (size_t i = 0; i < f.entries.size(); ++i) {
        const Prefix& p = f.entries[i].first;
        const uint32_t id = f.entries[i].second;
        const std::string at = name + " entry " + std::to_string(i) + " (id " + std::to_string(id) + ")";
        if (i > 0 && ComparePrefix(f.entries[i - 1].first, p) > 0) {
          Problem(at + ": out of order, " + PrefixText(p, wide) + " after " + PrefixText(f.entries[i - 1].first, wide));
        }
        auto it = records_.find(id);
        if (it == records_.end()) {
          Problem(at + ": no " + layout_.label + " record starts there");
          continue;
        }
        const Record& r = it->second;
        ++seen[id];
        if (!r.live()) {
          Problem(at + ": points at deleted " + Describe(r));
          continue;
        }
        const std::u16string& key = title ? r.title : r.artist;
        const int expectedBucket = BucketOf(key);
        if (expectedBucket != bucket) {
          Problem(at + ": " + Describe(r) + " belongs in " + prefix +
                  (expectedBucket == kWideBucket ? std::string("UC") : Hex2(expectedBucket)) + ".IDX");
        } else if (!SamePrefix(p, PrefixOf(key, wide))) {
          Problem(at + ": prefix " + PrefixText(p, wide) + " does not match the " + role + " " + Quote(key) + " of " +
                  Describe(r));
        }
      }
    }
    for (const auto& item : records_) {
      const Record& r = item.second;
      if (!r.live()) continue;
      auto it = seen.find(r.id);
      const int times = it == seen.end() ? 0 : it->second;
      if (times == 0) {
        int b = BucketOf(title ? r.title : r.artist);
        Problem(Describe(r) + ": missing from the " + role + " index (expected in " + prefix +
                (b == kWideBucket ? std::string("UC") : Hex2(b)) + ".IDX)");
      } else if (times > 1) {
        Problem(Describe(r) + ": listed " + std::to_string(times) + " times in the " + role + " index");
      }
    }
  }

  void CheckHashSet() {
    std::unordered_map<uint32_t, int> seen;
    for (int bucket = 0; bucket < kBuckets; ++bucket) {
      const std::string name = "CH" + Hex2(bucket) + ".IDX";
      std::string b;
      if (!ReadWhole(Path(name), &b)) {
        Problem(name + ": missing");
        fileCounts_.push_back(-1);
        continue;
      }
      if (b.size() < 30 || b.compare(0, 4, "HIDX") != 0 || Fixed32(b, 4) != 30 || Fixed16(b, 8) < 1000) {
        Problem(name + ": not a hash index file (header wrong)");
        fileCounts_.push_back(-1);
        continue;
      }
      const uint64_t count = Fixed32(b, 10);
      const uint64_t expected = 30 + count * 8;
      if (b.size() != expected) {
        Problem(name + ": header announces " + std::to_string(count) + " pairs (" + std::to_string(expected) +
                " bytes), the file has " + std::to_string(b.size()) + " bytes");
        if (b.size() < expected) {
          fileCounts_.push_back(-1);
          continue;
        }
      }
      fileCounts_.push_back(static_cast<int>(count));
      uint32_t previous = 0;
      for (uint64_t i = 0; i < count; ++i) {
        const uint32_t key = Fixed32(b, 30 + 8 * static_cast<size_t>(i));
        const uint32_t id = Fixed32(b, 34 + 8 * static_cast<size_t>(i));
        char keyText[16];
        std::snprintf(keyText, sizeof keyText, "%08x", key);
        const std::string at = name + " pair " + std::to_string(i) + " (key " + keyText + ", id " + std::to_string(id) + ")";
        if (i > 0 && key < previous) Problem(at + ": out of key order");
        previous = key;
        if (static_cast<int>((key >> 8) & 0xFF) != bucket) Problem(at + ": belongs in CH" + Hex2((key >> 8) & 0xFF) + ".IDX");
        auto it = records_.find(id);
        if (it == records_.end()) {
          Problem(at + ": no disc record starts there");
          continue;
        }
        ++seen[id];
        if (!it->second.live()) {
          Problem(at + ": points at deleted " + Describe(it->second));
        } else if (it->second.hashKey != key) {
          char actual[16];
          std::snprintf(actual, sizeof actual, "%08x", it->second.hashKey);
          Problem(at + ": " + Describe(it->second) + " has the hash key " + actual);
        }
      }
    }
    for (const auto& item : records_) {
      const Record& r = item.second;
      if (!r.live()) continue;
      auto it = seen.find(r.id);
      const int times = it == seen.end() ? 0 : it->second;
      if (times == 0) Problem(Describe(r) + ": missing from the hash index (expected in CH" + Hex2((r.hashKey >> 8) & 0xFF) + ".IDX)");
      else if (times > 1) Problem(Describe(r) + ": listed " + std::to_string(times) + " times in the hash index");
    }
  }

  std::string SlotName(size_t slot) const {
    const size_t set = slot / (kBuckets + 1);
    const size_t bucket = slot % (kBuckets + 1);
    const char* prefix = set == 0 ? layout_.artistPrefix : set == 1 ? layout_.titlePrefix : "CH";
    if (set == 2) return std::string("CH") + Hex2(static_cast<int>(slot - 2 * (kBuckets + 1))) + ".IDX";
    return std::string(prefix) + (bucket == kBuckets ? std::string("UC") : Hex2(static_cast<int>(bucket))) + ".IDX";
  }

  void CheckCountList() {
    const std::string name = layout_.countList;
    const size_t slots = fileCounts_.size();
    // The sums of the index files, set by set, must each give the header count.
    const char* sets[3] = {"artist", "title", "hash"};
    size_t start = 0;
    for (int set = 0; start < slots; ++set) {
      size_t n = set < 2 ? kBuckets + 1 : kBuckets;
      long long sum = 0;
      bool complete = true;
      for (size_t i = start; i < start + n; ++i) {
        if (fileCounts_[i] < 0) complete = false;
        else sum += fileCounts_[i];
      }
      if (complete && sum != summary_->headerCount) {
        Problem(std::string(sets[set]) + " index files of the " + layout_.label + " table hold " + std::to_string(sum) +
                " entries, the header count is " + std::to_string(summary_->headerCount));
      }
      start += n;
    }
    std::string b;
    if (!ReadWhole(Path(name), &b)) {
      Problem(name + ": missing (the count list is written when the database is closed)");
      return;
    }
    if (b.size() != slots * 4) {
      Problem(name + ": " + std::to_string(b.size()) + " bytes, expected " + std::to_string(slots * 4));
      return;
    }
    for (size_t i = 0; i < slots; ++i) {
      int32_t listed = static_cast<int32_t>(Fixed32(b, 4 * i));
      if (fileCounts_[i] >= 0 && listed != fileCounts_[i]) {
        Problem(name + ": count " + std::to_string(listed) + " for " + SlotName(i) + ", which holds " +
                std::to_string(fileCounts_[i]) + " entries");
      }
    }
  }

  std::string dir_;
  const TableLayout& layout_;
  IntegrityReport* report_;
  TableSummary* summary_;
  std::map<uint32_t, Record> records_;
};

// Discs list their tracks and tracks name their disc: both directions must agree.
void CheckLinks(TableCheck& discs, TableCheck& tracks, std::vector<int>* orphans) {
  const auto& d = discs.records();
  const auto& t = tracks.records();
  std::unordered_map<uint32_t, uint32_t> listedBy;
  for (const auto& item : d) {
    const Record& disc = item.second;
    for (uint32_t trackId : disc.trackIds) {
      auto it = t.find(trackId);
      if (it == t.end()) {
        discs.Problem(discs.Describe(disc) + ": lists track " + std::to_string(trackId) + ", where no track record starts");
        continue;
      }
      const Record& track = it->second;
      auto other = listedBy.find(trackId);
      if (other != listedBy.end()) {
        discs.Problem(tracks.Describe(track) + ": listed by disc " + std::to_string(other->second) + " and disc " +
                      std::to_string(disc.id));
      } else {
        listedBy[trackId] = disc.id;
      }
      if (static_cast<uint32_t>(track.cdId) != disc.id) {
        discs.Problem(discs.Describe(disc) + ": lists " + tracks.Describe(track) + ", which names disc " +
                      std::to_string(track.cdId));
      }
      if (disc.live() && !track.live()) {
        discs.Problem(discs.Describe(disc) + ": lists deleted " + tracks.Describe(track));
      } else if (!disc.live() && track.live()) {
        discs.Problem("deleted " + discs.Describe(disc) + ": its " + tracks.Describe(track) + " is still live");
      }
    }
  }
  for (const auto& item : t) {
    const Record& track = item.second;
    if (!track.live()) continue;
    auto it = d.find(static_cast<uint32_t>(track.cdId));
    if (it == d.end() || !it->second.live()) {
      orphans->push_back(static_cast<int>(track.id));
      tracks.Problem(tracks.Describe(track) + ": names disc " + std::to_string(track.cdId) + ", which is not a live disc");
    } else if (listedBy.find(track.id) == listedBy.end() || listedBy[track.id] != it->second.id) {
      tracks.Problem(tracks.Describe(track) + ": its disc " + std::to_string(track.cdId) + " does not list it");
    }
  }
}

}  // namespace

IntegrityReport CheckDatabase(const std::string& directory) {
  IntegrityReport report;
  TableCheck discs(directory, kDiscLayout, &report, &report.discs);
  TableCheck tracks(directory, kTrackLayout, &report, &report.tracks);
  discs.Run();
  tracks.Run();
  if (discs.usable() && tracks.usable()) CheckLinks(discs, tracks, &report.orphanTracks);
  return report;
}

}  // namespace vexodb_cli

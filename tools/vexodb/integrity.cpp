#include "integrity.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "background_work.h"
#include "db_probe.h"
#include "entry_digest.h"
#include "keys.h"
#include "progress.h"
#include "stored_record.h"
#include "utf.h"

namespace vexodb_cli {
namespace {

const int kBuckets = 256;

// Beside the forms that read bytes, these read a file's bytes held in a string.
using vexodb_cli::Fixed16;
using vexodb_cli::Fixed32;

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

// A file header's version (a 16-bit field at versionAt) and its reserved bytes (from
// reservedAt to the end) against what the library writes.
std::vector<std::string> HeaderFlaws(const std::string& header, size_t versionAt, size_t reservedAt) {
  std::vector<std::string> flaws;
  const unsigned version = Fixed16(header, versionAt);
  if (version != 1000) flaws.push_back("version " + std::to_string(version) + ", the library writes 1000");
  if (header.find_first_not_of('\0', reservedAt) != std::string::npos) flaws.push_back("reserved header bytes are not zero");
  return flaws;
}

std::string Hex2(int b) {
  char name[8];
  std::snprintf(name, sizeof name, "%02X", b);
  return name;
}

std::string Hex8(uint32_t key) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", key);
  return text;
}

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

std::string PrefixText(const KeyPrefix& p, bool wide) {
  std::u16string text;
  for (int i = 0; i < 6 && p.unit[i] != 0; ++i) {
    text.push_back(static_cast<char16_t>(wide ? p.unit[i] : Cp1252ToUnit(static_cast<unsigned char>(p.unit[i]))));
  }
  return Quote(text);
}

int HashBucket(uint32_t key) { return static_cast<int>((key >> 8) & 0xFF); }

// The index sets of a table, in the order of its count list.
enum IndexSet { kArtistSet = 0, kTitleSet = 1, kHashSet = 2 };
const char* const kSetRole[] = {"artist", "title", "hash"};

// Problems go into the report, which keeps the first ones and counts them all.
class ProblemSink {
 public:
  ProblemSink(IntegrityReport* report, size_t limit) : report_(report), limit_(limit) {}
  void Add(const std::string& text) {
    ++report_->problemCount;
    if (limit_ == 0 || report_->problems.size() < limit_) report_->problems.push_back(text);
  }
  // False once the report keeps no more lines: a problem is then only counted, and its text
  // need not be made.
  bool Wants() const { return limit_ == 0 || report_->problems.size() < limit_; }
  void CountOnly() { ++report_->problemCount; }
  size_t count() const { return report_->problemCount; }
  // The problems of a report of their own, in their order, counted beyond those it kept.
  void TakeOver(const IntegrityReport& found) {
    for (const std::string& p : found.problems) Add(p);
    for (size_t n = found.problems.size(); n < found.problemCount; ++n) CountOnly();
  }

 private:
  IntegrityReport* report_;
  size_t limit_;
};

// What a slice of the records says about one record, for naming faults: its id, whether it
// is live, and where one index set files it. Texts are read again only for the problems
// that are printed.
struct Known {
  uint32_t id = 0;
  bool live = false;
  int bucket = 0;
  KeyPrefix key;
};

// What a slice of the tracks says about one track for the links.
struct TrackLink {
  uint32_t id = 0;
  int32_t cdId = 0;
  bool live = false;
};

// Finds the entries of a slice, which are in id order, by id. The ids are the offsets of the
// records, so a table of where each run of 2^shift offsets begins in the slice, about one run
// a record, leads to an entry in a step or two, where a binary search over a million entries
// would miss the cache at every step.
template <class Entry>
class SliceLookup {
 public:
  explicit SliceLookup(const std::vector<Entry>& slice) : slice_(slice) {
    if (slice.empty()) return;
    lo_ = slice.front().id;
    const uint64_t span = static_cast<uint64_t>(slice.back().id) - lo_ + 1;
    while ((span >> shift_) > slice.size()) ++shift_;
    const size_t runs = static_cast<size_t>((span - 1) >> shift_) + 2;
    first_.resize(runs);
    size_t k = 0;
    for (size_t run = 0; run < runs; ++run) {
      const uint64_t from = lo_ + (static_cast<uint64_t>(run) << shift_);
      while (k < slice.size() && slice[k].id < from) ++k;
      first_[run] = static_cast<uint32_t>(k);
    }
  }

  // The slice's entry for id, or null.
  const Entry* Find(uint32_t id) const {
    if (slice_.empty() || id < lo_) return nullptr;
    const uint64_t run = (static_cast<uint64_t>(id) - lo_) >> shift_;
    if (run + 1 >= first_.size()) return nullptr;
    const Entry* begin = slice_.data() + first_[run];
    const Entry* end = slice_.data() + first_[run + 1];
    const Entry* it = std::lower_bound(begin, end, id, [](const Entry& k, uint32_t v) { return k.id < v; });
    return it != end && it->id == id ? it : nullptr;
  }

 private:
  const std::vector<Entry>& slice_;
  uint32_t lo_ = 0;
  int shift_ = 0;
  std::vector<uint32_t> first_;  // index of the first entry of each run
};

// Where the complete records of a stretch begin, in about two bytes a record: each as its
// distance from the one before (from the stretch's start for the first), a distance of 0xFFFF
// or more as 0xFFFF and its four 16-bit parts. The deque grows without copying and without
// doubling its room.
class RecordStarts {
 public:
  void Begin(uint64_t from) {
    first_ = last_ = from;
    std::deque<uint16_t>().swap(units_);
  }
  void Add(uint64_t pos) {
    const uint64_t gap = pos - last_;
    last_ = pos;
    if (gap < 0xFFFF) {
      units_.push_back(static_cast<uint16_t>(gap));
      return;
    }
    units_.push_back(0xFFFF);
    for (int i = 0; i < 4; ++i) units_.push_back(static_cast<uint16_t>(gap >> (16 * i)));
  }
  // visit(pos) for each start, in order.
  template <class Visit>
  void ForEach(Visit visit) const {
    uint64_t pos = first_;
    for (auto it = units_.begin(); it != units_.end();) {
      uint64_t gap = *it++;
      if (gap == 0xFFFF) {
        gap = 0;
        for (int i = 0; i < 4; ++i) gap |= static_cast<uint64_t>(*it++) << (16 * i);
      }
      pos += gap;
      visit(pos);
    }
  }

 private:
  uint64_t first_ = 0, last_ = 0;
  std::deque<uint16_t> units_;
};

// Aligned to a cache line: the two tables are checked in two threads, each writing its own
// digests for every record, and neither may share a line with the other.
class alignas(64) TableCheck {
 public:
  TableCheck(const std::string& directory, const TableLayout& layout, ProblemSink* sink, TableSummary* summary,
             const CheckOptions& options)
      : dir_(directory), layout_(layout), sink_(sink), summary_(summary), progress_(options.progress),
        sliceRecords_(options.sliceRecords > 0 ? options.sliceRecords : 1), limit_(options.maxProblems),
        nameEachFault_(options.nameEachFault), scanThreads_(options.scanThreads),
        stepRecords_(options.stepRecords > 0 ? options.stepRecords : 1) {
    for (int set = 0; set < 3; ++set) expected_[set].resize(static_cast<size_t>(SetFiles(static_cast<IndexSet>(set))));
  }

  // Where problems go from now on.
  void UseSink(ProblemSink* sink) { sink_ = sink; }

  void Run() {
    // The index files are read in a thread of their own while the records are scanned; their
    // problems are taken over behind those of the records, set by set, as one pass after the
    // other would find them.
    SetPass passes[3];
    const int sets = layout_.hashes ? 3 : 2;
    BackgroundWork reading;
    // The index files are older than the records unless the data file was closed cleanly.
    const bool scanned = ScanData([&]() {
      if (!summary_->closedCleanly) return;
      reading.Start([&]() {
        for (int set = 0; set < sets; ++set) ReadSet(static_cast<IndexSet>(set), &passes[set]);
      });
    });
    reading.Wait();
    if (!scanned || !summary_->closedCleanly) return;
    // Each set's files against the records; the faults of the sets that disagree are named in
    // one more pass over the records for all of them, each set's into a report of its own.
    std::vector<bool> differs[3];
    bool naming[3] = {false, false, false};
    for (int set = 0; set < sets; ++set) {
      fileCounts_.insert(fileCounts_.end(), passes[set].counts.begin(), passes[set].counts.end());
      naming[set] = Disagrees(static_cast<IndexSet>(set), passes[set], &differs[set]) && nameEachFault_;
    }
    IntegrityReport named[3];
    NameSetFaults(naming, differs, named);
    for (int set = 0; set < sets; ++set) {
      sink_->TakeOver(passes[set].found);
      if (naming[set]) {
        sink_->TakeOver(named[set]);
      } else if (!differs[set].empty()) {
        Problem(std::string(kSetRole[set]) + " index files of the " + layout_.label +
                " table disagree with the records ('vexodb check' names each entry)");
      }
    }
    CheckCountList();
  }

  bool usable() const { return summary_->present; }
  const TableLayout& layout() const { return layout_; }
  const Digest& links() const { return links_; }
  uint64_t fileSize() const { return fileSize_; }

  std::string Describe(uint32_t id) { return std::string(layout_.label) + " " + std::to_string(id) + " " + Quote(TextOf(id, 0)); }

  // Text n of the record at id, read again for a message.
  std::u16string TextOf(uint32_t id, int n) {
    if (!lookupOpen_) {
      std::string why;
      lookupOpen_ = lookup_.Open(Path(layout_.dataFile), &why);
      if (!lookupOpen_) return std::u16string();
    }
    StoredRecord r;
    std::string why;
    if (ParseRecord(&lookup_, layout_, id, &r, &why) != RecordState::kRecord) return std::u16string();
    return r.text[n];
  }

  bool Wants() const { return sink_->Wants(); }
  void CountOnly() { sink_->CountOnly(); }

  void Problem(const std::string& text) { sink_->Add(text); }

  // A run of records named together: ids from lo to below hi, the first record at from; they
  // are the count complete records from the first-th on.
  struct Slice {
    uint64_t lo, hi, from;
    size_t first, count;
  };

  // The slices of sliceRecords records each, from the places the first scan noted.
  std::vector<Slice> Slices() const {
    std::vector<Slice> slices;
    const size_t n = starts_.size();
    if (n == 0) slices.push_back({0, UINT64_MAX, layout_.headerSize, 0, 0});
    for (size_t k = 0; k < n; ++k) {
      const size_t first = k * sliceRecords_;
      slices.push_back({k == 0 ? 0 : starts_[k], k + 1 < n ? starts_[k + 1] : UINT64_MAX, starts_[k], first,
                        std::min(sliceRecords_, complete_ - first)});
    }
    return slices;
  }

  // Visits every complete record of a slice as visit(i, record), i counting from 0 within the
  // slice, in several threads at once: each takes a run of the steps the first scan noted, so
  // the records are visited in no order, but each exactly once and under its own i.
  template <class Visit>
  void ForEachRecordOf(const Slice& part, Visit visit) {
    // The steps inside the slice: the records of the runs between them are counted.
    std::vector<std::pair<uint64_t, size_t>> cuts{{part.from, 0}};
    for (size_t j = part.first / stepRecords_ + 1; j < steps_.size() && j * stepRecords_ < part.first + part.count; ++j) {
      cuts.push_back({steps_[j], j * stepRecords_ - part.first});
    }
    const size_t threads = std::min<size_t>(cuts.size(), Threads());
    std::vector<size_t> visited(threads, 0);
    {
      std::unique_ptr<BackgroundWork[]> work(new BackgroundWork[threads]);
      for (size_t t = 0; t < threads; ++t) {
        const size_t a = cuts.size() * t / threads, b = cuts.size() * (t + 1) / threads;
        const uint64_t to = b < cuts.size() ? cuts[b].first : part.hi;
        const size_t limit = b < cuts.size() ? cuts[b].second : part.count;
        auto run = [this, &cuts, &visited, &visit, a, t, to, limit]() {
          size_t i = cuts[a].second;
          ForEachRecord([&](const StoredRecord& r) {
            if (i < limit) visit(i, r);
            ++i;
          }, cuts[a].first, to);
          visited[t] = i - cuts[a].second;
        };
        if (t + 1 < threads) {
          work[t].Start(run);
        } else {
          run();
        }
      }
      for (size_t t = 0; t < threads; ++t) work[t].Wait();
    }
    size_t total = 0;
    for (size_t n : visited) total += n;
    if (total == part.count) return;
    // The file no longer holds what the scan found (or could not be opened again): one walk
    // from the slice's start visits what it holds now.
    size_t i = 0;
    ForEachRecord([&](const StoredRecord& r) {
      if (i < part.count) visit(i, r);
      ++i;
    }, part.from, part.hi);
  }

  // Visits every complete record in file order from the record at from to the first at or
  // behind to, as the first scan found them; of their texts only the title and the artist.
  template <class Visit>
  void ForEachRecord(Visit visit, uint64_t from = 0, uint64_t to = UINT64_MAX) {
    DataFileReader file;
    std::string why;
    if (!file.Open(Path(layout_.dataFile), &why)) return;
    StoredRecord r;
    uint64_t pos = from < layout_.headerSize ? layout_.headerSize : from;
    while (pos < file.size() && pos < to) {
      RecordState state = ParseRecord(&file, layout_, pos, &r, &why, kKeyTexts);
      if (state == RecordState::kTorn) return;
      if (state == RecordState::kDamaged) {
        pos = ResyncAfter(&file, layout_, pos);
        continue;
      }
      visit(r);
      pos += r.length;
    }
  }

 private:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // afterHeader: called once the header is judged, before the records are scanned.
  bool ScanData(const std::function<void()>& afterHeader) {
    const std::string name = layout_.dataFile;
    DataFileReader file;
    std::string why;
    if (!file.Open(Path(name), &why)) {
      Problem(name + (why == std::strerror(ENOENT) ? ": missing or unreadable" : ": cannot be read: " + why));
      return false;
    }
    fileSize_ = file.size();
    const unsigned char* h = file.Fetch(0, layout_.headerSize);
    if (h == nullptr) {
      Problem(name + ": " + std::to_string(file.size()) + " bytes, shorter than its " +
              std::to_string(layout_.headerSize) + "-byte header");
      return false;
    }
    const std::string header(reinterpret_cast<const char*>(h), layout_.headerSize);
    if (header.compare(0, 4, layout_.magic) != 0 || Fixed32(header, 4) != layout_.headerSize ||
        Fixed16(header, 8) < 1000) {
      Problem(name + ": not a VexoDb " + layout_.label + " data file (magic, header size or version wrong)");
      return false;
    }
    summary_->present = true;
    // The library writes version 1000 and zero reserved bytes, and keeps them on rewrites: a
    // rebuild from the records would keep anything else too, so it counts against them.
    std::string uncounted = header;
    uncounted.replace(layout_.countOffset, 4, 4, '\0');
    for (const std::string& flaw : HeaderFlaws(uncounted, 8, 10)) {
      summary_->recordsSound = false;
      Problem(name + ": " + flaw);
    }
    const int32_t count = static_cast<int32_t>(Fixed32(header, layout_.countOffset));
    summary_->headerCount = count;
    if (count == -1) {
      summary_->closedCleanly = false;
      Problem(name + ": not closed cleanly; run repair");
    } else if (count < 0) {
      Problem(name + ": header count " + std::to_string(count) + " is negative");
    }
    afterHeader();
    ScanRecords(&file);
    if (summary_->closedCleanly && count >= 0 && count != summary_->liveRecords) {
      Problem(name + ": header count " + std::to_string(count) + ", but " + std::to_string(summary_->liveRecords) +
              " live records");
    }
    return true;
  }

  // What the scan of one stretch of the data file found, taken over in file order once every
  // stretch is scanned. A stretch holds the records that start before its end, so its last
  // record may run past it.
  struct alignas(64) Stretch {
    uint64_t from = 0, to = 0;
    // A complete record lies before from. Left false for a stretch scanned on its own: its
    // first record is complete, so no message depends on it.
    bool any = false;
    bool scanned = false;    // false when the stretch could not be read on its own
    uint64_t end = 0;        // behind the last record the scan read
    bool stopped = false;    // the file ends inside a record, or in bytes that are none: nothing behind counts
    IntegrityReport found;
    std::vector<Digest> expected[3];
    Digest links;
    int live = 0, deleted = 0;
    size_t complete = 0;
    bool sound = true, torn = false;
    uint64_t tornAt = 0;
    RecordStarts records;           // where each complete record begins, when the count before is not known
    std::atomic<uint64_t> at{0};    // how far the scan has come, for the bar
  };

  // The data file is scanned in stretches, one thread each, from record starts found near
  // equal shares of the file. A stretch scanned on its own finds what a scan from the start
  // finds there whenever that scan reaches its first record exactly; where the record before
  // runs into it instead, it is scanned again from where that record ends. Either way the
  // report is that of one scan from the start.
  void ScanRecords(DataFileReader* file) {
    if (progress_ != nullptr) progress_->SetLabel(std::string("checking ") + layout_.label + "s", "bytes");
    const std::vector<uint64_t> starts = StretchStarts(file);
    const size_t n = starts.size();
    std::unique_ptr<Stretch[]> parts(new Stretch[n]);
    for (size_t i = 0; i < n; ++i) {
      parts[i].from = starts[i];
      parts[i].to = i + 1 < n ? starts[i + 1] : file->size();
      parts[i].at = starts[i];
    }
    {
      std::unique_ptr<BackgroundWork[]> work(new BackgroundWork[n]);
      for (size_t i = 1; i < n; ++i) {
        Stretch* part = &parts[i];
        work[i].Start([this, part]() {
          DataFileReader own;
          std::string why;
          if (!own.Open(Path(layout_.dataFile), &why)) return;
          ScanStretch(&own, part, false, nullptr, 0);
          part->scanned = true;
        });
      }
      parts[0].scanned = true;
      ScanStretch(file, &parts[0], true, progress_ != nullptr ? parts.get() : nullptr, n);
      for (size_t i = 1; i < n; ++i) work[i].Wait();
    }
    Take(&parts[0], true);
    uint64_t end = parts[0].end;
    bool stopped = parts[0].stopped;
    for (size_t i = 1; i < n && !stopped; ++i) {
      Stretch* next = &parts[i];
      Stretch again;
      if (!next->scanned || end != next->from) {
        if (end >= next->to) continue;  // the record before covers the whole stretch
        // The record before runs into the stretch, or the stretch could not be read on its
        // own: it is scanned again from where that record ends.
        again.from = end;
        again.to = next->to;
        again.any = complete_ > 0;
        ScanStretch(file, &again, true, nullptr, 0);
        next = &again;
      }
      Take(next, next == &again);
      end = next->end;
      stopped = next->stopped;
    }
  }

  // Where the stretches of the scan begin: the first record, then a record start near each
  // further share of the file.
  std::vector<uint64_t> StretchStarts(DataFileReader* file) const {
    std::vector<uint64_t> starts{layout_.headerSize};
    const uint64_t size = file->size();
    const uint64_t kStretchBytes = 32ull << 20;
    const size_t parts = scanThreads_ > 0 ? scanThreads_ : std::max<size_t>(1, std::min<size_t>(Threads(), size / kStretchBytes));
    for (size_t k = 1; k < parts; ++k) {
      const uint64_t at = RecordStartNear(file, layout_, layout_.headerSize + (size - layout_.headerSize) / parts * k);
      if (at < size && at > starts.back()) starts.push_back(at);
    }
    return starts;
  }

  // Scans one stretch. countKnown: the stretch begins behind the complete records counted so
  // far, so the slice starts can be noted at once; otherwise every complete record's offset is
  // kept for Take. parts: all stretches, when this scan draws the bar for them.
  void ScanStretch(DataFileReader* file, Stretch* s, bool countKnown, const Stretch* parts, size_t n) {
    const std::string name = layout_.dataFile;
    ProblemSink sink(&s->found, limit_);
    for (int set = 0; set < 3; ++set) s->expected[set].resize(expected_[set].size());
    StoredRecord r;
    std::string why;
    uint64_t pos = s->from;
    bool any = s->any;
    s->records.Begin(s->from);
    while (pos < s->to) {
      s->at.store(pos, std::memory_order_relaxed);
      if (parts != nullptr && (s->complete & 1023) == 0) {
        uint64_t done = 0;
        for (size_t i = 0; i < n; ++i) done += parts[i].at.load(std::memory_order_relaxed) - parts[i].from;
        progress_->Update(static_cast<long long>(layout_.headerSize + done), static_cast<long long>(file->size()));
      }
      const RecordState state = ParseRecord(file, layout_, pos, &r, &why, kKeyTexts);
      if (state != RecordState::kRecord) {
        const uint64_t left = file->size() - pos;
        const unsigned char* magic = file->Fetch(pos, 4);
        const bool startsRecord = magic != nullptr && std::memcmp(magic, layout_.recordMagic, 4) == 0;
        const std::string where = any ? " behind the last record" : " behind the header";
        if (state == RecordState::kTorn) {
          s->torn = true;
          s->tornAt = pos;
          s->stopped = true;
          if (startsRecord) {
            sink.Add(name + " record at " + std::to_string(pos) + ": cut short by the end of the file after " +
                     std::to_string(left) + " bytes (an add that never completed)");
          } else {
            sink.Add(name + ": " + std::to_string(left) + " bytes at offset " + std::to_string(pos) + where +
                     " are not a record");
          }
          return;
        }
        s->sound = false;
        const uint64_t next = ResyncAfter(file, layout_, pos);
        if (next >= file->size() && !startsRecord) {
          s->stopped = true;
          sink.Add(name + ": " + std::to_string(left) + " bytes at offset " + std::to_string(pos) + where +
                   " are not a record");
          return;
        }
        sink.Add(name + " record at " + std::to_string(pos) + ": " + why +
                 (next >= file->size() ? "; no readable record behind it"
                                       : "; " + std::to_string(next - pos) + " bytes up to the next record at " +
                                             std::to_string(next) + " cannot be kept"));
        pos = next;
        continue;
      }
      if (!countKnown) {
        s->records.Add(pos);
      } else {
        Note(complete_ + s->complete, pos);
      }
      ++s->complete;
      any = true;
      for (const std::string& flaw : RecordFlaws(layout_, r)) {
        s->sound = false;
        sink.Add(name + " record at " + std::to_string(pos) + ": " + flaw);
      }
      if (r.live()) {
        ++s->live;
        Expect(s, kArtistSet, r.id, r.artist());
        Expect(s, kTitleSet, r.id, r.title());
        if (layout_.hashes) {
          const int bucket = HashBucket(r.hashKey);
          s->expected[kHashSet][static_cast<size_t>(bucket)].Add(r.id, bucket, HashKeyPrefix(r.hashKey));
          for (uint32_t t : r.trackIds) s->links.Add(t, 0, HashKeyPrefix(r.id));
        } else {
          s->links.Add(r.id, 0, HashKeyPrefix(static_cast<uint32_t>(r.cdId)));
        }
      } else {
        ++s->deleted;
      }
      pos += r.length;
    }
    s->end = pos;
  }

  // Notes where the k-th complete record begins, when a slice or a step begins there.
  void Note(size_t k, uint64_t pos) {
    if (k % sliceRecords_ == 0) starts_.push_back(pos);
    if (k % stepRecords_ == 0) steps_.push_back(pos);
  }

  // Threads that scan the records or visit those of a slice: as asked, else the machine's, at
  // most eight.
  size_t Threads() const {
    if (scanThreads_ > 0) return scanThreads_;
    return std::max<size_t>(1, std::min<size_t>(std::thread::hardware_concurrency(), 8));
  }

  // Takes over what a stretch found, behind what the stretches before it found.
  void Take(Stretch* s, bool countKnown) {
    sink_->TakeOver(s->found);
    for (int set = 0; set < 3; ++set) {
      for (size_t b = 0; b < expected_[set].size(); ++b) expected_[set][b].Add(s->expected[set][b]);
    }
    links_.Add(s->links);
    summary_->liveRecords += s->live;
    summary_->deletedRecords += s->deleted;
    if (!s->sound) summary_->recordsSound = false;
    if (s->torn) {
      summary_->tornTail = true;
      summary_->tornAt = s->tornAt;
    }
    if (!countKnown) {
      size_t k = complete_;
      s->records.ForEach([&](uint64_t pos) { Note(k++, pos); });
      s->records.Begin(s->from);
    }
    complete_ += s->complete;
  }

  void Expect(Stretch* s, IndexSet set, uint32_t id, const std::u16string& key) {
    const int bucket = KeyBucket(key);
    s->expected[set][static_cast<size_t>(bucket)].Add(id, bucket, PrefixOfKey(key, bucket == kWideBucket));
  }

  std::string SetFile(IndexSet set, int bucket) const {
    if (set == kHashSet) return "CH" + Hex2(bucket) + ".IDX";
    return std::string(set == kArtistSet ? layout_.artistPrefix : layout_.titlePrefix) +
           (bucket == kWideBucket ? std::string("UC") : Hex2(bucket)) + ".IDX";
  }

  int SetFiles(IndexSet set) const { return set == kHashSet ? kBuckets : kBuckets + 1; }

  // Streams the entries of one index file to visit(position, key, id), a key being a hash key
  // in units 0 and 1 for the hash set. Reports header and size problems to report unless it is
  // null; returns the entry count, or -1 when the file is unusable.
  template <class Visit>
  int ForEachEntry(IndexSet set, int bucket, ProblemSink* report, Visit visit) const {
    const std::string name = SetFile(set, bucket);
    const bool hash = set == kHashSet;
    const bool wide = bucket == kWideBucket;
    DataFileReader file;
    std::string why;
    if (!file.Open(Path(name), &why)) {
      if (report != nullptr) report->Add(name + (why == std::strerror(ENOENT) ? ": missing" : ": cannot be read: " + why));
      return -1;
    }
    const size_t headerSize = hash ? 30 : 32;
    const unsigned char* h = file.Fetch(0, headerSize);
    const std::string b = h == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(h), headerSize);
    const bool headerOk = hash ? h != nullptr && b.compare(0, 4, "HIDX") == 0 && Fixed32(b, 4) == 30 && Fixed16(b, 8) >= 1000
                               : h != nullptr && b.compare(0, 4, "TIDX") == 0 && Fixed32(b, 4) == 32 &&
                                     Fixed16(b, 8) >= 1000 && (Fixed16(b, 10) == 1 || Fixed16(b, 10) == 2);
    if (!headerOk) {
      if (report != nullptr) report->Add(name + ": not a " + (hash ? "hash" : "text") + " index file (header wrong)");
      return -1;
    }
    if (report != nullptr) {
      std::vector<std::string> flaws = HeaderFlaws(b, 8, hash ? 14 : 16);
      if (!hash && Fixed16(b, 10) != (wide ? 2 : 1)) {
        flaws.push_back("unit size " + std::to_string(Fixed16(b, 10)) + ", the library writes " + (wide ? "2" : "1"));
      }
      for (const std::string& flaw : flaws) report->Add(name + ": " + flaw);
    }
    const size_t esize = hash ? 8 : wide ? 16 : 10;
    const uint64_t count = Fixed32(b, hash ? 10 : 12);
    const uint64_t expected = headerSize + count * esize;
    if (file.size() != expected) {
      if (report != nullptr) {
        report->Add(name + ": header announces " + std::to_string(count) + (hash ? " pairs (" : " entries (") +
                std::to_string(expected) + " bytes), the file has " + std::to_string(file.size()) + " bytes");
      }
      if (file.size() < expected) return -1;
    }
    for (uint64_t i = 0; i < count; ++i) {
      const unsigned char* e = file.Fetch(headerSize + i * esize, esize);
      if (e == nullptr) return -1;
      KeyPrefix p;
      if (hash) {
        visit(static_cast<size_t>(i), HashKeyPrefix(Fixed32(e)), Fixed32(e + 4));
        continue;
      }
      for (size_t k = 0; k < 6; ++k) {
        p.unit[k] = wide ? Fixed16(e + 2 * k) : e[k];
      }
      visit(static_cast<size_t>(i), p, Fixed32(e + (wide ? 12 : 6)));
    }
    return static_cast<int>(count);
  }

  static uint32_t KeyOf(const KeyPrefix& p) { return static_cast<uint32_t>(p.unit[0]) | static_cast<uint32_t>(p.unit[1]) << 16; }

  std::string EntryName(IndexSet set, int bucket, size_t i, const KeyPrefix& p, uint32_t id) const {
    if (set == kHashSet) {
      return SetFile(set, bucket) + " pair " + std::to_string(i) + " (key " + Hex8(KeyOf(p)) + ", id " + std::to_string(id) + ")";
    }
    return SetFile(set, bucket) + " entry " + std::to_string(i) + " (id " + std::to_string(id) + ")";
  }

  // What the first pass over a set's files found: their problems, and the entry count and the
  // digest of the entries of each file.
  struct SetPass {
    IntegrityReport found;
    std::vector<int> counts;
    std::vector<Digest> digests;
  };

  // The first pass over a set's files: headers, sizes, order and bucket of each entry, the
  // counts for the count list, and the digest to hold against the records. Touches nothing
  // the scan of the records writes.
  void ReadSet(IndexSet set, SetPass* pass) const {
    const bool hash = set == kHashSet;
    ProblemSink sink(&pass->found, limit_);
    pass->digests.resize(static_cast<size_t>(SetFiles(set)));
    for (int bucket = 0; bucket < SetFiles(set); ++bucket) {
      Digest& digest = pass->digests[static_cast<size_t>(bucket)];
      const bool wide = bucket == kWideBucket;
      KeyPrefix before;
      const int count = ForEachEntry(set, bucket, &sink, [&](size_t i, const KeyPrefix& p, uint32_t id) {
        const uint32_t key = KeyOf(p);
        digest.Add(id, hash ? HashBucket(key) : bucket, p);
        if (hash && HashBucket(key) != bucket) {
          sink.Add(EntryName(set, bucket, i, p, id) + ": belongs in CH" + Hex2(HashBucket(key)) + ".IDX");
        }
        if (i > 0 && hash && key < KeyOf(before)) sink.Add(EntryName(set, bucket, i, p, id) + ": out of key order");
        if (i > 0 && !hash && ComparePrefix(before, p) > 0) {
          sink.Add(EntryName(set, bucket, i, p, id) + ": out of order, " + PrefixText(p, wide) + " after " +
                   PrefixText(before, wide));
        }
        before = p;
      });
      pass->counts.push_back(count);
    }
  }

  // Holds the digest of each file of a set against the records: true when any differs, with
  // *differs telling which (left empty when none does).
  bool Disagrees(IndexSet set, const SetPass& pass, std::vector<bool>* differs) const {
    differs->assign(expected_[set].size(), false);
    bool any = false;
    for (size_t b = 0; b < differs->size(); ++b) {
      (*differs)[b] = pass.digests[b] != expected_[set][b];
      any = any || (*differs)[b];
    }
    if (!any) differs->clear();
    return any;
  }

  // Where index set set files record r.
  Known KnownOf(IndexSet set, const StoredRecord& r) const {
    Known k;
    k.id = r.id;
    k.live = r.live();
    if (set == kHashSet) {
      k.bucket = HashBucket(r.hashKey);
      k.key = HashKeyPrefix(r.hashKey);
    } else {
      const std::u16string& key = set == kTitleSet ? r.title() : r.artist();
      k.bucket = KeyBucket(key);
      k.key = PrefixOfKey(key, k.bucket == kWideBucket);
    }
    return k;
  }

  // The second pass over the sets that disagree with the records (naming), a slice of record
  // ids at a time for all of them: each entry of the slice in a file that disagrees (differs)
  // is looked up and every live record of it counted, each set's problems going to named[set].
  // A file that agrees holds each live record of its bucket once, and nothing else. Records
  // that belong in a file already reported missing or unusable are not named one by one.
  void NameSetFaults(const bool naming[3], const std::vector<bool> differs[3], IntegrityReport named[3]) {
    std::vector<bool> usable[3];
    bool any = false;
    for (int set = 0; set < 3; ++set) {
      if (!naming[set]) continue;
      const size_t first = static_cast<size_t>(set) * (kBuckets + 1);
      usable[set].resize(static_cast<size_t>(SetFiles(static_cast<IndexSet>(set))));
      for (size_t b = 0; b < usable[set].size(); ++b) {
        usable[set][b] = fileCounts_[first + b] >= 0;
        any = any || usable[set][b];
      }
    }
    if (!any) return;
    if (progress_ != nullptr) progress_->SetLabel(std::string("naming ") + layout_.label + " index faults", "bytes");
    ProblemSink* const own = sink_;
    for (const Slice& part : Slices()) {
      if (progress_ != nullptr) progress_->Update(static_cast<long long>(part.from), static_cast<long long>(fileSize_));
      std::vector<Known> slices[3];
      for (int set = 0; set < 3; ++set) {
        if (naming[set]) slices[set].resize(part.count);
      }
      ForEachRecordOf(part, [&](size_t i, const StoredRecord& r) {
        for (int set = 0; set < 3; ++set) {
          if (naming[set]) slices[set][i] = KnownOf(static_cast<IndexSet>(set), r);
        }
      });
      for (int set = 0; set < 3; ++set) {
        if (!naming[set]) continue;
        ProblemSink sink(&named[set], limit_);
        sink_ = &sink;
        NameSliceFaults(static_cast<IndexSet>(set), differs[set], usable[set], part, slices[set]);
      }
      sink_ = own;
    }
  }

  void NameSliceFaults(IndexSet set, const std::vector<bool>& differs, const std::vector<bool>& usable, const Slice& part,
                       const std::vector<Known>& slice) {
    const bool hash = set == kHashSet;
    const char* role = kSetRole[set];
    const uint64_t lo = part.lo, hi = part.hi;
    std::vector<int> seen(slice.size(), 0);
    const SliceLookup<Known> lookup(slice);
    for (int bucket = 0; bucket < SetFiles(set); ++bucket) {
      if (!differs[static_cast<size_t>(bucket)]) continue;
      const bool wide = bucket == kWideBucket;
      ForEachEntry(set, bucket, nullptr, [&](size_t i, const KeyPrefix& p, uint32_t id) {
        if (id < lo || id >= hi) return;
        const Known* r = lookup.Find(id);
        if (r != nullptr) ++seen[static_cast<size_t>(r - slice.data())];
        const bool wrong = r == nullptr || !r->live || (hash ? !SamePrefix(r->key, p)
                                                             : r->bucket != bucket || !SamePrefix(r->key, p));
        if (!wrong) return;
        if (!sink_->Wants()) return sink_->CountOnly();
        const std::string at = EntryName(set, bucket, i, p, id);
        if (r == nullptr) {
          Problem(at + ": no " + layout_.label + " record starts there");
        } else if (!r->live) {
          Problem(at + ": points at deleted " + Describe(id));
        } else if (hash) {
          Problem(at + ": " + Describe(id) + " has the hash key " + Hex8(KeyOf(r->key)));
        } else if (r->bucket != bucket) {
          Problem(at + ": " + Describe(id) + " belongs in " + SetFile(set, r->bucket));
        } else {
          Problem(at + ": prefix " + PrefixText(p, wide) + " does not match the " + role + " " +
                  Quote(TextOf(id, set == kTitleSet ? 0 : 1)) + " of " + Describe(id));
        }
      });
    }
    for (size_t i = 0; i < slice.size(); ++i) {
      const Known& r = slice[i];
      if (r.live && !differs[static_cast<size_t>(r.bucket)]) ++seen[i];  // its entry in the file that agrees
      if (!r.live || seen[i] == 1 || !usable[static_cast<size_t>(r.bucket)]) continue;
      if (!sink_->Wants()) {
        sink_->CountOnly();
      } else if (seen[i] == 0) {
        Problem(Describe(r.id) + ": missing from the " + role + " index (expected in " + SetFile(set, r.bucket) + ")");
      } else {
        Problem(Describe(r.id) + ": listed " + std::to_string(seen[i]) + " times in the " + role + " index");
      }
    }
  }

  std::string SlotName(size_t slot) const {
    const size_t set = slot / (kBuckets + 1);
    const size_t bucket = slot % (kBuckets + 1);
    if (set == 2) return SetFile(kHashSet, static_cast<int>(slot - 2 * (kBuckets + 1)));
    return SetFile(static_cast<IndexSet>(set), static_cast<int>(bucket));
  }

  void CheckCountList() {
    const std::string name = layout_.countList;
    const size_t slots = fileCounts_.size();
    // The sums of the index files, set by set, must each give the header count.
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
        Problem(std::string(kSetRole[set]) + " index files of the " + layout_.label + " table hold " + std::to_string(sum) +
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
  ProblemSink* sink_;
  TableSummary* summary_;
  ProgressBar* progress_;
  size_t sliceRecords_;
  size_t limit_;  // problems a report keeps, 0 for all
  bool nameEachFault_;
  size_t scanThreads_;  // 0: chosen by the machine and the file's size
  std::vector<uint64_t> starts_;  // where every sliceRecords-th complete record begins
  size_t stepRecords_;
  std::vector<uint64_t> steps_;   // where every stepRecords-th complete record begins
  size_t complete_ = 0;           // complete records of the stretches taken over so far
  DataFileReader lookup_;
  bool lookupOpen_ = false;
  uint64_t fileSize_ = 0;
  // The entries the records call for, a digest per index file of each set: a fault can then
  // be looked for in the files that disagree alone.
  std::vector<Digest> expected_[3];
  Digest links_;               // discs: (track id, disc id) of live discs; tracks: (id, cdId) of live tracks
  std::vector<int> fileCounts_;  // entry counts in count list order, -1 for unreadable files
};

// Discs list their tracks and tracks name their disc: both directions must agree. Named a
// slice of track ids at a time, only when the digests of the two sides disagree.
void NameLinkFaults(TableCheck& discs, TableCheck& tracks, ProgressBar* progress, std::vector<int>* orphans) {
  // The discs' links, read once for all the slices of tracks: each disc's id, state and where
  // its track ids begin in one list (4 bytes a track, 12 a disc).
  struct DiscLinks {
    uint32_t id;
    bool live;
    size_t from;
  };
  std::vector<uint32_t> liveDiscs;
  std::vector<DiscLinks> discList;
  std::vector<uint32_t> listed;
  discs.ForEachRecord([&](const StoredRecord& d) {
    if (d.live()) liveDiscs.push_back(d.id);
    discList.push_back({d.id, d.live(), listed.size()});
    listed.insert(listed.end(), d.trackIds.begin(), d.trackIds.end());
  });
  auto problem = [&](TableCheck& table, const std::function<std::string()>& text) {
    if (table.Wants()) table.Problem(text());
    else table.CountOnly();
  };
  const std::vector<TableCheck::Slice> parts = tracks.Slices();
  if (progress != nullptr) progress->SetLabel("naming link faults", "slices");
  for (const TableCheck::Slice& part : parts) {
    if (progress != nullptr) progress->Update(static_cast<long long>(&part - parts.data()), static_cast<long long>(parts.size()));
    const uint64_t lo = part.lo, hi = part.hi;
    std::vector<TrackLink> slice(part.count);
    tracks.ForEachRecordOf(part, [&](size_t i, const StoredRecord& t) {
      slice[i].id = t.id;
      slice[i].live = t.live();
      slice[i].cdId = t.cdId;
    });
    std::vector<uint32_t> listedBy(slice.size(), 0);
    const SliceLookup<TrackLink> lookup(slice);
    for (size_t d = 0; d < discList.size(); ++d) {
      const DiscLinks& disc = discList[d];
      const size_t end = d + 1 < discList.size() ? discList[d + 1].from : listed.size();
      for (size_t k = disc.from; k < end; ++k) {
        const uint32_t trackId = listed[k];
        if (trackId < lo || trackId >= hi) continue;
        const TrackLink* track = lookup.Find(trackId);
        if (track == nullptr) {
          problem(discs, [&] {
            return discs.Describe(disc.id) + ": lists track " + std::to_string(trackId) + ", where no track record starts";
          });
          continue;
        }
        uint32_t& by = listedBy[static_cast<size_t>(track - slice.data())];
        if (by != 0) {
          problem(discs, [&] {
            return tracks.Describe(trackId) + ": listed by disc " + std::to_string(by) + " and disc " + std::to_string(disc.id);
          });
        } else {
          by = disc.id;
        }
        if (static_cast<uint32_t>(track->cdId) != disc.id) {
          problem(discs, [&] {
            return discs.Describe(disc.id) + ": lists " + tracks.Describe(trackId) + ", which names disc " +
                   std::to_string(track->cdId);
          });
        }
        if (disc.live && !track->live) {
          problem(discs, [&] { return discs.Describe(disc.id) + ": lists deleted " + tracks.Describe(trackId); });
        } else if (!disc.live && track->live) {
          problem(discs, [&] { return "deleted " + discs.Describe(disc.id) + ": its " + tracks.Describe(trackId) + " is still live"; });
        }
      }
    }
    for (size_t i = 0; i < slice.size(); ++i) {
      const TrackLink& track = slice[i];
      if (!track.live) continue;
      const uint32_t cd = static_cast<uint32_t>(track.cdId);
      if (!std::binary_search(liveDiscs.begin(), liveDiscs.end(), cd)) {
        orphans->push_back(static_cast<int>(track.id));
        problem(tracks, [&] {
          return tracks.Describe(track.id) + ": names disc " + std::to_string(track.cdId) + ", which is not a live disc";
        });
      } else if (listedBy[i] != cd) {
        problem(tracks, [&] {
          return tracks.Describe(track.id) + ": its disc " + std::to_string(track.cdId) + " does not list it";
        });
      }
    }
  }
}

}  // namespace

IntegrityReport CheckDatabase(const std::string& directory, const CheckOptions& options) {
  IntegrityReport report;
  report.inUse = FileInUse(directory);
  if (!report.inUse.empty()) return report;
  // The tables share no file: the discs are checked beside the tracks, in a thread of their
  // own, each table into a report of its own; their problems are then taken over in the order
  // of a check of one table after the other. The bar follows the tracks, the larger part.
  IntegrityReport discFound, trackFound;
  ProblemSink discSink(&discFound, options.maxProblems), trackSink(&trackFound, options.maxProblems);
  CheckOptions discOptions = options;
  discOptions.progress = nullptr;
  TableCheck discs(directory, kDiscLayout, &discSink, &report.discs, discOptions);
  TableCheck tracks(directory, kTrackLayout, &trackSink, &report.tracks, options);
  BackgroundWork discWork;
  discWork.Start([&]() { discs.Run(); });
  tracks.Run();
  discWork.Wait();
  ProblemSink sink(&report, options.maxProblems);
  sink.TakeOver(discFound);
  sink.TakeOver(trackFound);
  report.discs.problems = discFound.problemCount;
  report.tracks.problems = trackFound.problemCount;
  discs.UseSink(&sink);
  tracks.UseSink(&sink);
  if (discs.usable() && tracks.usable() && discs.links() != tracks.links()) {
    if (!options.nameEachFault && (!report.discs.recordsSound || !report.tracks.recordsSound)) {
      // A damaged record sends repair to a salvage, which judges each link itself.
      sink.Add("the links between discs and tracks disagree ('vexodb check' names each)");
      report.linksSound = false;
    } else {
      const size_t before = sink.count();
      std::vector<int> orphans;
      NameLinkFaults(discs, tracks, options.progress, &orphans);
      report.orphanTracks = orphans;
      // Orphans alone are what an interrupted add leaves; anything else is a broken link.
      report.linksSound = sink.count() - before == orphans.size();
    }
  }
  if (options.progress != nullptr) options.progress->Finish();
  return report;
}

}  // namespace vexodb_cli

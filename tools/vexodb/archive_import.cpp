/*
 * Stored discs are first gathered in a map from disc id and category to database id and highest
 * revision; then members are pulled from an ArchivePipeline and added one by one, and superseded
 * discs are deleted at the end. The map is updated with each disc added, so later members are
 * judged against earlier ones of the same run. SIGINT and SIGTERM set a flag that is read between
 * members, and sorting, deleting and closing still follow an interrupt.
 */
#include "archive_import.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <unordered_map>

#include "archive_pipeline.h"
#include "catalog.h"
#include "progress.h"
#include "session.h"
#include "xmcd.h"

namespace vexodb_cli {
namespace {

// A signal handler may portably write little more than a volatile sig_atomic_t, so the handler
// just sets this and the import loops poll it.
volatile std::sig_atomic_t gStop = 0;

extern "C" void OnStopSignal(int) { gStop = 1; }

// Restores the previous handlers of SIGINT and SIGTERM when the import ends.
class StopSignals {
 public:
  StopSignals() {
    gStop = 0;
    int_ = std::signal(SIGINT, OnStopSignal);
    term_ = std::signal(SIGTERM, OnStopSignal);
  }
  ~StopSignals() {
    std::signal(SIGINT, int_);
    std::signal(SIGTERM, term_);
  }

 private:
  void (*int_)(int);
  void (*term_)(int);
};

struct StoredDisc {
  int id;
  int revision;
};

// Packs both parts of a disc's identity into one map key: hash 0x12345678 with code 3 gives
// 0x1234567803. The hash is widened before the shift so that its top byte is not lost.
unsigned long long UpdateKey(uint32_t hashKey, int code) {
  return (static_cast<unsigned long long>(hashKey) << 8) | static_cast<unsigned>(code & 0xFF);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Walks the leading run of lines that start with '#' and stops at the first other line, so similar
// text further down is not taken for the header. The first matching line decides: "# Revision: 12"
// gives 12, and a line without a digit after the colon gives 0.
int RevisionOfXmcd(const std::string& bytes) {
  size_t pos = 0;
  while (pos < bytes.size() && bytes[pos] == '#') {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    size_t i = pos + 1;
    while (i < end && IsBlank(bytes[i])) ++i;
    static const char kKey[] = "revision:";
    size_t k = 0;
    while (kKey[k] != 0 && i + k < end && (bytes[i + k] | 0x20) == kKey[k]) ++k;
    if (kKey[k] == 0) {
      i += k;
      while (i < end && IsBlank(bytes[i])) ++i;
      long long value = 0;
      bool digits = false;
      while (i < end && bytes[i] >= '0' && bytes[i] <= '9') {
        digits = true;
        if (value < 1000000000) value = value * 10 + (bytes[i] - '0');
        ++i;
      }
      return digits ? static_cast<int>(value) : 0;
    }
    pos = end + 1;
  }
  return 0;
}

// Clears the old revision bits before setting the new ones, so the other flags survive: flags 5
// with revision 3 become 3 * 65536 + 5 = 196613. Negative revisions are kept as 0.
int WithRevision(int flags, int revision) {
  const int r = revision < 0 ? 0 : (revision > kMaxStoredRevision ? kMaxStoredRevision : revision);
  return (flags & ~(kMaxStoredRevision << kRevisionShift)) | (r << kRevisionShift);
}

int ImportArchives(const std::string& dir, const std::vector<std::string>& archives, const ArchiveImportOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  Session s;
  s.Open(dir);
  ICdTable* discs = s.discs();
  ITrackTable* tracks = s.tracks();

  std::unordered_map<unsigned long long, StoredDisc> stored;
  if (!options.keepAll && discs->GetCount() > 0) {
    Require(discs->SetSortMode(kByHash), "setting hash order");
    const int n = discs->GetCount();
    stored.reserve(static_cast<size_t>(n));
    for (int o = 0; o < n; ++o) {
      DiscData d = DiscAt(discs, o, false);
      StoredDisc& slot = stored[UpdateKey(d.hashKey, d.code)];
      // A new map slot starts zeroed, so id 0 is taken to mean that nothing is recorded yet. When
      // several stored discs share a key, the one with the highest revision is remembered.
      if (slot.id == 0 || StoredRevision(d.flags) > slot.revision) slot = {d.id, StoredRevision(d.flags)};
    }
  }

  std::vector<int> superseded;
  long long members = 0;
  int imported = 0, trackCount = 0, skipped = 0, updates = 0, older = 0;
  int failure = VDB_OK;
  {
    StopSignals signals;
    for (const std::string& path : archives) {
      if (gStop || failure != VDB_OK) break;
      try {
        ArchivePipeline pipeline(path);
        ProgressBar bar("importing " + path);
        ParsedMember m;
        auto report = [&](const char* kind, int line, const std::string& reason) {
          bar.Finish();
          std::fprintf(stderr, "%s %s:%s%s: %s\n", kind, path.c_str(), m.name.c_str(),
                       line > 0 ? (":" + std::to_string(line)).c_str() : "", reason.c_str());
        };
        while (!gStop && pipeline.Next(&m)) {
          ++members;
          bar.Update(m.consumed, pipeline.size());
          if (!m.usable) {
            report("skipped", m.problem.line, m.problem.reason);
            ++skipped;
            continue;
          }
          XmcdDisc& parsed = m.parsed;
          for (const XmcdProblem& w : parsed.warnings) report("warning:", w.line, w.reason);
          parsed.disc.flags = WithRevision(parsed.disc.flags, m.revision);
          const unsigned long long key = UpdateKey(parsed.disc.hashKey, parsed.disc.code);
          auto known = stored.find(key);
          if (!options.keepAll && known != stored.end()) {
            // An equal revision is not newer: with revision 3 stored, a member with 3 is passed
            // over and one with 4 replaces it.
            if (StoredRevision(parsed.disc.flags) <= known->second.revision) {
              ++older;
              continue;
            }
            superseded.push_back(known->second.id);
            ++updates;
          }
          int id = 0;
          failure = AddDisc(discs, parsed.disc, options.appended, &id);
          if (failure != VDB_OK) {
            report("vexodb import: adding", 0, DescribeResult(failure));
            // The replacement did not get in, so the older disc must stay: take back the id pushed
            // above.
            if (known != stored.end()) superseded.pop_back();
            break;
          }
          // Later members with this key now compete with the disc just added, so revisions 1 and 2
          // met in that order are both added and the first is deleted at the end.
          if (!options.keepAll) stored[key] = {id, StoredRevision(parsed.disc.flags)};
          ++imported;
          trackCount += static_cast<int>(parsed.disc.tracks.size());
        }
        bar.Update(pipeline.size(), pipeline.size());
        bar.Finish();
      } catch (const CommandError& e) {
        // A damaged archive ends its own import; what was read before stays.
        std::fprintf(stderr, "vexodb import: %s\n", e.what());
        ++skipped;
      }
    }
    // Appended entries must be in order before anything looks them up, the superseded discs
    // included.
    if (options.appended && imported > 0) {
      ProgressBar bar("sorting disc indexes");
      Require(discs->SortIndexes(&bar), "sorting the disc indexes");
      bar.SetLabel("sorting track indexes");
      Require(tracks->SortIndexes(&bar), "sorting the track indexes");
    }
    // This runs after an interrupt or a failed add too, since each id listed has a stored
    // replacement. The ordinal is looked up just before each deletion instead of being kept from
    // earlier.
    for (int id : superseded) {
      DiscData old;
      int ordinal = 0;
      if (LocateDisc(discs, id, &old, &ordinal)) Require(discs->DeleteAt(ordinal), "deleting the older disc " + std::to_string(id));
    }
  }
  s.Close();

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("imported %d discs with %d tracks from %lld archive members in %.2f s (%.0f discs/s)", imported, trackCount,
              members, seconds, seconds > 0 ? imported / seconds : 0.0);
  if (updates) std::printf(", %d updates (older revisions deleted)", updates);
  if (older) std::printf(", %d not newer than the stored revision", older);
  if (skipped) std::printf(", %d skipped", skipped);
  std::printf("\n");
  if (gStop) {
    std::fprintf(stderr, "vexodb import: interrupted after %lld archive members; what was imported is saved\n", members);
    return 1;
  }
  if (failure != VDB_OK) return 1;
  return skipped > 0 ? 1 : 0;
}

}  // namespace vexodb_cli

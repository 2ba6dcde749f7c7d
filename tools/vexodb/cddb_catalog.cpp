/*
 * Answers exact queries from the database's hash index and inexact ones from toc_ and starts_, two
 * arrays that Load fills and that must be loaded before Inexact can find anything. Load sorts toc_
 * first and then gives each disc a stretch of starts_, so a disc's track starts are found by
 * index. Inexact narrows toc_ by track count and length, compares starts, and reads the discs it
 * will return. Later changes to the database do not reach the arrays until Load runs again.
 */
#include "cddb_catalog.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "catalog.h"
#include "session.h"

namespace vexodb_cli {
namespace {

// How many candidates of one track count and length range an inexact query examines at most,
// so that no query stalls every other client.
const size_t kMaxCandidates = 20000;

CddbMatch MatchOf(const DiscData& d) {
  CddbMatch m;
  m.category = CddbCategoryOf(d.code);
  m.discId = d.hashKey;
  m.dtitle = d.artist + u" / " + d.title;
  return m;
}

// Codes outside the named ones are served as "misc", so for that category this holds for them as
// well as for its own code.
bool CodeServedAs(int code, const std::string& category) { return CddbCategoryOf(code) == category; }

}  // namespace

const std::vector<std::string>& CddbCategories() { return Categories(); }

std::string CddbCategoryOf(int code) {
  const auto& names = Categories();
  if (code >= 0 && code < static_cast<int>(names.size())) return names[static_cast<size_t>(code)];
  return "misc";
}

CddbCatalog::CddbCatalog(ICdTable* discs, ITrackTable* tracks, int fuzzFrames)
    : discs_(discs), tracks_(tracks), fuzz_(fuzzFrames) {}

void CddbCatalog::Load(long long trackFileBytes) {
  toc_.clear();
  perCategory_.assign(Categories().size() + 1, 0);
  Require(discs_->SetSortMode(kByHash), "setting hash order");
  const int n = discs_->GetCount();
  toc_.reserve(static_cast<size_t>(n));
  for (int o = 0; o < n; ++o) {
    DiscData d = DiscAt(discs_, o, false);
    const int tracks = d.shortValue;
    // shortValue is the track count and value2 the length in seconds. A disc outside these bounds
    // stays out of toc_, so Inexact can't find it though Exact can; the bounds also let the count
    // fit an unsigned char.
    if (tracks > 0 && tracks <= 99 && d.value2 >= 0) {
      toc_.push_back({static_cast<uint32_t>(d.value2), d.id, static_cast<unsigned char>(tracks), false, 0});
    }
    const size_t slot = d.code >= 0 && d.code < static_cast<int>(Categories().size()) ? static_cast<size_t>(d.code)
                                                                                       : Categories().size();
    // Counted even when the disc was left out of toc_, so these counts may add up to more than
    // total().
    ++perCategory_[slot];
  }
  // Inexact's binary search relies on this order of tracks, then seconds; the id settles ties.
  std::sort(toc_.begin(), toc_.end(), [](const TocEntry& a, const TocEntry& b) {
    if (a.tracks != b.tracks) return a.tracks < b.tracks;
    if (a.seconds != b.seconds) return a.seconds < b.seconds;
    return a.id < b.id;
  });

  // Each track record names its disc and its number: one pass puts every start in place.
  std::unordered_map<int, size_t> slot;
  slot.reserve(toc_.size());
  size_t total = 0;
  for (size_t i = 0; i < toc_.size(); ++i) {
    slot[toc_[i].id] = i;
    // Indexes are taken after the sort, which would otherwise move the entries. With discs of 10
    // and 12 tracks, firstStart is 0 and 10 and total ends at 22.
    toc_[i].firstStart = total;
    total += toc_[i].tracks;
  }
  // -1 marks a start that no track record has supplied yet.
  starts_.assign(total, -1);
  int stop = 0;
  // The walk's result is not needed: if it stops early, the discs still lacking starts are found
  // incomplete below and StartsOf reads them from the database.
  WalkTrackRecords(tracks_, trackFileBytes, [&](const TrackData& t) {
    if (t.flags & ENTRY_FLAG_DELETED) return;
    auto it = slot.find(t.cdId);
    if (it == slot.end() || t.value2 < 1 || t.value2 > toc_[it->second].tracks) return;
    // value2 is the track number, counted from 1, and value1 its start: track 3 of a disc whose
    // firstStart is 10 goes to index 12.
    starts_[toc_[it->second].firstStart + static_cast<size_t>(t.value2 - 1)] = t.value1;
  }, &stop);
  for (TocEntry& e : toc_) {
    e.complete = true;
    for (size_t t = 0; t < e.tracks && e.complete; ++t) e.complete = starts_[e.firstStart + t] >= 0;
  }
}

bool CddbCatalog::StartsOf(const TocEntry& e, std::vector<int>* starts) {
  starts->clear();
  if (e.complete) {
    starts->assign(starts_.begin() + static_cast<long>(e.firstStart), starts_.begin() + static_cast<long>(e.firstStart + e.tracks));
    return true;
  }
  int code = VDB_OK;
  ICdEntry* entry = discs_->GetEntry(e.id, &code);
  if (entry == nullptr) return false;
  DiscData d = FromEntry(*entry);
  delete entry;
  if (d.flags & ENTRY_FLAG_DELETED) return false;
  // The database may hold another number of tracks than toc_ says, so the caller compares the
  // sizes.
  for (const TrackData& t : d.tracks) starts->push_back(t.value1);
  return true;
}

std::vector<CddbMatch> CddbCatalog::Exact(uint32_t discId) {
  std::vector<DiscData> found = FindByHash(discs_, discId, false);
  // The stable sort keeps discs of one category in the order of the hash index.
  std::stable_sort(found.begin(), found.end(), [](const DiscData& a, const DiscData& b) {
    return CddbCategoryOf(a.code) < CddbCategoryOf(b.code);
  });
  std::vector<CddbMatch> out;
  for (const DiscData& d : found) out.push_back(MatchOf(d));
  return out;
}

std::vector<CddbMatch> CddbCatalog::Inexact(const std::vector<int>& offsets, int seconds, size_t limit) {
  std::vector<CddbMatch> out;
  if (offsets.empty() || offsets.size() > 99) return out;
  const unsigned char tracks = static_cast<unsigned char>(offsets.size());
  // There are 75 frames to a second: a fuzz of 150 gives a slack of 3, so a query of 2400 seconds
  // looks at 2397 to 2403. The bounds are held at 0 before the cast, as a negative one would
  // become a huge unsigned length.
  const long long slack = fuzz_ / 75 + 1;
  const uint32_t lo = static_cast<uint32_t>(std::max(0LL, seconds - slack));
  const uint32_t hi = static_cast<uint32_t>(std::max(0LL, seconds + slack));
  auto first = std::lower_bound(toc_.begin(), toc_.end(), std::make_pair(tracks, lo),
                                [](const TocEntry& e, const std::pair<unsigned char, uint32_t>& k) {
                                  return e.tracks < k.first || (e.tracks == k.first && e.seconds < k.second);
                                });
  std::vector<std::pair<long long, int>> scored;  // distance, disc id
  std::vector<int> starts;
  size_t examined = 0;
  // Skipped entries count towards the limit too. Entries come in order of length, so when the
  // limit is reached the longer discs go unexamined.
  for (auto it = first; it != toc_.end() && it->tracks == tracks && it->seconds <= hi && examined < kMaxCandidates;
       ++it, ++examined) {
    if (!StartsOf(*it, &starts) || starts.size() != offsets.size()) continue;
    long long distance = 0;
    bool close = true;
    for (size_t t = 0; t < offsets.size() && close; ++t) {
      const long long delta = std::llabs(static_cast<long long>(starts[t]) - offsets[t]);
      // One start beyond the tolerance rules the disc out; otherwise the differences add up to its
      // distance. Starts 150 and 15000 against 160 and 14980 give 10 + 20 = 30.
      close = delta <= fuzz_;
      distance += delta;
    }
    if (close) scored.emplace_back(distance, it->id);
  }
  // Pairs compare by distance, then by disc id.
  std::stable_sort(scored.begin(), scored.end());
  for (size_t i = 0; i < scored.size() && out.size() < limit; ++i) {
    int code = VDB_OK;
    ICdEntry* entry = discs_->GetEntry(scored[i].second, &code);
    // An unreadable disc is skipped without using up the limit, so the next closest takes its
    // place.
    if (entry == nullptr) continue;
    DiscData d = FromEntry(*entry);
    delete entry;
    out.push_back(MatchOf(d));
  }
  return out;
}

bool CddbCatalog::Read(const std::string& category, uint32_t discId, DiscData* disc) {
  std::vector<DiscData> found = FindByHash(discs_, discId, false);
  // A disc with the category's own code comes before one served there for want of a category.
  const DiscData* best = nullptr;
  for (const DiscData& d : found) {
    if (!CodeServedAs(d.code, category)) continue;
    if (best == nullptr || (best->code != d.code && d.code < static_cast<int>(Categories().size()))) best = &d;
  }
  if (best == nullptr) return false;
  int code = VDB_OK;
  // The candidates were read without tracks, so the chosen one is read again in full. best points
  // into found, which must stay unchanged until here.
  ICdEntry* entry = discs_->GetEntry(best->id, &code);
  if (entry == nullptr) Require(code == VDB_OK ? VDB_ERR_INTERNAL : code, "reading disc " + std::to_string(best->id));
  *disc = FromEntry(*entry);
  delete entry;
  return true;
}

}  // namespace vexodb_cli

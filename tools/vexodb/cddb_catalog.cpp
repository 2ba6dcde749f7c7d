#include "cddb_catalog.h"

#include <algorithm>
#include <cstdlib>

#include "catalog.h"
#include "session.h"

namespace vexodb_cli {
namespace {

// How many candidates of one track count and length range an inexact query examines at most:
// each costs a disc read, and a query must not stall every other client.
const size_t kMaxCandidates = 2000;

CddbMatch MatchOf(const DiscData& d) {
  CddbMatch m;
  m.category = CddbCategoryOf(d.code);
  m.discId = d.hashKey;
  m.dtitle = d.artist + u" / " + d.title;
  return m;
}

bool CodeServedAs(int code, const std::string& category) { return CddbCategoryOf(code) == category; }

}  // namespace

const std::vector<std::string>& CddbCategories() { return Categories(); }

std::string CddbCategoryOf(int code) {
  const auto& names = Categories();
  if (code >= 0 && code < static_cast<int>(names.size())) return names[static_cast<size_t>(code)];
  return "misc";
}

CddbCatalog::CddbCatalog(ICdTable* discs, int fuzzFrames) : discs_(discs), fuzz_(fuzzFrames) {}

void CddbCatalog::Load() {
  toc_.clear();
  perCategory_.assign(Categories().size() + 1, 0);
  Require(discs_->SetSortMode(kByHash), "setting hash order");
  const int n = discs_->GetCount();
  toc_.reserve(static_cast<size_t>(n));
  for (int o = 0; o < n; ++o) {
    DiscData d = DiscAt(discs_, o, false);
    const int tracks = d.shortValue;
    if (tracks > 0 && tracks <= 99 && d.value2 >= 0) {
      toc_.push_back({static_cast<uint32_t>(d.value2), d.id, static_cast<unsigned char>(tracks)});
    }
    const size_t slot = d.code >= 0 && d.code < static_cast<int>(Categories().size()) ? static_cast<size_t>(d.code)
                                                                                       : Categories().size();
    ++perCategory_[slot];
  }
  std::sort(toc_.begin(), toc_.end(), [](const TocEntry& a, const TocEntry& b) {
    if (a.tracks != b.tracks) return a.tracks < b.tracks;
    if (a.seconds != b.seconds) return a.seconds < b.seconds;
    return a.id < b.id;
  });
}

std::vector<CddbMatch> CddbCatalog::Exact(uint32_t discId) {
  std::vector<DiscData> found = FindByHash(discs_, discId, false);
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
  const long long slack = fuzz_ / 75 + 1;
  const uint32_t lo = static_cast<uint32_t>(std::max(0LL, seconds - slack));
  const uint32_t hi = static_cast<uint32_t>(std::max(0LL, seconds + slack));
  auto first = std::lower_bound(toc_.begin(), toc_.end(), std::make_pair(tracks, lo),
                                [](const TocEntry& e, const std::pair<unsigned char, uint32_t>& k) {
                                  return e.tracks < k.first || (e.tracks == k.first && e.seconds < k.second);
                                });
  std::vector<std::pair<long long, DiscData>> scored;
  size_t examined = 0;
  for (auto it = first; it != toc_.end() && it->tracks == tracks && it->seconds <= hi && examined < kMaxCandidates;
       ++it, ++examined) {
    int code = VDB_OK;
    ICdEntry* entry = discs_->GetEntry(it->id, &code);
    if (entry == nullptr) continue;
    DiscData d = FromEntry(*entry);
    delete entry;
    if ((d.flags & ENTRY_FLAG_DELETED) || d.tracks.size() != offsets.size()) continue;
    long long distance = 0;
    bool close = true;
    for (size_t t = 0; t < offsets.size() && close; ++t) {
      const long long delta = std::llabs(static_cast<long long>(d.tracks[t].value1) - offsets[t]);
      close = delta <= fuzz_;
      distance += delta;
    }
    if (!close) continue;
    d.tracks.clear();
    scored.emplace_back(distance, d);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const std::pair<long long, DiscData>& a, const std::pair<long long, DiscData>& b) {
                     return a.first < b.first;
                   });
  for (size_t i = 0; i < scored.size() && i < limit; ++i) out.push_back(MatchOf(scored[i].second));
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
  ICdEntry* entry = discs_->GetEntry(best->id, &code);
  if (entry == nullptr) Require(code == VDB_OK ? VDB_ERR_INTERNAL : code, "reading disc " + std::to_string(best->id));
  *disc = FromEntry(*entry);
  delete entry;
  return true;
}

}  // namespace vexodb_cli

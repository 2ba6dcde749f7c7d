// CddbCatalog: the lookups a CDDB service needs, over an open database. Exact matches come from
// the hash index (the disc id is the hash key); inexact ones from a table of every disc's
// track count, length and track starts, kept in memory (about 4 bytes a track) sorted by
// count and length, so that an inexact query reads only the discs it finds. The catalog is
// not thread-safe: one thread owns it and the database behind it.
#ifndef VEXODB_TOOL_CDDB_CATALOG_H
#define VEXODB_TOOL_CDDB_CATALOG_H

#include <cstdint>
#include <string>
#include <vector>

#include "VexoDb.h"
#include "disc_model.h"

namespace vexodb_cli {

// The category names of the service, the disc codes 0 to 10 in order.
const std::vector<std::string>& CddbCategories();
// The category a disc is served under ("misc" for a disc without one).
std::string CddbCategoryOf(int code);

struct CddbMatch {
  std::string category;
  uint32_t discId = 0;
  std::u16string dtitle;  // "Artist / Title"
};

class CddbCatalog {
 public:
  // fuzzFrames: how far each track start of an inexact match may lie from the query's; the
  // disc length may differ by as many seconds plus one.
  CddbCatalog(ICdTable* discs, ITrackTable* tracks, int fuzzFrames);

  // Reads every live disc's track count and length, then the track starts in one pass over
  // the track file of trackFileBytes bytes (once, at start). A disc whose starts could not
  // all be read has them read from the database when a query needs them.
  void Load(long long trackFileBytes);

  // Discs whose id is discId, in category order.
  std::vector<CddbMatch> Exact(uint32_t discId);
  // Discs with as many tracks whose starts and length lie within the tolerance, closest first,
  // at most limit of them.
  std::vector<CddbMatch> Inexact(const std::vector<int>& offsets, int seconds, size_t limit);
  // The disc of a category with that id; false when there is none.
  bool Read(const std::string& category, uint32_t discId, DiscData* disc);

  long long total() const { return static_cast<long long>(toc_.size()); }
  // Live discs of each category code 0..10, and those without one in the last slot.
  const std::vector<long long>& perCategory() const { return perCategory_; }

 private:
  struct TocEntry {
    uint32_t seconds;
    int id;
    unsigned char tracks;
    bool complete;      // every start of the disc is in starts_
    size_t firstStart;  // index of its first track's start in starts_
  };

  // The disc's track starts: from starts_, or read from the database. False when unreadable.
  bool StartsOf(const TocEntry& e, std::vector<int>* starts);

  ICdTable* discs_;
  ITrackTable* tracks_;
  int fuzz_;
  std::vector<TocEntry> toc_;  // sorted by tracks, then seconds
  std::vector<int> starts_;
  std::vector<long long> perCategory_;
};

}  // namespace vexodb_cli

#endif

// CddbCatalog: the lookups a CDDB service needs, over an open database. Exact matches come from
// the hash index (the disc id is the hash key); inexact ones from a table of every disc's
// track count and length, kept in memory sorted by both, whose candidates are then compared
// track start by track start. The catalog is not thread-safe: one thread owns it and the
// database behind it.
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
  CddbCatalog(ICdTable* discs, int fuzzFrames);

  // Reads every live disc's track count and length (once, at start).
  void Load();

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
  };

  ICdTable* discs_;
  int fuzz_;
  std::vector<TocEntry> toc_;  // sorted by tracks, then seconds
  std::vector<long long> perCategory_;
};

}  // namespace vexodb_cli

#endif

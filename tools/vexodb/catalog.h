// Catalog: the read side of the tool, built only on the library's lookups. It turns an id,
// a key, a hash key or an initial into discs, and walks the data files record by record.
#ifndef VEXODB_TOOL_CATALOG_H
#define VEXODB_TOOL_CATALOG_H

#include <functional>
#include <utility>
#include <vector>

#include "VexoDb.h"
#include "disc_model.h"

namespace vexodb_cli {

enum SortMode { kByArtist = 0, kByTitle = 1, kByHash = 2 };

// The disc at an ordinal of the table's current sort mode; throws CommandError on failure.
DiscData DiscAt(ICdTable* table, int ordinal, bool withTracks);

// A live disc by id. False when no live disc starts there. *hashOrdinal gets its ordinal in
// hash order (the table is left in hash order).
bool LocateDisc(ICdTable* table, int id, DiscData* disc, int* hashOrdinal);

// Every disc whose artist (kByArtist) or title (kByTitle) is exactly key, in index order.
std::vector<DiscData> FindByKey(ICdTable* table, SortMode mode, const std::u16string& key, bool withTracks);

// Every disc with this hash key.
std::vector<DiscData> FindByHash(ICdTable* table, uint32_t hashKey, bool withTracks);

// Ordinal ranges [begin, end) under mode whose keys begin with the unit initial: its narrow
// bucket, and the keys of the wide bucket that begin with it (keys holding a unit of 256 or
// more anywhere are filed there).
std::vector<std::pair<int, int>> InitialRanges(ICdTable* table, SortMode mode, char16_t initial);

// Visits every record of a data file in file order, deleted ones included: records lie one
// after the other, so the next record begins where this one's length ends. Returns false when
// a record could not be read (its id in *stopId).
bool WalkDiscRecords(ICdTable* table, long long fileSize, const std::function<void(const DiscData&)>& visit, int* stopId);
bool WalkTrackRecords(ITrackTable* table, long long fileSize, const std::function<void(const TrackData&)>& visit,
                      int* stopId);

}  // namespace vexodb_cli

#endif

/*
 * Turns ids, keys, hash keys and initials into discs by setting the table's sort mode, asking the
 * index for a first ordinal and reading on from there. The sort mode belongs to the shared table,
 * so a lookup leaves it changed and ordinals from an earlier mode no longer hold. Entries the
 * table returns are owned here: they are copied into plain data and deleted at once. The record
 * walks need no sort order, as they step through a data file by id.
 */
#include "catalog.h"

#include "keys.h"
#include "session.h"

namespace vexodb_cli {
namespace {

// Ids are byte offsets in the data file, so the first record's id equals the size of the header
// before it.
const int kDiscHeaderSize = 2062;
const int kTrackHeaderSize = 2064;

const std::u16string& KeyOf(const DiscData& d, SortMode mode) { return mode == kByArtist ? d.artist : d.title; }

// First ordinal in [lo, hi) whose key's first unit is not below unit (keys there are in
// prefix order, so first units never decrease).
int LowerBoundByInitial(ICdTable* table, SortMode mode, int lo, int hi, char16_t unit) {
  // Halves the range with one disc read a step, without tracks. The table must already be in this
  // mode, and an empty key counts as unit 0, ahead of the others.
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    const std::u16string key = KeyOf(DiscAt(table, mid, false), mode);
    char16_t first = key.empty() ? 0 : key[0];
    if (first < unit) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

}  // namespace

DiscData DiscAt(ICdTable* table, int ordinal, bool withTracks) {
  int code = VDB_OK;
  ICdEntry* entry = table->GetEntryAt(ordinal, &code, withTracks ? 1 : 0);
  // A null entry must not pass as success, so a code still at VDB_OK is replaced by an internal
  // error.
  if (entry == nullptr) Require(code == VDB_OK ? VDB_ERR_INTERNAL : code, "reading disc " + std::to_string(ordinal) + " of the sort order");
  DiscData d = FromEntry(*entry);
  delete entry;
  return d;
}

bool LocateDisc(ICdTable* table, int id, DiscData* disc, int* hashOrdinal) {
  if (id <= 0) return false;
  int code = VDB_OK;
  ICdEntry* entry = table->GetEntry(id, &code);
  if (entry == nullptr) return false;
  DiscData d = FromEntry(*entry);
  delete entry;
  if (d.flags & ENTRY_FLAG_DELETED) return false;
  // An id in the middle of a record could look like one; only an indexed disc is a disc.
  Require(table->SetSortMode(kByHash), "setting hash order");
  int count = 0;
  int first = table->FindHashKey(d.hashKey, &count);
  if (first < 0) return false;
  for (int o = first; o < first + count; ++o) {
    // Discs may share a hash key, so the run is searched for the one with this id.
    if (DiscAt(table, o, false).id == id) {
      *disc = d;
      if (hashOrdinal != nullptr) *hashOrdinal = o;
      return true;
    }
  }
  return false;
}

std::vector<DiscData> FindByKey(ICdTable* table, SortMode mode, const std::u16string& key, bool withTracks) {
  std::vector<DiscData> found;
  Require(table->SetSortMode(mode), "setting the sort order");
  std::vector<unsigned short> units = ToUnits(key);
  int first = table->FindKey(units.data());
  if (first < 0) return found;
  // Equal keys share their prefix, but inside a run of one prefix the index keeps entries
  // in id order (sorted inserts) or label order (after sorting): walk the whole run.
  const int bucket = KeyBucket(key);
  const KeyPrefix prefix = PrefixOfKey(key, bucket == kWideBucket);
  const int total = table->GetCount();
  for (int o = first; o < total; ++o) {
    DiscData d = DiscAt(table, o, withTracks);
    const std::u16string& k = KeyOf(d, mode);
    // The run ends at the first key of another bucket or prefix. A key that shares the prefix but
    // differs later is passed over, since a match may still follow it.
    if (KeyBucket(k) != bucket || !SamePrefix(PrefixOfKey(k, bucket == kWideBucket), prefix)) break;
    if (k == key) found.push_back(d);
  }
  return found;
}

std::vector<DiscData> FindByHash(ICdTable* table, uint32_t hashKey, bool withTracks) {
  std::vector<DiscData> found;
  Require(table->SetSortMode(kByHash), "setting hash order");
  int count = 0;
  int first = table->FindHashKey(hashKey, &count);
  if (first < 0) return found;
  for (int o = first; o < first + count; ++o) found.push_back(DiscAt(table, o, withTracks));
  return found;
}

std::vector<std::pair<int, int>> InitialRanges(ICdTable* table, SortMode mode, char16_t initial) {
  std::vector<std::pair<int, int>> ranges;
  Require(table->SetSortMode(mode), "setting the sort order");
  int count = 0;
  if (initial < 256) {
    // Initials of 256 and up have no narrow bucket, so this lookup is left out for them. A
    // negative start is an error here, while in the wide bucket below it counts as no keys.
    int start = table->GetInitialRange(initial, &count);
    if (start < 0) Require(VDB_ERR_INTERNAL, "finding the initial's range");
    if (count > 0) ranges.emplace_back(start, start + count);
  }
  int wideCount = 0;
  int wideStart = table->GetInitialRange(static_cast<unsigned short>(kWideBucket), &wideCount);
  if (wideStart >= 0 && wideCount > 0) {
    int lo = LowerBoundByInitial(table, mode, wideStart, wideStart + wideCount, initial);
    // The range ends where the next unit begins: for initial 0x41 the searches are for 0x41 and
    // 0x42. For 0xFFFF the sum would wrap to 0 and give an empty range, so the bucket's end is
    // taken instead.
    int hi = initial == 0xFFFF ? wideStart + wideCount
                               : LowerBoundByInitial(table, mode, lo, wideStart + wideCount, static_cast<char16_t>(initial + 1));
    if (hi > lo) ranges.emplace_back(lo, hi);
  }
  return ranges;
}

namespace {

// Entries that tables return, read into the tool's data (Data is DiscData or TrackData).
template <class Data, class Table>
bool WalkRecords(Table* table, long long id, long long fileSize, const std::function<void(const Data&)>& visit,
                 int* stopId) {
  while (id < fileSize) {
    int code = VDB_OK;
    auto* entry = table->GetEntry(static_cast<int>(id), &code);
    if (entry == nullptr) {
      *stopId = static_cast<int>(id);
      return false;
    }
    Data data = FromEntry(*entry);
    delete entry;
    visit(data);
    // The step comes from the record just read: one of 100 bytes at id 2062 puts the next at 2162.
    // An unreadable record therefore ends the walk, as its length is unknown.
    id += RecordSize(data);
  }
  return true;
}

}  // namespace

bool WalkDiscRecords(ICdTable* table, long long fileSize, const std::function<void(const DiscData&)>& visit, int* stopId) {
  return WalkRecords<DiscData>(table, kDiscHeaderSize, fileSize, visit, stopId);
}

bool WalkTrackRecords(ITrackTable* table, long long fileSize, const std::function<void(const TrackData&)>& visit,
                      int* stopId) {
  return WalkRecords<TrackData>(table, kTrackHeaderSize, fileSize, visit, stopId);
}

}  // namespace vexodb_cli

// The passes over every index of a table: saving and sorting them all under a progress.
#include "tables/table_base.h"

#include "foundation/errors.h"

namespace vdb {

template <class Interface>
int CTableBase<Interface>::SaveAll(IProgress* progress) {
  if (progress == nullptr) return VDB_ERR_ARGUMENT;
  if (!IsOpen()) return VDB_ERR_NOT_OPEN;
  CProgressReporter reporter(progress);
  COrdinalStarts::Hold hold(&ordinalStarts_);
  return CatchToCode([&]() -> int {
    reporter.ReportMillionths(0);
    const double n = titleIndexes_.GetCount() + artistIndexes_.GetCount() + hashIndexes_.GetCount() + 2;
    double k = 0;
    // An index never built has nothing to write; its step is still reported.
    auto step = [&](auto* index) {
      if (index != nullptr) Check(CloseIndex(index));
      reporter.Report(++k, n);
    };
    for (int b = 0; b < artistIndexes_.GetCount(); ++b) step(artistIndexes_.Built(b));
    for (int b = 0; b < titleIndexes_.GetCount(); ++b) step(titleIndexes_.Built(b));
    step(titleWideIndex_);
    step(artistWideIndex_);
    for (int b = 0; b < hashIndexes_.GetCount(); ++b) step(hashIndexes_.Built(b));
    return VDB_OK;
  });
}

namespace {

// Loads the indexes (their Sort would) and plans the whole-key order of all their runs in few
// passes over the records. When an index cannot be loaded nothing is planned: each Sort fetches
// its own keys, and the one of that index meets the failure itself.
template <class Index, class Order>
void PlanRunOrder(Index* const* indexes, int count, CDiskFile* dataFile, Order* order) {
  order->Clear();
  for (int i = 0; i < count; ++i) {
    if (indexes[i] == nullptr || indexes[i]->Open() != VDB_OK) return;
    indexes[i]->Detach();
  }
  order->SetPrefetch([](void* file, unsigned int id) { static_cast<CDiskFile*>(file)->Prefetch(id); }, dataFile);
  order->Build(indexes, count);
}

}  // namespace

template <class Interface>
int CTableBase<Interface>::SortAll(IProgress* progress) {
  if (progress == nullptr) return VDB_ERR_ARGUMENT;
  if (!IsOpen()) return VDB_ERR_NOT_OPEN;
  CProgressReporter reporter(progress);
  COrdinalStarts::Hold hold(&ordinalStarts_);
  return CatchToCode([&]() -> int {
    double t = 0;
    for (int i = 0; i < IndexObjectCount(); ++i) t += CountAt(i);
    if (t == 0) return VDB_OK;
    // Sorting rewrites index files: until Close, the header must not vouch for them.
    MarkChanged();
    reporter.ReportMillionths(0);
    Require(artistIndexes_.GetCount() == titleIndexes_.GetCount(), VDB_ERR_INTERNAL);
    auto sortOne = [&](auto* index, const auto* plan) {
      Require(index != nullptr, VDB_ERR_INTERNAL);
      Check(index->Open());
      int sorted = index->Sort(plan);
      int closed = CloseIndex(index);
      Check(sorted != 0 ? sorted : closed);
    };
    double s = 0;
    const int buckets = artistIndexes_.GetCount();
    CRunOrder<char> artistOrder;
    CRunOrder<char> titleOrder;
    PlanRunOrder(artistIndexes_.All(), buckets, dataFile_, &artistOrder);
    PlanRunOrder(titleIndexes_.All(), buckets, dataFile_, &titleOrder);
    for (int i = 0; i < buckets; ++i) {
      CTextIndex* artist = artistIndexes_.Get(i);
      CTextIndex* title = titleIndexes_.Get(i);
      Require(artist != nullptr && title != nullptr, VDB_ERR_INTERNAL);
      int artistCount = artist->GetCount();
      sortOne(artist, artistOrder.SliceOf(i));
      reporter.Report(s + artistCount, t);
      int titleCount = title->GetCount();
      sortOne(title, titleOrder.SliceOf(i));
      s += artistCount + titleCount;
      reporter.Report(s, t);
    }
    artistOrder.Clear();
    titleOrder.Clear();
    Require(artistWideIndex_ != nullptr && titleWideIndex_ != nullptr, VDB_ERR_INTERNAL);
    CRunOrder<unsigned short> wideOrder;
    PlanRunOrder(&artistWideIndex_, 1, dataFile_, &wideOrder);
    s += artistWideIndex_->GetCount();
    sortOne(artistWideIndex_, wideOrder.SliceOf(0));
    reporter.Report(s, t);
    PlanRunOrder(&titleWideIndex_, 1, dataFile_, &wideOrder);
    s += titleWideIndex_->GetCount();
    sortOne(titleWideIndex_, wideOrder.SliceOf(0));
    reporter.Report(s, t);
    for (int b = 0; b < hashIndexes_.GetCount(); ++b) {
      CHashIndex* index = hashIndexes_.Get(b);
      Require(index != nullptr, VDB_ERR_INTERNAL);
      s += index->GetCount();
      if (!index->IsOpen()) Check(index->Open());
      int sorted = index->Sort();
      int closed = CloseIndex(index);
      Check(sorted != 0 ? sorted : closed);
      reporter.Report(s, t);
    }
    return VDB_OK;
  });
}

#define VEXODB_TABLE_BULK_MEMBERS(I) \
  template int CTableBase<I>::SaveAll(IProgress* progress); \
  template int CTableBase<I>::SortAll(IProgress* progress);

VEXODB_TABLE_BULK_MEMBERS(ICdTable)
VEXODB_TABLE_BULK_MEMBERS(ITrackTable)

}  // namespace vdb

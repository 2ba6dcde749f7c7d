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
    for (int b = 0; b < artistIndexes_.GetCount(); ++b) step(artistIndexes_.BuiltToClose(b));
    for (int b = 0; b < titleIndexes_.GetCount(); ++b) step(titleIndexes_.BuiltToClose(b));
    step(titleWideIndex_);
    step(artistWideIndex_);
    for (int b = 0; b < hashIndexes_.GetCount(); ++b) step(hashIndexes_.BuiltToClose(b));
    return VDB_OK;
  });
}

namespace {

// Plans the whole-key order of all the runs of loaded indexes in few passes over the records; a
// null index is left out of the plan.
template <class Index, class Order>
void BuildPlan(Index* const* indexes, int count, CDiskFile* dataFile, Order* order) {
  order->SetPrefetch([](void* file, unsigned int id) { static_cast<CDiskFile*>(file)->Prefetch(id); }, dataFile);
  order->Build(indexes, count);
}

// Loads an index for the plan as its Sort would, and leaves it detached: false when it cannot be
// loaded.
template <class Index>
bool LoadForPlan(Index* index) {
  if (index == nullptr || index->Open() != VDB_OK) return false;
  index->Detach();
  return true;
}

// Loads the indexes and plans their runs' order. When an index cannot be loaded nothing is
// planned: each Sort fetches its own keys, and the one of that index meets the failure itself.
template <class Index, class Order>
void PlanRunOrder(Index* const* indexes, int count, CDiskFile* dataFile, Order* order) {
  order->Clear();
  for (int i = 0; i < count; ++i) {
    if (!LoadForPlan(indexes[i])) return;
  }
  BuildPlan(indexes, count, dataFile, order);
}

// The same for the kBuckets buckets of a set, in bucket order, except that a bucket that holds
// nothing (CIndexSet::PassEmpty) is marked in passed and gets no object: its sort would change
// nothing. Takes no memory, so that it cannot fail where the plan would not.
template <class Index, class Order>
void PlanSetRunOrder(CIndexSet<Index>* set, CDiskFile* dataFile, bool (&passed)[kBuckets], Order* order) {
  order->Clear();
  Require(set->GetCount() == kBuckets, VDB_ERR_INTERNAL);
  Index* indexes[kBuckets] = {};
  for (int i = 0; i < kBuckets; ++i) passed[i] = false;
  for (int i = 0; i < kBuckets; ++i) {
    if (set->PassEmpty(i)) {
      passed[i] = true;
      continue;
    }
    indexes[i] = set->Get(i);
    if (!LoadForPlan(indexes[i])) return;
  }
  BuildPlan(indexes, kBuckets, dataFile, order);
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
    CRunOrder<char> artistOrder;
    CRunOrder<char> titleOrder;
    bool artistPassed[kBuckets];
    bool titlePassed[kBuckets];
    PlanSetRunOrder(&artistIndexes_, dataFile_, artistPassed, &artistOrder);
    PlanSetRunOrder(&titleIndexes_, dataFile_, titlePassed, &titleOrder);
    // Sorts bucket i of a set unless the plan passed it by; answers its count before the sort.
    auto sortBucket = [&](CIndexSet<CTextIndex>* set, const bool* passed, int i, const CRunOrder<char>& order) {
      if (passed[i]) return 0;
      CTextIndex* index = set->Get(i);
      Require(index != nullptr, VDB_ERR_INTERNAL);
      const int count = index->GetCount();
      sortOne(index, order.SliceOf(i));
      return count;
    };
    for (int i = 0; i < kBuckets; ++i) {
      int artistCount = sortBucket(&artistIndexes_, artistPassed, i, artistOrder);
      reporter.Report(s + artistCount, t);
      int titleCount = sortBucket(&titleIndexes_, titlePassed, i, titleOrder);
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
      if (hashIndexes_.PassEmpty(b)) {
        reporter.Report(s, t);
        continue;
      }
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

// Sorting a text index: the entries by prefix and recordId, then each run of equal prefixes by
// whole key, with the whole keys fetched from the owner table in the order of its records.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "VdbErr.h"
#include "index/entry_sort.h"
#include "index/text_index.h"
#include "index/text_key_order.h"

namespace vdb {

namespace {

// Whether ids (count of them) are the record ids of the run, whose ids ascend, each named once:
// each id is looked for in the run by a binary search and marked where found. A run that
// holds a record id twice (a damaged file may) is compared with the ids sorted instead.
template <class U>
bool NamesEveryRecordOfRun(const TIndexNode<U>* run, int count, const unsigned int* ids, std::vector<unsigned char>* found,
                           std::vector<unsigned int>* sorted) {
  bool distinct = true;
  for (int k = 1; k < count && distinct; ++k) distinct = run[k - 1].recordId != run[k].recordId;
  if (!distinct) {
    sorted->assign(ids, ids + count);
    std::sort(sorted->begin(), sorted->end());
    for (int k = 0; k < count; ++k) {
      if ((*sorted)[static_cast<size_t>(k)] != run[k].recordId) return false;
    }
    return true;
  }
  found->assign(static_cast<size_t>(count), 0);
  for (int k = 0; k < count; ++k) {
    const unsigned int id = ids[k];
    // The last of the run's ids not above id, by halving without a branch to mispredict.
    const TIndexNode<U>* at = run;
    for (int left = count; left > 1;) {
      const int half = left / 2;
      at = at[half].recordId <= id ? at + half : at;
      left -= half;
    }
    const size_t place = static_cast<size_t>(at - run);
    if (at->recordId != id || (*found)[place] != 0) return false;
    (*found)[place] = 1;
  }
  return true;
}

}  // namespace

template <class U>
int CTextIndexT<U>::FetchInRecordOrder(unsigned int* ids, size_t count, CKeyStore<U>* keys) const {
  if (!keys->Reserve(count)) return VDB_ERR_MEMORY;
  std::sort(ids, ids + count);
  String label;
  for (size_t k = 0; k < count; ++k) {
    if (k > 0 && ids[k] == ids[k - 1]) continue;
    if (!FetchLabel(ids[k], 0, &label)) return VDB_ERR_READ;
    // The buffer holds the label and its terminator (a unit behind an early zero would not
    // count: keys are compared up to their first zero), so it need not be measured.
    size_t units = label.GetSize() > 0 ? static_cast<size_t>(label.GetSize()) - 1 : 0;
    if (!keys->Put(ids[k], keyKind_, label.GetString(), units)) return VDB_ERR_MEMORY;
  }
  return VDB_OK;
}

// The planned order fits when it names, run by run, exactly the records of every run.
template <class U>
bool CTextIndexT<U>::ApplyRunOrder(Node* items, int count, const RunOrderSlice& plan) {
  for (int i = 0; i < count; ++i) {
    if (!textkey::IsCanonical(items[i])) return false;
  }
  std::vector<unsigned char> found;
  std::vector<unsigned int> sorted;
  for (int pass = 0; pass < 2; ++pass) {
    int used = 0;
    for (int i = 0; i < count;) {
      int end = CanonicalRunEnd(items, count, i);  // every item is canonical (above)
      int size = end - i;
      if (size > 1) {
        if (size > plan.count - used) return false;
        const unsigned int* ids = plan.ids + used;
        if (pass == 0) {
          // The run is in record id order, and the planned ids must be its ids in another.
          if (!NamesEveryRecordOfRun(items + i, size, ids, &found, &sorted)) return false;
        } else {
          for (int k = 0; k < size; ++k) items[i + k].recordId = ids[k];  // one prefix, alike in every entry
        }
        used += size;
      }
      i = end;
    }
    if (used != plan.count) return false;
  }
  return true;
}

template <class U>
bool CTextIndexT<U>::SameAsEntries(const Node* items, int count) const {
  if (count != entries_.GetCount()) return false;
  int k = 0;
  entries_.VisitFrom(0, [&](const Node& node) {
    const Node& item = items[k];
    for (int u = 0; u < textkey::kPrefixUnits; ++u) {
      if (node.prefix[u] != item.prefix[u]) return false;
    }
    if (node.recordId != item.recordId) return false;
    return ++k < count;
  });
  return k == count;
}

template <class U>
int CTextIndexT<U>::Sort(const RunOrderSlice* plan) {
  if (!open_) return VDB_ERR_NOT_OPEN;
  int count = entries_.GetCount();
  // Sorted in one contiguous copy of the list, which is written back only on success.
  Node* items = count > 0 ? new (std::nothrow) Node[static_cast<size_t>(count)] : nullptr;
  int result = VDB_ERR_MEMORY;
  if (count == 0) {
    result = VDB_OK;  // nothing to order, and no plan to follow
  } else if (items != nullptr) {
    entries_.CopyOut(items);
    SortNodesByPrefixAndId(items, count);
    bool planned = false;
    if (plan != nullptr) {
      try {
        planned = ApplyRunOrder(items, count, *plan);
      } catch (...) {
        planned = false;  // no memory to check the plan: the runs are sorted here
      }
    }
    result = planned ? VDB_OK : SortRunsByWholeKey(items, count);
  }
  // Entries the sort left where they were, in a file that holds them as they are, need no
  // writing: Close would write the file's own bytes again.
  const bool unchanged = result == VDB_OK && !dirty_ && fileMatches_ && SameAsEntries(items, count);
  // The sorted entries are packed anew, which may find no memory: the list then stays as it was.
  if (result == VDB_OK && !unchanged && !entries_.CopyIn(items)) result = VDB_ERR_MEMORY;
  if (result == VDB_OK) {
    if (!unchanged) DropKeyHashes();
    ordered_ = true;
    for (int k = 1; k < count && ordered_; ++k) ordered_ = textkey::CompareByPrefixAndId(items[k - 1], items[k]) <= 0;
    prefixOrdered_ = true;
    for (int k = 1; k < count && prefixOrdered_; ++k) prefixOrdered_ = textkey::ComparePrefixes(items[k - 1], items[k]) <= 0;
    if (!unchanged) dirty_ = 1;
  }
  delete[] items;
  return result;
}

// Each run of equal prefixes, in prefix and recordId order so far, is sorted by whole key;
// entries with equal whole keys stay in recordId order. The keys are fetched for a batch of
// runs at a time in recordId order, which is the order of the records in the owner's data
// file, so that the owner reads forward instead of jumping back at every run; each batch's
// keys are freed once its runs are sorted. The runs are found once, in one pass over the
// entries. (A table sorting all its indexes plans their runs' order ahead instead.)
template <class U>
int CTextIndexT<U>::SortRunsByWholeKey(Node* items, int count) {
  if (count < 2) return VDB_OK;
  std::unique_ptr<Run[]> runs(new (std::nothrow) Run[static_cast<size_t>(count / 2 + 1)]);
  if (runs == nullptr) return VDB_ERR_MEMORY;
  int runCount = 0;
  int longest = 0;
  for (int i = 0; i < count;) {
    int end = RunEnd(items, count, i);
    if (end - i > 1) {
      runs[runCount++] = Run{i, end};
      if (end - i > longest) longest = end - i;
    }
    i = end;
  }
  if (runCount == 0) return VDB_OK;
  int room = longest > kKeyBatch ? longest : (count < kKeyBatch ? count : kKeyBatch);
  std::unique_ptr<unsigned int[]> ids(new (std::nothrow) unsigned int[static_cast<size_t>(room)]);
  std::unique_ptr<KeyedNode[]> keyed(new (std::nothrow) KeyedNode[static_cast<size_t>(room)]);
  if (ids == nullptr || keyed == nullptr) return VDB_ERR_MEMORY;
  CKeyStore<U> fetched;
  for (int r = 0; r < runCount;) {
    // A batch: whole runs, as many as fit.
    int last = r;
    int nodes = 0;
    while (last < runCount && (nodes == 0 || nodes + runs[last].end - runs[last].first <= room)) {
      nodes += runs[last].end - runs[last].first;
      ++last;
    }
    int result = SortBatchOfRuns(items, runs.get() + r, last - r, &fetched, ids.get(), keyed.get());
    if (result != VDB_OK) return result;
    fetched.Clear();
    r = last;
  }
  return VDB_OK;
}

// The runs given: their whole keys fetched into fetched in recordId order, then each run
// sorted. ids and keyed have room for every entry of those runs together.
template <class U>
int CTextIndexT<U>::SortBatchOfRuns(Node* items, const Run* runs, int runCount, CKeyStore<U>* fetched,
                                    unsigned int* ids, KeyedNode* keyed) {
  int total = 0;
  int n = 0;
  for (int r = 0; r < runCount; ++r) {
    for (int k = runs[r].first; k < runs[r].end; ++k) {
      const Node& node = items[k];
      keyed[total++] = KeyedNode{0, nullptr, node};
      ids[n++] = node.recordId;
    }
  }
  int result = FetchInRecordOrder(ids, static_cast<size_t>(n), fetched);
  if (result != VDB_OK) return result;
  for (int k = 0; k < total; ++k) keyed[k].key = fetched->Get(keyed[k].node.recordId, keyKind_);
  KeyedNode* part = keyed;
  for (int r = 0; r < runCount; ++r) {
    Node* run = items + runs[r].first;
    int size = runs[r].end - runs[r].first;
    // Most keys of a run differ soon behind what they all share: compared as packed numbers
    // there, they need not be read again while they are sorted. Equal whole keys are ordered
    // by recordId, the order they arrive in: the sort is stable without the memory a merging
    // sort would ask for at every run.
    int shared = textkey::SharedUnits(part, size);
    for (int k = 0; k < size; ++k) part[k].next = textkey::PackUnitsFrom(part[k].key, shared);
    std::sort(part, part + size, [](const KeyedNode& a, const KeyedNode& b) {
      if (a.next != b.next) return a.next < b.next;
      int order = textkey::CompareKeys(a.key, b.key);
      return order != 0 ? order < 0 : a.node.recordId < b.node.recordId;
    });
    for (int k = 0; k < size; ++k) run[k] = part[k].node;
    part += size;
  }
  return VDB_OK;
}

template <class U>
int CTextIndexT<U>::SortByPrefixAndId() {
  if (!open_) return VDB_ERR_NOT_OPEN;
  int count = entries_.GetCount();
  if (count < 2) return VDB_OK;
  Node* items = new (std::nothrow) Node[static_cast<size_t>(count)];
  if (items == nullptr) return VDB_ERR_MEMORY;
  entries_.CopyOut(items);
  SortNodesByPrefixAndId(items, count);
  bool packed = entries_.CopyIn(items);
  delete[] items;
  if (!packed) return VDB_ERR_MEMORY;
  DropKeyHashes();
  ordered_ = true;
  prefixOrdered_ = true;
  dirty_ = 1;
  return VDB_OK;
}

#define VEXODB_TEXT_INDEX_SORT_MEMBERS(U)                                                        \
  template int CTextIndexT<U>::Sort(const RunOrderSlice*);                                        \
  template int CTextIndexT<U>::SortByPrefixAndId();

VEXODB_TEXT_INDEX_SORT_MEMBERS(char)
VEXODB_TEXT_INDEX_SORT_MEMBERS(unsigned short)

}  // namespace vdb

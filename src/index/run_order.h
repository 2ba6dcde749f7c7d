// CRunOrder: the whole-key order of every run of equal prefixes in a set of text indexes of one
// table and one key kind, found before the indexes are sorted. Sorting an index alone fetches
// the whole keys of its runs from records spread over the whole data file; a table sorting
// hundreds of indexes would read that file once per batch of them. The plan instead asks for
// the labels of all runs together, in record order, a few units of each at a time: each pass
// orders the entries on the next units of their keys behind what they share, and only entries
// still tied go on to the next pass. It keeps a record id per entry and, during a pass, 44
// bytes per entry of the batch of ties being read (kPassEntries, or one longer run);
// no whole key is held.
//
// The plan never fails in a way anyone sees: where memory runs out or a label cannot be had
// (or does not begin with its entry's prefix), it knows nothing, and each index sorts itself
// and meets the failure on its own.
#ifndef VEXODB_INDEX_RUN_ORDER_H
#define VEXODB_INDEX_RUN_ORDER_H

#include <cstddef>
#include <vector>

#include "index/text_index.h"

namespace vdb {

template <class U>
class CRunOrder {
 public:
  typedef CTextIndexT<U> Index;
  typedef typename Index::RunOrderSlice Slice;

  // A pass reads the labels of the ties this many entries at a time (or one longer run).
  static const size_t kPassEntries = size_t{1} << 18;

  // Told of the records a pass reads a little ahead of reading them, so that their bytes can be
  // on their way meanwhile.
  typedef void (*Prefetch)(void* context, unsigned int recordId);

  explicit CRunOrder(size_t passEntries = kPassEntries)
      : passEntries_(passEntries), prefetch_(nullptr), prefetchContext_(nullptr) {}
  CRunOrder(const CRunOrder&) = delete;
  CRunOrder& operator=(const CRunOrder&) = delete;

  // indexes: count indexes of one key kind, each loaded (in use or detached). False, and
  // nothing known, when the plan could not be made.
  bool Build(Index* const* indexes, int count);
  // What Sort of the k-th index takes: the record ids of its runs of two or more entries, run
  // after run in prefix order, each run in whole-key order (equal keys by record id). Null
  // when nothing is known of that index.
  const Slice* SliceOf(int k) const;
  void Clear();
  void SetPrefetch(Prefetch prefetch, void* context) {
    prefetch_ = prefetch;
    prefetchContext_ = context;
  }

 private:
  // Entries first to end (exclusive) of ids_ still tie on their first offset key units.
  struct Tie {
    int first;
    int end;
    int offset;
    bool firstPass;
    U prefix[6];  // the run's prefix: every label of the run must begin with its units
  };
  // An entry of a tie during a pass: the key units behind the tie's offset, packed into two
  // numbers (most keys of a tie differ within them: a label is read by few passes). The probes
  // of a pass lie in the order of the ties.
#pragma pack(push, 4)
  struct Probe {
    uint64_t next;
    uint64_t after;
    unsigned int recordId;
  };
#pragma pack(pop)
  // Where a probe lies, and the tie of the batch it belongs to, in the order its record is read.
  struct Fetch {
    unsigned int recordId;
    unsigned int probe;
    unsigned int tie;
  };

  bool Plan(Index* const* indexes, int count);
  bool Pass(const Index* asker, std::vector<Tie>* ties);
  bool PassBatch(const Index* asker, const Tie* ties, size_t tieCount, size_t total, std::vector<Tie>* next);
  static const Probe* SortProbes(Probe* probes, int size, std::vector<Probe>* scratch);

  std::vector<unsigned int> ids_;
  std::vector<Slice> slices_;
  std::vector<bool> known_;
  size_t passEntries_;
  Prefetch prefetch_;
  void* prefetchContext_;
};

}  // namespace vdb

#endif

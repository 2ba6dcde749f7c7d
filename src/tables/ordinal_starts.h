// COrdinalStarts: where the ordinals of each key bucket begin under one sort mode, kept between
// lookups so that an ordinal finds its bucket by a binary search instead of a sum of up to 256
// index counts. The starts are exactly the running sums of the counts the indexes answer; the
// table drops them whenever a count may have changed since they were summed (an add, a delete,
// the first load of an index file, a pass over all indexes, Create, Open, Close, Repair).
//
// While a Hold is alive (a pass over all indexes, whose progress calls may let the host look
// up ordinals between its steps), every lookup sums the counts afresh, as if none were kept.
// In checking mode (tests), every lookup sums the counts afresh and compares them with the
// starts kept: a difference is a stale answer the table would have given.
#ifndef VEXODB_TABLES_ORDINAL_STARTS_H
#define VEXODB_TABLES_ORDINAL_STARTS_H

#include <cstdint>
#include <cstring>

#include "tables/table_layout.h"

namespace vdb {

class COrdinalStarts {
 public:
  // What checking mode saw since it was switched on.
  struct CheckTally {
    long long lookups;  // lookups that found the starts kept for their mode
    long long stale;    // of those, the lookups whose kept starts differed from the counts
  };

  class Hold {
   public:
    explicit Hold(COrdinalStarts* starts) : starts_(starts) {
      ++starts_->holds_;
      starts_->Drop();
    }
    ~Hold() {
      --starts_->holds_;
      starts_->Drop();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    COrdinalStarts* starts_;
  };

  COrdinalStarts() : mode_(kNone), holds_(0), ascending_(true) { starts_[0] = 0; }

  void Drop() { mode_ = kNone; }

  // The bucket that ordinal p (not negative) falls in under mode, and p's place in it; bucket
  // kBuckets (place p less every bucket's count) when p lies past the last bucket. count(b)
  // answers bucket b's count; it is asked only when the starts of mode are not kept.
  template <class Count>
  void Locate(int mode, int p, Count&& count, int* bucket, int* place) {
    if (mode_ != mode || holds_ > 0 || checking_) Refresh(mode, count);
    int b = ascending_ ? FirstEndingPast(p) : FirstEndingPastInOrder(p);
    *bucket = b;
    *place = static_cast<int>(p - starts_[b]);
  }

  // Where the ordinals of bucket b (0 to kBuckets) begin under mode: the counts of the buckets
  // before it, summed. count as for Locate.
  template <class Count>
  int64_t Start(int mode, int b, Count&& count) {
    if (mode_ != mode || holds_ > 0 || checking_) Refresh(mode, count);
    return starts_[b];
  }

  // Checking mode for every table of the process (tests only): on switching, the tally restarts.
  static void SetChecking(bool on) {
    checking_ = on;
    tally_ = CheckTally{0, 0};
  }
  static CheckTally GetCheckTally() { return tally_; }

 private:
  static const int kNone = -1;

  template <class Count>
  void Refresh(int mode, Count& count) {
    const bool check = checking_ && holds_ == 0 && mode_ == mode;
    int64_t kept[kBuckets + 1];
    if (check) std::memcpy(kept, starts_, sizeof kept);
    ascending_ = true;
    int64_t sum = 0;
    for (int b = 0; b < kBuckets; ++b) {
      int n = count(b);
      if (n < 0) ascending_ = false;
      sum += n;
      starts_[b + 1] = sum;
    }
    if (check) {
      ++tally_.lookups;
      if (std::memcmp(kept, starts_, sizeof kept) != 0) ++tally_.stale;
    }
    mode_ = holds_ > 0 ? kNone : mode;
  }

  // The first bucket b whose ordinals end past p (starts_[b + 1] > p), or kBuckets: the sums
  // ascend, so a binary search finds the bucket a walk through the counts would.
  int FirstEndingPast(int64_t p) const {
    int lo = 0, hi = kBuckets;  // the answer lies in [lo, hi]
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (starts_[mid + 1] > p) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }
  // The same by a walk, for counts that do not ascend (a negative count).
  int FirstEndingPastInOrder(int64_t p) const {
    int b = 0;
    while (b < kBuckets && starts_[b + 1] <= p) ++b;
    return b;
  }

  int mode_;         // the sort mode the starts were summed for, or kNone
  int holds_;        // live Holds
  bool ascending_;   // no count was negative
  int64_t starts_[kBuckets + 1];  // starts_[b]: the counts of the buckets before b, summed

  static inline bool checking_ = false;
  static inline CheckTally tally_ = {0, 0};
};

}  // namespace vdb

#endif

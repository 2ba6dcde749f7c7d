// CChunkedArray: an index-addressed sequence of plain values kept in fixed-size chunks, so
// that inserting or removing in the middle moves at most one chunk instead of half the
// sequence. Positions are found through the running start of each chunk (kept so that moving
// the starts behind a change costs a few dozen additions, not one per chunk); the first element of
// every chunk is also kept in one contiguous list, so that a search of an ordered sequence
// (LowerBound) touches one chunk only. A failed allocation leaves the sequence as it was;
// removals never fail.
#ifndef VEXODB_FOUNDATION_CHUNKED_ARRAY_H
#define VEXODB_FOUNDATION_CHUNKED_ARRAY_H

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/dyn_array.h"
#include "foundation/prefetch.h"

namespace vdb {

// The bookkeeping of a sequence kept in chunks, whatever a chunk holds: the chunks in order,
// the position of each one's first element, and a copy of that element. The lists grow
// together or not at all.
template <class Chunk, class T>
class CChunkList {
 public:
  // How many chunks hold the elements: their fill is what the sequence costs beyond its values.
  int GetChunkCount() const { return chunks_.GetCount(); }

 protected:
  CChunkList() : chunks_(16), firsts_(16), starts_(16), startShifts_(16) {}
  ~CChunkList() { FreeChunks(); }
  CChunkList(const CChunkList&) = delete;
  CChunkList& operator=(const CChunkList&) = delete;

  void FreeChunks() {
    for (int c = 0; c < chunks_.GetCount(); ++c) delete *chunks_.GetAt(c);
    chunks_.RemoveAll();
    starts_.RemoveAll();
    firsts_.RemoveAll();
    startShifts_.RemoveAll();
  }

  void DropChunk(int c) {
    FoldStartShifts();  // the chunks behind change their block
    delete *chunks_.GetAt(c);
    chunks_.RemoveAt(c);
    starts_.RemoveAt(c);
    firsts_.RemoveAt(c);
  }

  // first: the chunk's first element (for an empty chunk, the one about to go in).
  bool AddChunk(Chunk* chunk, int position, int start, const T& first) {
    const int blocks = (chunks_.GetCount() >> kStartBlockBits) + 1;
    if (startShifts_.GetCount() < blocks && !startShifts_.Append(0)) return false;
    if (position < chunks_.GetCount()) FoldStartShifts();  // the chunks behind change their block
    if (!chunks_.InsertAt(chunk, position)) return false;
    if (!starts_.InsertAt(start - StartShift(position), position)) {
      chunks_.RemoveAt(position);
      return false;
    }
    if (!firsts_.InsertAt(first, position)) {
      starts_.RemoveAt(position);
      chunks_.RemoveAt(position);
      return false;
    }
    return true;
  }

  // Ask for a chunk's cache lines ahead of a search or a move in it, which would otherwise wait
  // for each line in turn (a chunk lies anywhere in memory). Every line of the chunk, without
  // waiting for its count first to see how much of it is used:
  static void PrefetchWhole(const Chunk* chunk) { PrefetchBytes(chunk, sizeof(Chunk)); }
  // A chunk's first line, where its count lies.
  static void PrefetchHead(const Chunk* chunk) { PrefetchBytes(chunk, 1); }

  // The position of chunk c's first element.
  int Start(int c) const { return *starts_.GetAt(c) + StartShift(c); }
  void SetStart(int c, int start) { *starts_.ElementAt(c) = start - StartShift(c); }
  void MoveStart(int c, int delta) { *starts_.ElementAt(c) += delta; }

  // VisitFrom of either chunk layout over its count elements: get(chunk, i) reads element i.
  template <class Get, class Visit>
  int WalkFrom(int index, int count, Get&& get, Visit&& visit) const {
    if (index < 0 || index >= count) return count;
    int c = ChunkOf(index);
    int at = index - Start(c);
    for (; c < chunks_.GetCount(); ++c, at = 0) {
      const Chunk* chunk = *chunks_.GetAt(c);
      for (; at < chunk->count; ++at) {
        if (!visit(get(chunk, at))) return Start(c) + at;
      }
    }
    return count;
  }

  // After the element at `at` of chunk c left it: the starts behind move, and an emptied chunk
  // goes, or else its first element is noted again (get as for WalkFrom).
  template <class Get>
  void AfterRemoval(int c, int at, Get&& get) {
    ShiftStarts(c + 1, -1);
    const Chunk* chunk = *chunks_.GetAt(c);
    if (chunk->count == 0) {
      DropChunk(c);
    } else if (at == 0) {
      *firsts_.ElementAt(c) = get(chunk, 0);
    }
  }

  // The starts of the chunks from first on move by delta: those of first's block one by one,
  // the blocks behind it by their shift (a large sequence has thousands of chunks).
  void ShiftStarts(int first, int delta) {
    const int count = starts_.GetCount();
    if (first >= count) return;
    int* starts = starts_.GetData();
    const int block = first >> kStartBlockBits;
    const int blockEnd = std::min(count, (block + 1) << kStartBlockBits);
    for (int k = first; k < blockEnd; ++k) starts[k] += delta;
    int* shifts = startShifts_.GetData();
    const int blocks = startShifts_.GetCount();
    for (int b = block + 1; b < blocks; ++b) shifts[b] += delta;
  }

  // The last chunk whose start is at or before index.
  int ChunkOf(int index) const {
    int lo = 0;
    int hi = starts_.GetCount() - 1;
    while (lo < hi) {
      int mid = lo + (hi - lo + 1) / 2;
      if (Start(mid) <= index) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    return lo;
  }

  // The last chunk whose first element is less than value (or the first chunk).
  template <class Less>
  int LastChunkBefore(const T& value, Less&& less) const {
    int lo = 0;
    int hi = firsts_.GetCount() - 1;
    while (lo < hi) {
      int mid = lo + (hi - lo + 1) / 2;
      if (less(*firsts_.GetAt(mid), value)) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    return lo;
  }

  void SwapChunks(CChunkList& other) {
    chunks_.Swap(other.chunks_);
    starts_.Swap(other.starts_);
    firsts_.Swap(other.firsts_);
    startShifts_.Swap(other.startShifts_);
  }

  CDynArray<Chunk*> chunks_;
  CDynArray<T> firsts_;  // the first element of each chunk

 private:
  // The chunks' starts in blocks of 64: chunk c starts at starts_[c] plus its block's shift.
  static const int kStartBlockBits = 6;
  int StartShift(int c) const { return *startShifts_.GetAt(c >> kStartBlockBits); }
  // Every start as the number alone, the shifts 0: before chunks move to other blocks.
  void FoldStartShifts() {
    int* starts = starts_.GetData();
    const int* shifts = startShifts_.GetData();
    const int count = starts_.GetCount();
    for (int k = 0; k < count; ++k) starts[k] += shifts[k >> kStartBlockBits];
    for (int b = 0; b < startShifts_.GetCount(); ++b) *startShifts_.ElementAt(b) = 0;
  }

  CDynArray<int> starts_;
  // Per block of chunks, what its starts lack: one to (chunk count >> kStartBlockBits) + 1
  // blocks, all there before a chunk is added.
  CDynArray<int> startShifts_;
};

template <class T, int ChunkSize>
struct TPlainChunk {
  int count;
  T items[ChunkSize];
};

template <class T, int ChunkSize = 512>
class CChunkedArray : public CChunkList<TPlainChunk<T, ChunkSize>, T> {
  static_assert(std::is_trivially_copyable<T>::value, "CChunkedArray holds plain values");

  typedef TPlainChunk<T, ChunkSize> Chunk;
  typedef CChunkList<Chunk, T> List;
  using List::AddChunk;
  using List::ChunkOf;
  using List::ShiftStarts;
  using List::chunks_;
  using List::firsts_;
  // Element i of a chunk, as the list's walks read it.
  struct ItemOf {
    const T& operator()(const Chunk* chunk, int i) const { return chunk->items[i]; }
  };

 public:
  CChunkedArray() : count_(0) {}
  CChunkedArray(const CChunkedArray&) = delete;
  CChunkedArray& operator=(const CChunkedArray&) = delete;

  int GetCount() const { return count_; }

  void RemoveAll() {
    List::FreeChunks();
    count_ = 0;
  }

  // Unchecked, as CDynArray::GetAt: callers check the index against GetCount first.
  const T& At(int index) const {
    int c = ChunkOf(index);
    return (*chunks_.GetAt(c))->items[index - List::Start(c)];
  }
  void SetAt(int index, const T& element) {
    int c = ChunkOf(index);
    int at = index - List::Start(c);
    (*chunks_.GetAt(c))->items[at] = element;
    if (at == 0) *firsts_.ElementAt(c) = element;
  }

  // In a sequence ordered by less: the first position whose element is not less than value.
  template <class Less>
  int LowerBound(const T& value, Less&& less) const {
    if (chunks_.GetCount() == 0) return 0;
    const int lo = List::LastChunkBefore(value, less);
    const Chunk* chunk = *chunks_.GetAt(lo);
    // Its count and all its room at once: the probes of the search and the move of an insert
    // then find them at hand.
    List::PrefetchWhole(chunk);
    // An insert into a full chunk looks at the counts of its neighbours next.
    if (lo > 0) List::PrefetchHead(*chunks_.GetAt(lo - 1));
    if (lo + 1 < chunks_.GetCount()) List::PrefetchHead(*chunks_.GetAt(lo + 1));
    int first = 0;
    for (int last = chunk->count; first < last;) {
      int mid = first + (last - first) / 2;
      if (less(chunk->items[mid], value)) {
        first = mid + 1;
      } else {
        last = mid;
      }
    }
    return List::Start(lo) + first;
  }

  bool Append(const T& element) { return InsertAt(element, count_); }

  // Appends count copies of element, a chunk at a time, as that many Appends would place them;
  // false without memory (the copies appended until then stay).
  bool AppendCopies(const T& element, int count) {
    if (count < 0 || count > 0x7FFFFFFF - count_) return false;
    while (count > 0) {
      Chunk* last = chunks_.GetCount() > 0 ? *chunks_.GetAt(chunks_.GetCount() - 1) : nullptr;
      if (last == nullptr || last->count == ChunkSize) {
        last = NewChunk();
        if (last == nullptr || !AddChunk(last, chunks_.GetCount(), count_, element)) {
          delete last;
          return false;
        }
      }
      int n = ChunkSize - last->count < count ? ChunkSize - last->count : count;
      std::fill(last->items + last->count, last->items + last->count + n, element);
      last->count += n;
      count_ += n;
      count -= n;
    }
    return true;
  }

  bool InsertAt(const T& element, int index) {
    if (index < 0 || index > count_ || count_ == 0x7FFFFFFF) return false;
    T copy = element;
    if (chunks_.GetCount() == 0) {
      Chunk* fresh = NewChunk();
      if (fresh == nullptr || !AddChunk(fresh, 0, 0, copy)) {
        delete fresh;
        return false;
      }
    }
    // The chunk that holds the position, or the last one for a position at the end.
    int c = index == count_ ? chunks_.GetCount() - 1 : ChunkOf(index);
    Chunk* chunk = *chunks_.GetAt(c);
    int at = index - List::Start(c);
    bool atEnd = c == chunks_.GetCount() - 1 && at == ChunkSize;
    if (chunk->count == ChunkSize && !atEnd && PassToNeighbour(c, at, copy)) return true;
    if (chunk->count == ChunkSize && !atEnd && Spread(c)) {
      c = ChunkOf(index);
      chunk = *chunks_.GetAt(c);
      at = index - List::Start(c);
    }
    if (chunk->count == ChunkSize) {
      // Full: appending at the very end opens a new chunk, anything else splits this one.
      Chunk* fresh = NewChunk();
      if (fresh == nullptr) return false;
      int moved = atEnd ? 0 : ChunkSize / 2;
      std::memcpy(static_cast<void*>(fresh->items), chunk->items + (ChunkSize - moved), sizeof(T) * static_cast<size_t>(moved));
      if (!AddChunk(fresh, c + 1, List::Start(c) + ChunkSize - moved, moved > 0 ? fresh->items[0] : copy)) {
        delete fresh;
        return false;
      }
      fresh->count = moved;
      chunk->count = ChunkSize - moved;
      if (at > chunk->count || chunk->count == ChunkSize) {
        at -= chunk->count;
        chunk = fresh;
        ++c;
      }
    }
    std::memmove(static_cast<void*>(chunk->items + at + 1), chunk->items + at, sizeof(T) * static_cast<size_t>(chunk->count - at));
    chunk->items[at] = copy;
    if (at == 0) *firsts_.ElementAt(c) = copy;
    ++chunk->count;
    ++count_;
    ShiftStarts(c + 1, 1);
    return true;
  }

  bool RemoveAt(int index) {
    if (index < 0 || index >= count_) return false;
    int c = ChunkOf(index);
    Chunk* chunk = *chunks_.GetAt(c);
    int at = index - List::Start(c);
    std::memmove(static_cast<void*>(chunk->items + at), chunk->items + at + 1, sizeof(T) * static_cast<size_t>(chunk->count - at - 1));
    --chunk->count;
    --count_;
    List::AfterRemoval(c, at, ItemOf());
    return true;
  }

  // Calls visit(element) for the elements from index on, in order, until it answers false:
  // the position where it did, or GetCount. A walk that moves chunk by chunk, without finding
  // the chunk of every position anew.
  template <class Visit>
  int VisitFrom(int index, Visit&& visit) const {
    return List::WalkFrom(index, count_, ItemOf(), visit);
  }

  // Copies the elements, in order, into out (GetCount elements).
  void CopyOut(T* out) const {
    for (int c = 0; c < chunks_.GetCount(); ++c) {
      const Chunk* chunk = *chunks_.GetAt(c);
      std::memcpy(static_cast<void*>(out), chunk->items, sizeof(T) * static_cast<size_t>(chunk->count));
      out += chunk->count;
    }
  }

  // Overwrites the elements, in order, from in (GetCount elements).
  void CopyIn(const T* in) {
    for (int c = 0; c < chunks_.GetCount(); ++c) {
      Chunk* chunk = *chunks_.GetAt(c);
      std::memcpy(static_cast<void*>(chunk->items), in, sizeof(T) * static_cast<size_t>(chunk->count));
      if (chunk->count > 0) *firsts_.ElementAt(c) = chunk->items[0];
      in += chunk->count;
    }
  }

 private:
  // Inserting copy at position at of the full chunk c without a split: the chunk's first
  // element goes to the end of the chunk before it, or its last to the front of the one after
  // it, when that one has room. Splitting only when both neighbours are full keeps the chunks
  // of a sequence filled at random places above four fifths full instead of seven tenths.
  bool PassToNeighbour(int c, int at, const T& copy) {
    Chunk* chunk = *chunks_.GetAt(c);
    if (at > 0 && c > 0 && (*chunks_.GetAt(c - 1))->count < ChunkSize) {
      Chunk* before = *chunks_.GetAt(c - 1);
      before->items[before->count++] = chunk->items[0];
      std::memmove(static_cast<void*>(chunk->items), chunk->items + 1, sizeof(T) * static_cast<size_t>(at - 1));
      chunk->items[at - 1] = copy;
      *firsts_.ElementAt(c) = chunk->items[0];
      ++count_;
      ShiftStarts(c, 1);
      return true;
    }
    if (c + 1 < chunks_.GetCount() && (*chunks_.GetAt(c + 1))->count < ChunkSize) {
      Chunk* after = *chunks_.GetAt(c + 1);
      std::memmove(static_cast<void*>(after->items + 1), after->items, sizeof(T) * static_cast<size_t>(after->count));
      after->items[0] = chunk->items[ChunkSize - 1];
      ++after->count;
      *firsts_.ElementAt(c + 1) = after->items[0];
      std::memmove(static_cast<void*>(chunk->items + at + 1), chunk->items + at, sizeof(T) * static_cast<size_t>(ChunkSize - 1 - at));
      chunk->items[at] = copy;
      if (at == 0) *firsts_.ElementAt(c) = copy;
      ++count_;
      ShiftStarts(c + 2, 1);
      return true;
    }
    return false;
  }

  // Spreads the elements of the chunks around the full chunk c evenly over those chunks, when
  // together they have room enough that the spread is worth its moves: a split only when the
  // whole neighbourhood is nearly full keeps a sequence filled at random places about nine
  // tenths full. No memory is needed; false when the neighbourhood is too full.
  bool Spread(int c) {
    const int chunkCount = chunks_.GetCount();
    if (chunkCount < 2) return false;
    const int lo = std::max(0, std::min(c - kSpreadChunks / 2, chunkCount - kSpreadChunks));
    const int hi = std::min(chunkCount, lo + kSpreadChunks);
    const int k = hi - lo;
    int total = 0;
    for (int j = lo; j < hi; ++j) total += (*chunks_.GetAt(j))->count;
    if (k * ChunkSize - total < k * kSpreadRoom) return false;
    // First packed to the left, so that element g of the window lies at g / ChunkSize...
    for (int j = lo, from = lo + 1; j < hi; ++j) {
      Chunk* into = *chunks_.GetAt(j);
      if (from <= j) from = j + 1;
      while (into->count < ChunkSize && from < hi) {
        Chunk* source = *chunks_.GetAt(from);
        int moved = std::min(ChunkSize - into->count, source->count);
        std::memcpy(static_cast<void*>(into->items + into->count), source->items, sizeof(T) * static_cast<size_t>(moved));
        std::memmove(static_cast<void*>(source->items), source->items + moved, sizeof(T) * static_cast<size_t>(source->count - moved));
        into->count += moved;
        source->count -= moved;
        if (source->count == 0) ++from;
      }
    }
    // ...then each chunk, from the last, takes its share: elements first to first + share,
    // which lie in its own packed chunk or in those before it, still untouched.
    const int base = total / k;
    const int extra = total % k;
    for (int j = hi - 1; j >= lo; --j) {
      const int index = j - lo;
      const int share = base + (index < extra ? 1 : 0);
      const int first = index * base + std::min(index, extra);
      Chunk* into = *chunks_.GetAt(j);
      const int own = index * ChunkSize;  // window position of this chunk's first packed slot
      const int ownTaken = std::max(0, first + share - own);
      if (ownTaken > 0) {
        std::memmove(static_cast<void*>(into->items + (own - first)), into->items, sizeof(T) * static_cast<size_t>(ownTaken));
      }
      for (int g = first; g < std::min(first + share, own);) {
        const Chunk* source = *chunks_.GetAt(lo + g / ChunkSize);
        const int offset = g % ChunkSize;
        const int n = std::min(ChunkSize - offset, std::min(first + share, own) - g);
        std::memcpy(static_cast<void*>(into->items + (g - first)), source->items + offset, sizeof(T) * static_cast<size_t>(n));
        g += n;
      }
      into->count = share;
    }
    for (int j = lo; j < hi; ++j) {
      const Chunk* chunk = *chunks_.GetAt(j);
      if (j > lo) List::SetStart(j, List::Start(j - 1) + (*chunks_.GetAt(j - 1))->count);
      *firsts_.ElementAt(j) = chunk->items[0];
    }
    return true;
  }

  static Chunk* NewChunk() {
    Chunk* chunk = new (std::nothrow) Chunk;
    if (chunk != nullptr) chunk->count = 0;
    return chunk;
  }

  // How many chunks a spread takes in, and how much room each must have on average.
  static const int kSpreadChunks = 16;
  static const int kSpreadRoom = ChunkSize / 64 > 0 ? ChunkSize / 64 : 1;

  int count_;
};

}  // namespace vdb

#endif

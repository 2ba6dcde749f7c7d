// The sequence of a text index's entries: CChunkedArray for TIndexNode, with the same interface
// (At answers a copy), stored packed. Each chunk keeps once the key units that all its entries
// share at their start and, per entry, only the file bytes behind them (the rest of its prefix
// and its record id, little-endian), so that writing an index copies bytes. An index holds the
// entries of one first unit (its bucket), and entries in key order share far more than that,
// so a sorted index takes about half its file size in memory.
//
// A chunk has room for a fixed number of bytes; how many entries fit depends on what they share.
// A failed allocation leaves the sequence as it was; removals never fail.
#ifndef VEXODB_INDEX_ENTRY_CHUNKS_H
#define VEXODB_INDEX_ENTRY_CHUNKS_H

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/chunked_array.h"
#include "foundation/coding.h"
#include "foundation/dyn_array.h"
#include "foundation/prefetch.h"
#include "index/index_node.h"
#include "index/text_index_format.h"

namespace vdb {

// A chunk of packed entries: room for as many bytes as ChunkSize entries take in their file
// form.
template <class U, int ChunkSize>
struct TPackedChunk {
  static const int kUnits = 6;
  static const int kBytes = ChunkSize * static_cast<int>(sizeof(TIndexNode<U>));
  int count;
  int shared;        // leading units every entry of the chunk has, as in prefix
  U prefix[kUnits];  // the first `shared` of them count
  char bytes[kBytes];  // per entry its file form behind the shared units
  char slack[sizeof(TIndexNode<U>)];  // lets the last entry be read as a whole entry's bytes
};

template <class U, int ChunkSize>
class CChunkedArray<TIndexNode<U>, ChunkSize> : public CChunkList<TPackedChunk<U, ChunkSize>, TIndexNode<U>> {
  typedef TIndexNode<U> T;
  typedef TPackedChunk<U, ChunkSize> Chunk;
  typedef CChunkList<Chunk, T> List;
  using List::AddChunk;
  using List::ChunkOf;
  using List::chunks_;
  using List::firsts_;
  static const int kUnits = Chunk::kUnits;
  static const int kIdBytes = 4;
  static const int kBytes = Chunk::kBytes;
  // Element i of a chunk, unpacked, as the list's walks read it.
  struct ItemOf {
    T operator()(const Chunk* chunk, int i) const { return Get(chunk, i); }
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

  // Unchecked: callers check the index against GetCount first.
  T At(int index) const {
    int c = ChunkOf(index);
    return Get(*chunks_.GetAt(c), index - List::Start(c));
  }

  // The last element, without a search for its chunk. Unchecked: the sequence is not empty.
  T Last() const {
    const int c = chunks_.GetCount() - 1;
    return Get(*chunks_.GetAt(c), count_ - 1 - List::Start(c));
  }

  // The first position whose element is not less than value, for a lookup: the search asks for
  // the entries of the one chunk it probes at once.
  template <class Less>
  int LowerBound(const T& value, Less&& less) const {
    return Search(value, less, false);
  }
  // The same position, for an insert there: the first bytes of the chunk's neighbours are asked
  // for too, since an insert into a full chunk looks at them next.
  template <class Less>
  int InsertionPoint(const T& value, Less&& less) const {
    return Search(value, less, true);
  }
  // InsertionPoint, with the element found there in *element: false when the position is the
  // end. Spares the search for that element's chunk that At would make.
  template <class Less>
  bool InsertionPointAndElement(const T& value, Less&& less, int* position, T* element) const {
    *position = Search(value, less, true, element);
    return *position < count_;
  }

  bool Append(const T& element) { return InsertAt(element, count_); }

  bool InsertAt(const T& element, int index) {
    if (index < 0 || index > count_ || count_ == 0x7FFFFFFF) return false;
    T copy = element;
    // The common append: behind the last entry, in a last chunk with room for it.
    if (index == count_ && chunks_.GetCount() > 0) {
      Chunk* last = *chunks_.GetAt(chunks_.GetCount() - 1);
      const int shared = SharedWith(last, copy);
      if (last->count > 0 && (last->count + 1) * Stride(shared) <= kBytes) {
        Widen(last, shared);
        PutAs(last, last->count, last->shared, copy);
        ++last->count;
        ++count_;
        return true;
      }
    }
    if (chunks_.GetCount() == 0 || (index == count_ && !Fits(*chunks_.GetAt(chunks_.GetCount() - 1), copy))) {
      // The very end behind a chunk without room (or no chunk yet): a new chunk.
      Chunk* fresh = NewChunk();
      if (fresh == nullptr || !AddChunk(fresh, chunks_.GetCount(), count_, copy)) {
        delete fresh;
        return false;
      }
    }
    int c = index == count_ ? chunks_.GetCount() - 1 : ChunkOf(index);
    if (!Fits(*chunks_.GetAt(c), copy)) {
      if (PassToNeighbour(c, index - List::Start(c), copy)) return true;
      c = index == count_ ? chunks_.GetCount() - 1 : ChunkOf(index);
      // Split until the chunk of the position has room: each split halves it.
      while (!Fits(*chunks_.GetAt(c), copy)) {
        if (!Split(c)) return false;
        c = index == count_ ? chunks_.GetCount() - 1 : ChunkOf(index);
      }
    }
    Chunk* chunk = *chunks_.GetAt(c);
    int at = index - List::Start(c);
    InsertInto(chunk, at, copy);
    if (at == 0) *firsts_.ElementAt(c) = copy;
    ++count_;
    List::ShiftStarts(c + 1, 1);
    return true;
  }

  bool RemoveAt(int index) {
    if (index < 0 || index >= count_) return false;
    int c = ChunkOf(index);
    Chunk* chunk = *chunks_.GetAt(c);
    int at = index - List::Start(c);
    RemoveFrom(chunk, at);
    --count_;
    List::AfterRemoval(c, at, ItemOf());
    return true;
  }

  template <class Visit>
  int VisitFrom(int index, Visit&& visit) const {
    return List::WalkFrom(index, count_, ItemOf(), visit);
  }

  // The first position from `from` to below `end` whose entry has the record id, or end: a
  // scan of the stored ids alone, without unpacking the entries.
  int FindRecordId(int from, int end, unsigned int recordId) const {
    if (from < 0) from = 0;
    if (end > count_) end = count_;
    if (from >= end) return end;
    char wanted[kIdBytes];
    EncodeFixed32(wanted, recordId);
    int c = ChunkOf(from);
    int at = from - List::Start(c);
    for (; c < chunks_.GetCount(); ++c, at = 0) {
      const Chunk* chunk = *chunks_.GetAt(c);
      const int start = List::Start(c);
      // The chunks lie anywhere in memory: the next one is asked for while this one is read.
      if (start + chunk->count < end && c + 1 < chunks_.GetCount()) List::PrefetchWhole(*chunks_.GetAt(c + 1));
      const int stride = Stride(chunk->shared);
      const char* id = chunk->bytes + (kUnits - chunk->shared) * static_cast<int>(sizeof(U));
      const int last = std::min(chunk->count, end - start);
      for (; at < last; ++at) {
        if (std::memcmp(id + at * stride, wanted, kIdBytes) == 0) return start + at;
      }
      if (start + chunk->count >= end) break;
    }
    return end;
  }

  // The first position in [first, end) whose entry is not below what the caller looks for, in
  // a range whose entries below it all come first. notBelow(ids, n) answers for the record ids
  // of n entries in their order: the index of the first one not below (n where none is), or -1
  // where it cannot tell, which ends the search with -1. Each round asks about up to kWays - 1
  // entries at once, so that the caller can wait for what it compares (records) together:
  // first the chunks' first entries, which lie in one list, then the entries of the one chunk
  // left.
  static const int kWays = 8;
  template <class NotBelow>
  int SearchByIds(int first, int end, NotBelow&& notBelow) const {
    if (first < 0) first = 0;
    if (end > count_) end = count_;
    if (first >= end) return first;
    const int cFirst = ChunkOf(first);
    const int cLast = ChunkOf(end - 1);
    // The chunks behind cFirst up to cLast begin inside the range: the first of them whose
    // first entry is not below.
    const int lo = Rounds(cFirst + 1, cLast + 1, notBelow, [this](int c) { return firsts_.GetAt(c)->recordId; });
    if (lo < 0) return -1;
    // The position is in the chunk before, or is that chunk's end. A round reads its entries
    // there one after the other, with nothing between them that waits: they are waited for
    // together without being asked for.
    const int c = lo - 1;
    const Chunk* chunk = *chunks_.GetAt(c);
    const int start = List::Start(c);
    const int stop = c == cLast ? end - start : chunk->count;
    const int at = Rounds(std::max(first, start) - start, stop, notBelow, [chunk](int i) { return Get(chunk, i).recordId; });
    return at < 0 ? -1 : start + at;
  }

  void CopyOut(T* out) const {
    for (int c = 0; c < chunks_.GetCount(); ++c) {
      const Chunk* chunk = *chunks_.GetAt(c);
      if (c + 1 < chunks_.GetCount()) List::PrefetchWhole(*chunks_.GetAt(c + 1));  // as EncodeRange does
      for (int i = 0; i < chunk->count; ++i) *out++ = Get(chunk, i);
    }
  }

  // Writes count elements from first on, in order, in their file form (textfile::EncodeEntry)
  // into out, which has room for them: the stored bytes behind the units each chunk holds once.
  // Unchecked: the elements exist.
  void EncodeRange(int first, int count, char* out) const {
    if (count <= 0) return;
    int c = ChunkOf(first);
    int at = first - List::Start(c);
    for (; count > 0; ++c, at = 0) {
      const Chunk* chunk = *chunks_.GetAt(c);
      // The chunks lie anywhere in memory: the next one is asked for while this one is copied.
      if (c + 1 < chunks_.GetCount()) List::PrefetchWhole(*chunks_.GetAt(c + 1));
      const int end = chunk->count - at < count ? chunk->count : at + count;
      if (end <= at) continue;
      count -= end - at;
      // Copies of fixed sizes only, straight into out: the shared units as a whole entry's
      // bytes, then the entry's own bytes over them from where they begin, which reaches into
      // the next entry's place until that is written in turn. Reading back an entry put
      // together in a buffer would wait for each of its stores.
      char entry[2 * sizeof(T)];
      for (int u = 0; u < chunk->shared; ++u) textfile::EncodeUnit(entry + u * sizeof(U), chunk->prefix[u]);
      const size_t ownAt = static_cast<size_t>(chunk->shared) * sizeof(U);
      const int stride = Stride(chunk->shared);
      const char* from = chunk->bytes + at * stride;
      for (int i = at + 1; i < end; ++i, from += stride, out += sizeof(T)) {
        std::memcpy(out, entry, sizeof(T));
        std::memcpy(out + ownAt, from, sizeof(T));
      }
      // The last entry of the stretch is put together first: out may end behind it (its own
      // bytes reach into the chunk's slack behind its last entry).
      std::memcpy(entry + ownAt, from, sizeof(T));
      std::memcpy(out, entry, sizeof(T));
      out += sizeof(T);
    }
  }

  // Replaces the elements, in order, by those of in (GetCount elements), packed anew into
  // chunks filled to the brim. False without memory, the sequence unchanged.
  bool CopyIn(const T* in) {
    CChunkedArray fresh;
    for (int i = 0; i < count_; ++i) {
      if (!fresh.Append(in[i])) return false;
    }
    List::SwapChunks(fresh);
    return true;
  }

 private:
  // The search of SearchByIds over the places [first, hi), whose record ids idAt gives: the
  // first place not below, or -1 where notBelow could not tell.
  template <class NotBelow, class IdAt>
  static int Rounds(int first, int hi, NotBelow& notBelow, IdAt&& idAt) {
    int places[kWays - 1];
    unsigned int ids[kWays - 1];
    while (first < hi) {
      const int span = hi - first;
      // Every place of a short range, else kWays - 1 places that split it evenly.
      const int n = span < kWays ? span : kWays - 1;
      for (int j = 0; j < n; ++j) {
        places[j] = span < kWays ? first + j : first + static_cast<int>(static_cast<int64_t>(span) * (j + 1) / kWays);
        ids[j] = idAt(places[j]);
      }
      const int r = notBelow(ids, n);
      if (r < 0 || r > n) return -1;
      // Below up to the place before r: the answer lies behind that one, and at r at the latest.
      if (r > 0) first = places[r - 1] + 1;
      if (r < n) hi = places[r];
    }
    return first;
  }

  static int Stride(int shared) { return (kUnits - shared) * static_cast<int>(sizeof(U)) + kIdBytes; }

  static int SharedWith(const Chunk* chunk, const T& node) {
    int i = 0;
    while (i < chunk->shared && chunk->prefix[i] == node.prefix[i]) ++i;
    return i;
  }

  // One copy of fixed sizes for each number of shared units: a chunk is read entry after entry
  // with the same number, so the branch is well predicted.
  template <int S>
  static T GetShared(const Chunk* chunk, const char* at) {
    T node;
    std::memcpy(node.prefix, chunk->prefix, static_cast<size_t>(S) * sizeof(U));
    for (int i = S; i < kUnits; ++i) textfile::DecodeUnit(at + (i - S) * sizeof(U), &node.prefix[i]);
    node.recordId = DecodeFixed32(at + (kUnits - S) * sizeof(U));
    return node;
  }

  static T GetAs(const Chunk* chunk, int i, int shared) {
    const char* at = chunk->bytes + i * Stride(shared);
    switch (shared) {
      case 0: return GetShared<0>(chunk, at);
      case 1: return GetShared<1>(chunk, at);
      case 2: return GetShared<2>(chunk, at);
      case 3: return GetShared<3>(chunk, at);
      case 4: return GetShared<4>(chunk, at);
      case 5: return GetShared<5>(chunk, at);
      default: return GetShared<6>(chunk, at);
    }
  }
  static T Get(const Chunk* chunk, int i) { return GetAs(chunk, i, chunk->shared); }

  // node has the chunk's first `shared` units.
  static void PutAs(Chunk* chunk, int i, int shared, const T& node) {
    char* at = chunk->bytes + i * Stride(shared);
    for (int u = shared; u < kUnits; ++u) textfile::EncodeUnit(at + (u - shared) * sizeof(U), node.prefix[u]);
    EncodeFixed32(at + (kUnits - shared) * sizeof(U), node.recordId);
  }

  static bool Fits(const Chunk* chunk, const T& node) {
    if (chunk->count == 0) return true;
    return (chunk->count + 1) * Stride(SharedWith(chunk, node)) <= kBytes;
  }

  // Lays the chunk's entries out anew for fewer shared units (they must fit). Each entry grows,
  // so the entries move from the last on.
  static void Widen(Chunk* chunk, int shared) {
    if (shared >= chunk->shared) return;
    for (int i = chunk->count - 1; i >= 0; --i) PutAs(chunk, i, shared, GetAs(chunk, i, chunk->shared));
    chunk->shared = shared;
  }

  // Lays the entries out for all the units they share: each entry shrinks, so from the first on.
  static void Tighten(Chunk* chunk) {
    if (chunk->count == 0) return;
    T first = Get(chunk, 0);
    int shared = kUnits;
    for (int i = 1; i < chunk->count && shared > chunk->shared; ++i) {
      T node = Get(chunk, i);
      int s = 0;
      while (s < shared && node.prefix[s] == first.prefix[s]) ++s;
      shared = s;
    }
    if (shared <= chunk->shared) return;
    const int old = chunk->shared;
    std::memcpy(chunk->prefix, first.prefix, sizeof chunk->prefix);
    for (int i = 0; i < chunk->count; ++i) PutAs(chunk, i, shared, GetAs(chunk, i, old));
    chunk->shared = shared;
  }

  // The chunk must have room for node (Fits).
  static void InsertInto(Chunk* chunk, int at, const T& node) {
    if (chunk->count == 0) {
      std::memcpy(chunk->prefix, node.prefix, sizeof chunk->prefix);
      chunk->shared = kUnits;
    }
    Widen(chunk, SharedWith(chunk, node));
    const int stride = Stride(chunk->shared);
    if (at < chunk->count) {
      std::memmove(chunk->bytes + (at + 1) * stride, chunk->bytes + at * stride, static_cast<size_t>((chunk->count - at) * stride));
    }
    PutAs(chunk, at, chunk->shared, node);
    ++chunk->count;
  }

  template <class Less>
  int Search(const T& value, Less&& less, bool wholeChunk, T* element = nullptr) const {
    if (chunks_.GetCount() == 0) return 0;
    const int lo = List::LastChunkBefore(value, less);
    const Chunk* chunk = *chunks_.GetAt(lo);
    Prefetch(chunk);
    if (wholeChunk) {
      // An insert into a full chunk looks at the first bytes of its neighbours next.
      if (lo > 0) List::PrefetchHead(*chunks_.GetAt(lo - 1));
      if (lo + 1 < chunks_.GetCount()) List::PrefetchHead(*chunks_.GetAt(lo + 1));
    }
    int first = 0;
    for (int last = chunk->count; first < last;) {
      int mid = first + (last - first) / 2;
      if (less(Get(chunk, mid), value)) {
        first = mid + 1;
      } else {
        last = mid;
      }
    }
    if (element != nullptr) {
      if (first < chunk->count) {
        *element = Get(chunk, first);
      } else if (lo + 1 < chunks_.GetCount()) {
        *element = *firsts_.GetAt(lo + 1);
      }
    }
    return List::Start(lo) + first;
  }

  // Asks for every cache line of a chunk's entries at once: the probes of a search in it and
  // the move of an insert then find them at hand instead of waiting for each in turn. A
  // lookup's probes touch about six of a chunk's up to 21 lines, but one after the other:
  // 100,000 deletes at 1,000,000 discs after a bulk load took 12.8 to 13.4 s with the whole
  // chunk asked for, 13.6 to 14.5 s without, and lookups by key were no slower.
  static void Prefetch(const Chunk* chunk) {
    PrefetchBytes(chunk->bytes, static_cast<size_t>(chunk->count * Stride(chunk->shared)));
  }

  static void RemoveFrom(Chunk* chunk, int at) {
    const int stride = Stride(chunk->shared);
    std::memmove(chunk->bytes + at * stride, chunk->bytes + (at + 1) * stride, static_cast<size_t>((chunk->count - at - 1) * stride));
    --chunk->count;
  }

  // Moves the upper half of chunk c into a new chunk behind it. False without memory, nothing
  // changed.
  bool Split(int c) {
    Chunk* chunk = *chunks_.GetAt(c);
    if (chunk->count < 2) return false;
    Chunk* fresh = NewChunk();
    if (fresh == nullptr) return false;
    const int keep = chunk->count - chunk->count / 2;
    // The moved entries share at least what the chunk's share: they fit.
    for (int i = keep; i < chunk->count; ++i) InsertInto(fresh, fresh->count, Get(chunk, i));
    if (!AddChunk(fresh, c + 1, List::Start(c) + keep, Get(fresh, 0))) {
      delete fresh;
      return false;
    }
    chunk->count = keep;
    Tighten(chunk);
    return true;
  }

  // Makes room in the chunk c without a split where a neighbour has room: its first entry goes
  // to the end of the chunk before it (unless the new entry goes first), or else its last to
  // the front of the chunk after it. Splitting only when both neighbours are full keeps the
  // chunks of an index filled at random places about four fifths full. Where the new entry has
  // the units the chunk shares, a pass to the chunk before inserts it too, in one move of the
  // entries ahead of it (true).
  bool PassToNeighbour(int c, int at, const T& node) {
    Chunk* chunk = *chunks_.GetAt(c);
    if (chunk->count < 2) return false;
    if (at > 0 && c > 0) {
      Chunk* before = *chunks_.GetAt(c - 1);
      T first = Get(chunk, 0);
      if (Fits(before, first)) {
        InsertInto(before, before->count, first);
        List::MoveStart(c, 1);
        if (SharedWith(chunk, node) == chunk->shared) {
          const int stride = Stride(chunk->shared);
          std::memmove(chunk->bytes, chunk->bytes + stride, static_cast<size_t>((at - 1) * stride));
          PutAs(chunk, at - 1, chunk->shared, node);
          *firsts_.ElementAt(c) = Get(chunk, 0);
          ++count_;
          List::ShiftStarts(c + 1, 1);
          return true;
        }
        RemoveFrom(chunk, 0);
        *firsts_.ElementAt(c) = Get(chunk, 0);
        return false;
      }
    }
    if (c + 1 < chunks_.GetCount()) {
      Chunk* after = *chunks_.GetAt(c + 1);
      T last = Get(chunk, chunk->count - 1);
      if (Fits(after, last)) {
        InsertInto(after, 0, last);
        RemoveFrom(chunk, chunk->count - 1);
        List::MoveStart(c + 1, -1);
        *firsts_.ElementAt(c + 1) = last;
      }
    }
    return false;
  }

  static Chunk* NewChunk() {
    Chunk* chunk = new (std::nothrow) Chunk;
    if (chunk != nullptr) {
      chunk->count = 0;
      chunk->shared = kUnits;
    }
    return chunk;
  }

  int count_;
};

}  // namespace vdb

#endif

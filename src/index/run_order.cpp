#include "index/run_order.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/coding.h"
#include "foundation/prefetch.h"
#include "index/entry_sort.h"
#include "index/key_source.h"
#include "index/text_key_order.h"

namespace vdb {

namespace {

// How many units one packed number holds.
template <class U>
int UnitsPerPack() {
  return 64 / (8 * static_cast<int>(sizeof(U)));
}

// Orders items by their recordId, keeping the order of equal ones: a radix sort of 11 bits a
// pass through scratch (room for as many items), passes over bits all ids share skipped.
template <class Item>
void SortByRecordId(std::vector<Item>* items, std::vector<Item>* scratch) {
  const int kBits = 11;
  const size_t kSlots = size_t{1} << kBits;
  const size_t n = items->size();
  if (n < 2) return;
  scratch->resize(n);
  Item* from = items->data();
  Item* to = scratch->data();
  std::vector<uint32_t> slots(kSlots);
  for (int shift = 0; shift < 32; shift += kBits) {
    std::fill(slots.begin(), slots.end(), 0);
    for (size_t k = 0; k < n; ++k) ++slots[(from[k].recordId >> shift) & (kSlots - 1)];
    if (slots[(from[0].recordId >> shift) & (kSlots - 1)] == n) continue;  // shared by all
    uint32_t next = 0;
    for (uint32_t& slot : slots) {
      uint32_t count = slot;
      slot = next;
      next += count;
    }
    for (size_t k = 0; k < n; ++k) to[slots[(from[k].recordId >> shift) & (kSlots - 1)]++] = from[k];
    std::swap(from, to);
  }
  if (from != items->data()) items->swap(*scratch);
}

// How many units LabelUnits may write past count.
const int kLabelSlack = 40;
// The most units LabelUnits copies in fixed-size pieces.
const int kFixedPiece = 32;
// A piece may start two units (the spaces) behind the last one asked for.
static_assert(kLabelSlack >= kFixedPiece + 2, "room for a fixed-size piece behind the window");

// Units [from, from + count) of the whole label of a record viewed in place (key, two spaces,
// other), as FetchLabel would give them, into out; zeros past the label's end. out has room for
// kLabelSlack more units, which may be written over. The label's length in units is returned.
template <class U>
int LabelUnits(const CStoredKey& key, const CStoredKey& other, int from, int count, U* out) {
  const int64_t a = key.length;
  const int64_t total = a + 2 + other.length;
  int k = 0;
  int64_t i = from;
  const bool narrow = sizeof(U) == 1 && !key.wide && !other.wide;
  if (narrow && count <= kFixedPiece && from <= a && key.end != nullptr && other.end != nullptr &&
      key.end - (key.units + from) >= kFixedPiece && other.end - other.units >= kFixedPiece) {
    // Where both texts can be read far enough on in their view, each piece is copied with one
    // fixed-size copy that runs past its end, and the next piece written over what ran past:
    // no copy of a length that varies.
    std::memcpy(out, key.units + from, kFixedPiece);
    const int64_t spaces = a - from;
    if (spaces < count) {
      out[spaces] = 0x20;
      out[spaces + 1] = 0x20;
      std::memcpy(out + spaces + 2, other.units, kFixedPiece);
      const int64_t end = spaces + 2 + other.length;
      if (end < count) std::memset(out + end, 0, kFixedPiece);
    }
  } else if (narrow) {
    // Narrow texts are their stored bytes: the label's pieces are copied whole.
    auto piece = [&](const char* bytes, int64_t begin, int64_t end) {
      if (k >= count || i >= end) return;
      const size_t n = static_cast<size_t>(std::min<int64_t>(count - k, end - i));
      if (bytes != nullptr) {
        std::memcpy(out + k, bytes + (i - begin), n);
      } else {
        std::memset(out + k, 0x20, n);
      }
      k += static_cast<int>(n);
      i += static_cast<int64_t>(n);
    };
    piece(key.units, 0, a);
    piece(nullptr, a, a + 2);
    piece(other.units, a + 2, total);
    std::memset(out + k, 0, static_cast<size_t>(count - k));
  } else {
    for (; k < count && i < a; ++k, ++i) out[k] = StoredUnitAt(key, i, static_cast<U*>(nullptr));
    for (; k < count && i < a + 2; ++k, ++i) out[k] = 0x20;
    for (; k < count && i < total; ++k, ++i) out[k] = StoredUnitAt(other, i - a - 2, static_cast<U*>(nullptr));
    for (; k < count; ++k) out[k] = 0;
  }
  return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
}

// The units of a window from LabelUnits packed as PackUnitsFrom packs them: the window ends
// in zeros, so no end of the key need be looked for on the way.
inline uint64_t PackWindowFrom(const char* window) { return DecodeBigEndian64(window); }
inline uint64_t PackWindowFrom(const unsigned short* window) {
  uint64_t packed = 0;
  for (int i = 0; i < 4; ++i) packed = packed << 16 | window[i];
  return packed;
}

// Where the second packed number of a probe starts: behind the first, or at the key's end when
// it ends within the first (units is the key's length).
template <class U>
int SecondPackAt(int offset, int units) {
  return std::max(offset, std::min(units, offset + UnitsPerPack<U>()));
}

}  // namespace

// The probes of a tie in the order of their units, equal ones by record id: sorted in place, or
// into scratch (the answer says where). A tie holds hundreds of entries whose first units vary:
// they are first dealt into 256 groups by the eight highest bits in which any of them differ,
// and each group is then sorted alone, which takes far fewer comparisons than one sort of all.
template <class U>
const typename CRunOrder<U>::Probe* CRunOrder<U>::SortProbes(Probe* probes, int size, std::vector<Probe>* scratch) {
  auto less = [](const Probe& a, const Probe& b) {
    uint64_t x = a.next, y = b.next;
    if (x != y) return x < y;
    x = a.after;
    y = b.after;
    return x != y ? x < y : a.recordId < b.recordId;
  };
  const int kDealt = 64;  // below this, one sort is as quick
  uint64_t differ = 0;
  for (int i = 1; i < size && size >= kDealt; ++i) differ |= probes[i].next ^ probes[0].next;
  if (differ == 0) {  // a short tie, or one whose first units are all alike
    std::sort(probes, probes + size, less);
    return probes;
  }
  int high = 63;
  while ((differ >> high) == 0) --high;
  const int shift = high >= 7 ? high - 7 : 0;
  uint32_t starts[257] = {};
  for (int i = 0; i < size; ++i) ++starts[((probes[i].next >> shift) & 0xFF) + 1];
  for (int g = 0; g < 256; ++g) starts[g + 1] += starts[g];
  scratch->resize(static_cast<size_t>(size));
  Probe* dealt = scratch->data();
  uint32_t at[256];
  std::copy(starts, starts + 256, at);
  for (int i = 0; i < size; ++i) dealt[at[(probes[i].next >> shift) & 0xFF]++] = probes[i];
  for (int g = 0; g < 256; ++g) {
    if (starts[g + 1] - starts[g] > 1) std::sort(dealt + starts[g], dealt + starts[g + 1], less);
  }
  return dealt;
}

template <class U>
void CRunOrder<U>::Clear() {
  std::vector<unsigned int>().swap(ids_);
  std::vector<Slice>().swap(slices_);
  std::vector<bool>().swap(known_);
}

template <class U>
const typename CRunOrder<U>::Slice* CRunOrder<U>::SliceOf(int k) const {
  if (k < 0 || k >= static_cast<int>(slices_.size()) || !known_[static_cast<size_t>(k)]) return nullptr;
  return &slices_[static_cast<size_t>(k)];
}

template <class U>
bool CRunOrder<U>::Build(Index* const* indexes, int count) {
  Clear();
  bool built = false;
  try {
    built = Plan(indexes, count);
  } catch (...) {
    built = false;  // memory: nothing is known
  }
  if (!built) Clear();
  return built;
}

template <class U>
bool CRunOrder<U>::Plan(Index* const* indexes, int count) {
  const Index* asker = nullptr;
  std::vector<Tie> ties;
  std::vector<int> firstOf(static_cast<size_t>(count) + 1, 0);
  known_.assign(static_cast<size_t>(count), false);
  std::vector<TIndexNode<U>> entries;
  for (int k = 0; k < count; ++k) {
    firstOf[static_cast<size_t>(k)] = static_cast<int>(ids_.size());
    Index* index = indexes[k];
    if (index == nullptr) continue;
    entries.resize(static_cast<size_t>(index->GetLoadedCount()));
    if (entries.empty()) {
      known_[static_cast<size_t>(k)] = true;
      continue;
    }
    index->CopyOutEntries(entries.data());
    bool canonical = true;
    for (const TIndexNode<U>& node : entries) canonical = canonical && textkey::IsCanonical(node);
    if (!canonical) continue;  // that index sorts itself
    int n = static_cast<int>(entries.size());
    SortNodesByPrefixAndId(entries.data(), n);
    for (int i = 0; i < n;) {
      int end = CanonicalRunEnd(entries.data(), n, i);
      if (end - i > 1) {
        Tie tie = {static_cast<int>(ids_.size()), static_cast<int>(ids_.size()) + end - i, 0, true, {}};
        for (int u = 0; u < 6; ++u) tie.prefix[u] = entries[static_cast<size_t>(i)].prefix[u];
        while (tie.offset < 6 && tie.prefix[tie.offset] != 0) ++tie.offset;
        ties.push_back(tie);
        for (int j = i; j < end; ++j) {
          unsigned int id = entries[static_cast<size_t>(j)].recordId;  // not by reference: packed
          ids_.push_back(id);
        }
      }
      i = end;
    }
    known_[static_cast<size_t>(k)] = true;
    asker = index;
  }
  firstOf[static_cast<size_t>(count)] = static_cast<int>(ids_.size());
  std::vector<TIndexNode<U>>().swap(entries);
  while (!ties.empty()) {
    if (!Pass(asker, &ties)) return false;
  }
  slices_.resize(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    int first = firstOf[static_cast<size_t>(k)];
    slices_[static_cast<size_t>(k)] = Slice{ids_.data() + first, firstOf[static_cast<size_t>(k) + 1] - first};
  }
  return true;
}

// One pass: every tie ordered on the next units of its keys, the ties taken in batches of at
// most passEntries_ entries (or one longer tie), so that what a pass holds stays bounded; the
// number of label reads is the same however the ties are batched.
template <class U>
bool CRunOrder<U>::Pass(const Index* asker, std::vector<Tie>* ties) {
  if (asker == nullptr) return false;
  std::vector<Tie> next;
  for (size_t from = 0; from < ties->size();) {
    size_t to = from + 1;
    size_t total = static_cast<size_t>((*ties)[from].end - (*ties)[from].first);
    for (; to < ties->size(); ++to) {
      size_t size = static_cast<size_t>((*ties)[to].end - (*ties)[to].first);
      if (total + size > passEntries_) break;
      total += size;
    }
    if (!PassBatch(asker, ties->data() + from, to - from, total, &next)) return false;
    from = to;
  }
  ties->swap(next);
  return true;
}

// The labels of the entries of tieCount ties (total entries in all) in record order, each
// entry's next units packed, each tie ordered on them (then by record id) and split where they
// differ. Entries whose keys ended equal are done, in record id order; the others tie on into
// next.
template <class U>
bool CRunOrder<U>::PassBatch(const Index* asker, const Tie* ties, size_t tieCount, size_t total, std::vector<Tie>* next) {
  std::vector<Probe> probes(total);
  std::vector<Fetch> fetches(total);
  size_t k = 0;
  for (size_t t = 0; t < tieCount; ++t) {
    const Tie& tie = ties[t];
    for (int p = tie.first; p < tie.end; ++p, ++k) {
      fetches[k] = Fetch{ids_[static_cast<size_t>(p)], static_cast<unsigned int>(k), static_cast<unsigned int>(t)};
    }
  }
  {
    std::vector<Fetch> scratch;
    SortByRecordId(&fetches, &scratch);
  }
  typename Index::String label;
  unsigned int labelOf = 0;
  int length = 0;
  // Records are asked for this many fetches ahead: far enough for their bytes to arrive.
  const size_t kAhead = 24;
  // The units a probe packs (and, in a first pass, the prefix before them), taken straight from
  // the record where its texts can be viewed in place: no label is put together.
  const int kWindow = 6 + 2 * (64 / (8 * static_cast<int>(sizeof(U)))) + 1;  // 2 packs behind a prefix
  U window[kWindow + kLabelSlack];
  for (size_t f = 0; f < total; ++f) {
    const Fetch& fetch = fetches[f];
    if (f + kAhead < total) {
      if (prefetch_ != nullptr) prefetch_(prefetchContext_, fetches[f + kAhead].recordId);
      // The probes lie in the order of the ties, not of the records: each store goes elsewhere.
      PrefetchForWriting(&probes[fetches[f + kAhead].probe]);
    }
    const Tie& tie = ties[fetch.tie];
    CStoredKey key, other;
    int peeked = asker->PeekLabelTexts(fetch.recordId, &key, &other);
    if (peeked == 0) return false;
    if (peeked == 1) {
      // From the prefix in a first pass (its offset is 6 at most), else from the offset.
      const int from = tie.firstPass ? 0 : tie.offset;
      const int units = LabelUnits(key, other, from, kWindow - 1, window);
      window[kWindow - 1] = 0;
      if (units < tie.offset) return false;
      if (tie.firstPass) {
        for (int u = 0; u < tie.offset; ++u) {
          if (window[u] != tie.prefix[u]) return false;
        }
      }
      const int second = SecondPackAt<U>(tie.offset, units);
      probes[fetch.probe] =
          Probe{PackWindowFrom(window + (tie.offset - from)), PackWindowFrom(window + (second - from)), fetch.recordId};
      continue;
    }
    if (fetch.recordId != labelOf || labelOf == 0) {
      if (!asker->FetchLabel(fetch.recordId, 0, &label)) return false;
      labelOf = fetch.recordId;
      const U* text = label.GetString();
      length = 0;
      while (text[length] != 0) ++length;
    }
    // The label must hold what the tie shares; in the first pass, its entry's prefix.
    if (length < tie.offset) return false;
    const U* text = label.GetString();
    if (tie.firstPass) {
      for (int u = 0; u < tie.offset; ++u) {
        if (text[u] != tie.prefix[u]) return false;
      }
    }
    // The second number starts behind the first, or at the key's end when it ends there.
    const int second = SecondPackAt<U>(tie.offset, length);
    probes[fetch.probe] =
        Probe{textkey::PackUnitsFrom(text, tie.offset), textkey::PackUnitsFrom(text, second), fetch.recordId};
  }
  std::vector<Fetch>().swap(fetches);
  std::vector<Probe> scratch;
  const uint64_t lastUnit = (uint64_t{1} << (8 * sizeof(U))) - 1;
  Probe* part = probes.data();
  for (size_t t = 0; t < tieCount; ++t) {
    const Tie& tie = ties[t];
    int size = tie.end - tie.first;
    const Probe* sorted = SortProbes(part, size, &scratch);
    for (int g = 0; g < size;) {
      int h = g;
      uint64_t units = sorted[g].next;
      uint64_t after = sorted[g].after;
      for (; h < size && sorted[h].next == units && sorted[h].after == after; ++h) {
        ids_[static_cast<size_t>(tie.first + h)] = sorted[h].recordId;
      }
      // Still tied when two or more agree and their keys go on behind these units.
      if (h - g > 1 && (after & lastUnit) != 0) {
        Tie more = tie;
        more.first = tie.first + g;
        more.end = tie.first + h;
        more.offset = tie.offset + 2 * UnitsPerPack<U>();
        more.firstPass = false;
        next->push_back(more);
      }
      g = h;
    }
    part += size;
  }
  return true;
}

template class CRunOrder<char>;
template class CRunOrder<unsigned short>;

}  // namespace vdb

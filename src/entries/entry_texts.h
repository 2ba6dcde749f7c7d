// CEntryTexts: the texts of one entry in a single block of memory, N zero-terminated 16-bit
// texts one after another, inside the object when they are short. An entry read from its
// record, built from a host's entry or copied gets all of its texts with at most one
// allocation; setting one text builds the block anew. Without a
// block (all texts empty) every text reads as the empty text. Never throws: a step that needs
// memory answers false without it and leaves the texts as they were.
#ifndef VEXODB_ENTRIES_ENTRY_TEXTS_H
#define VEXODB_ENTRIES_ENTRY_TEXTS_H

#include <cstdint>
#include <cstring>
#include <new>

namespace vdb {

template <int N>
class CEntryTexts {
 public:
  // Units held inside the object itself: the texts of most entries fit, so that an entry and
  // its texts take one allocation together.
  static const int kLocalUnits = 80;
  // Units every block has past its last terminator, which a decoder may write over: a short
  // text can then be copied with one wide store that runs past its end.
  static const int kSlackUnits = 16;

  CEntryTexts() : block_(nullptr) {
    for (int i = 0; i < N; ++i) ends_[i] = static_cast<uint32_t>(i);  // N empty texts
  }
  ~CEntryTexts() { Free(); }
  CEntryTexts(const CEntryTexts&) = delete;
  CEntryTexts& operator=(const CEntryTexts&) = delete;

  // Never null.
  const unsigned short* Get(int i) const { return block_ != nullptr ? block_ + Start(i) : Empty(); }
  int Length(int i) const { return static_cast<int>(ends_[i] - Start(i)); }

  // A new block for texts of these lengths, each terminated; the units are for the caller to
  // fill in through Units. False without memory (or for lengths no block can hold).
  bool Reset(const int64_t lengths[N]) {
    uint64_t total = 0;
    for (int i = 0; i < N; ++i) total += static_cast<uint64_t>(lengths[i]) + 1;
    unsigned short* fresh = nullptr;
    if (total > static_cast<uint64_t>(N)) {
      if (total > UINT32_MAX) return false;
      fresh = total + kSlackUnits <= kLocalUnits
                  ? local_
                  : new (std::nothrow) unsigned short[static_cast<size_t>(total) + kSlackUnits];
      if (fresh == nullptr) return false;
    }
    if (block_ != fresh) Free();
    block_ = fresh;
    uint32_t at = 0;
    for (int i = 0; i < N; ++i) {
      at += static_cast<uint32_t>(lengths[i]);
      ends_[i] = at;
      if (fresh != nullptr) fresh[at] = 0;
      ++at;
    }
    return true;
  }
  // Text i's units after Reset, Length(i) of them.
  unsigned short* Units(int i) { return block_ + Start(i); }
  // The whole block after Reset: each text followed by its terminator, in order; null when
  // every text is empty.
  unsigned short* Block() { return block_; }

  // Text i becomes the length units of text (which may lie in this block); map turns each unit
  // into the one kept.
  template <class Unit, class Map>
  bool Set(int i, const Unit* text, int64_t length, Map map) {
    int64_t lengths[N];
    for (int k = 0; k < N; ++k) lengths[k] = k == i ? length : Length(k);
    CEntryTexts fresh;
    if (!fresh.Reset(lengths)) return false;
    for (int k = 0; k < N; ++k) {
      if (lengths[k] == 0) continue;
      if (k != i) {
        std::memcpy(fresh.Units(k), Get(k), sizeof(unsigned short) * static_cast<size_t>(lengths[k]));
      } else {
        unsigned short* out = fresh.Units(k);
        for (int64_t u = 0; u < length; ++u) out[u] = map(text[u]);
      }
    }
    Take(&fresh);
    return true;
  }

  // These texts become other's, which is left empty.
  void Take(CEntryTexts* other) {
    Free();
    std::memcpy(ends_, other->ends_, sizeof ends_);
    if (other->block_ == other->local_) {
      std::memcpy(local_, other->local_, sizeof(unsigned short) * (ends_[N - 1] + 1));
      block_ = local_;
    } else {
      block_ = other->block_;
    }
    other->block_ = nullptr;
    for (int i = 0; i < N; ++i) other->ends_[i] = static_cast<uint32_t>(i);
  }

  bool CopyFrom(const CEntryTexts& other) {
    if (&other == this) return true;
    if (other.block_ == other.local_) {  // the common short texts: no layout to work out
      Free();
      std::memcpy(ends_, other.ends_, sizeof ends_);
      std::memcpy(local_, other.local_, sizeof(unsigned short) * (ends_[N - 1] + 1));
      block_ = local_;
      return true;
    }
    int64_t lengths[N];
    for (int k = 0; k < N; ++k) lengths[k] = other.Length(k);
    if (!Reset(lengths)) return false;
    if (block_ != nullptr) std::memcpy(block_, other.block_, sizeof(unsigned short) * (ends_[N - 1] + 1));
    return true;
  }

 private:
  static const unsigned short* Empty() {
    static const unsigned short empty[1] = {0};
    return empty;
  }
  uint32_t Start(int i) const { return i == 0 ? 0 : ends_[i - 1] + 1; }
  void Free() {
    if (block_ != local_) delete[] block_;
    block_ = nullptr;
  }

  unsigned short* block_;  // local_, memory of its own, or null when every text is empty
  uint32_t ends_[N];       // where each text's terminator lies in the block
  unsigned short local_[kLocalUnits];
};

// What taking a host's texts found out about each of them, in record order: its length (-1 for
// one too long to count in an int) and the bitwise or of its units as taken, so that a text with
// a unit of 0x100 or more is known without looking at it again.
template <int N>
struct CTextMeasures {
  int length[N];
  unsigned short high[N];
};

}  // namespace vdb

#endif

// PathTable<Value>: values by file path, for the memory file system, which looks a path up at
// every open. Open addressing over a power-of-two array of slots, each holding the path itself
// (short paths inside the slot) and the value, with the paths' hashes in an array of their own:
// a probe reads a word of that array, and only a slot whose hash matches is read, where a
// node-based map reads its bucket and two nodes. Paths are hashed and compared by the code below
// rather than by memcmp, whose calls a sanitizer checks in the builds that fuzz.
//
// Built into test builds only, with the memory file system.
#ifndef VEXODB_PLATFORM_PATH_TABLE_H
#define VEXODB_PLATFORM_PATH_TABLE_H

#if defined(VEXODB_TESTING)

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vdb {

// A path's hash, taken eight units at a time: one load (and in a sanitized build one check) a
// word instead of one a unit.
struct PathHash {
  static size_t Of(const char* data, size_t size) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) h = Mix(h ^ Word(data + i));
    uint64_t tail = 0;
    for (size_t k = 0; i + k < size; ++k) tail |= static_cast<uint64_t>(static_cast<unsigned char>(data[i + k])) << (8 * k);
    h = Mix(h ^ tail);
    return static_cast<size_t>(h ^ (h >> 32));
  }
  // The eight units at at, as one number in the host's byte order.
  static uint64_t Word(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
  size_t operator()(const std::string& path) const noexcept { return Of(path.data(), path.size()); }

 private:
  static uint64_t Mix(uint64_t h) {
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 29);
  }
};

// A path in the caller's memory: size units at data, no terminator needed.
struct PathView {
  const char* data;
  size_t size;
};

struct PathEqual {
  bool operator()(const std::string& a, const std::string& b) const noexcept { return Same(a, b.data(), b.size()); }
  bool operator()(const std::string& a, const PathView& b) const noexcept { return Same(a, b.data, b.size); }

 private:
  static bool Same(const std::string& a, const char* b, size_t size) {
    if (a.size() != size) return false;
    // Paths of one directory share their start: compared from the end, they part at once.
    const char* x = a.data();
    size_t i = size;
    for (; i >= 8; i -= 8) {
      if (PathHash::Word(x + i - 8) != PathHash::Word(b + i - 8)) return false;
    }
    for (; i > 0; --i) {
      if (x[i - 1] != b[i - 1]) return false;
    }
    return true;
  }
};

template <class Value>
class PathTable {
 public:
  // The value at path, or null.
  Value* Find(const std::string& path) { return const_cast<Value*>(static_cast<const PathTable*>(this)->Find(path)); }
  const Value* Find(const std::string& path) const { return Find(path, PathHash()(path)); }
  // The same for a path whose PathHash is known.
  Value* Find(const std::string& path, size_t hash) {
    return const_cast<Value*>(static_cast<const PathTable*>(this)->Find(path, hash));
  }
  const Value* Find(const std::string& path, size_t hash) const {
    size_t i = SlotOf(path, Marked(hash));
    return i == kNone ? nullptr : &slots_[i].value;
  }
  // The same for a path in the caller's memory, so that looking it up copies nothing.
  Value* Find(const PathView& path, size_t hash) {
    size_t i = SlotOf(path, Marked(hash));
    return i == kNone ? nullptr : &slots_[i].value;
  }

  // The value at path, a new one (Value()) when there was none.
  Value& operator[](const std::string& path) {
    const size_t hash = Marked(PathHash()(path));
    size_t i = SlotOf(path, hash);
    if (i != kNone) return slots_[i].value;
    if (2 * (used_ + 1) > slots_.size()) Grow();
    for (i = hash & Mask(); hashes_[i] != 0; i = (i + 1) & Mask()) {
    }
    hashes_[i] = hash;
    slots_[i].path = path;
    slots_[i].value = Value();
    ++used_;
    return slots_[i].value;
  }

  // Removes path with its value: false when it was not there.
  bool Erase(const std::string& path) {
    size_t i = SlotOf(path, Marked(PathHash()(path)));
    if (i == kNone) return false;
    // Each later slot of the run moves back into the gap when its home lies at or before the
    // gap, so that no path is cut off from its home by an empty slot.
    for (size_t j = (i + 1) & Mask(); hashes_[j] != 0; j = (j + 1) & Mask()) {
      size_t home = hashes_[j] & Mask();
      bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
      if (!movable) continue;
      hashes_[i] = hashes_[j];
      slots_[i].path = std::move(slots_[j].path);
      slots_[i].value = std::move(slots_[j].value);
      i = j;
    }
    hashes_[i] = 0;
    slots_[i].path.clear();
    slots_[i].value = Value();
    --used_;
    return true;
  }

  // visit(path, value) for every path, in no particular order.
  template <class Visit>
  void ForEach(Visit&& visit) const {
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (hashes_[i] != 0) visit(slots_[i].path, slots_[i].value);
    }
  }

 private:
  struct Slot {
    std::string path;
    Value value = Value();
  };

  static const size_t kNone = ~static_cast<size_t>(0);

  // A hash as the table keeps it: never 0, which marks a free slot. The top bit is set, which
  // no mask of a slot reaches, so that every slot can be a path's home.
  static size_t Marked(size_t hash) { return hash | ~(~static_cast<size_t>(0) >> 1); }
  size_t Mask() const { return slots_.size() - 1; }

  // The slot holding path (a std::string or a PathView) of the marked hash, or kNone. The
  // hashes lie apart from the slots, so that a probe reads little memory.
  template <class Key>
  size_t SlotOf(const Key& path, size_t hash) const {
    if (slots_.empty()) return kNone;
    for (size_t i = hash & Mask(); hashes_[i] != 0; i = (i + 1) & Mask()) {
      if (hashes_[i] == hash && PathEqual()(slots_[i].path, path)) return i;
    }
    return kNone;
  }

  void Grow() {
    std::vector<Slot> old;
    std::vector<size_t> oldHashes;
    old.swap(slots_);
    oldHashes.swap(hashes_);
    const size_t size = old.empty() ? 64 : 2 * old.size();
    slots_.resize(size);
    hashes_.assign(size, 0);
    for (size_t k = 0; k < old.size(); ++k) {
      if (oldHashes[k] == 0) continue;
      size_t i = oldHashes[k] & Mask();
      while (hashes_[i] != 0) i = (i + 1) & Mask();
      hashes_[i] = oldHashes[k];
      slots_[i] = std::move(old[k]);
    }
  }

  std::vector<Slot> slots_;
  std::vector<size_t> hashes_;  // per slot, the marked hash of its path; 0 for a free slot
  size_t used_ = 0;
};

}  // namespace vdb

#endif

#endif

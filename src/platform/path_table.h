// PathTable<Value>: values by file path, for the memory file system, which looks a path up at
// every open. Open addressing over a power-of-two array of slots, each holding the path's hash,
// the path itself (short paths inside the slot) and the value, so that finding a path reads
// one slot where a node-based map reads its bucket and two nodes. Paths are hashed and compared
// by the code below rather than by memcmp, whose calls a sanitizer checks in the builds that fuzz.
//
// Built into test builds only, with the memory file system.
#ifndef VEXODB_PLATFORM_PATH_TABLE_H
#define VEXODB_PLATFORM_PATH_TABLE_H

#if defined(VEXODB_TESTING)

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vdb {

// FNV-1a, taken a unit at a time so that a caller passing over a path anyway can hash it then.
struct PathHash {
  static const uint64_t kStart = 14695981039346656037ull;
  static uint64_t Step(uint64_t hash, char c) { return (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull; }
  static size_t Finish(uint64_t hash) { return static_cast<size_t>(hash ^ (hash >> 32)); }
  size_t operator()(const std::string& path) const noexcept {
    uint64_t hash = kStart;
    for (char c : path) hash = Step(hash, c);
    return Finish(hash);
  }
};

struct PathEqual {
  bool operator()(const std::string& a, const std::string& b) const noexcept {
    if (a.size() != b.size()) return false;
    // Paths of one directory share their start: compared from the end, they part at once.
    for (size_t i = a.size(); i > 0; --i) {
      if (a[i - 1] != b[i - 1]) return false;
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
    size_t i = SlotOf(path, hash);
    return i == kNone ? nullptr : &slots_[i].value;
  }

  // The value at path, a new one (Value()) when there was none.
  Value& operator[](const std::string& path) {
    const size_t hash = PathHash()(path);
    size_t i = SlotOf(path, hash);
    if (i != kNone) return slots_[i].value;
    if (2 * (used_ + 1) > slots_.size()) Grow();
    for (i = hash & Mask(); slots_[i].used; i = (i + 1) & Mask()) {
    }
    Slot& slot = slots_[i];
    slot.used = true;
    slot.hash = hash;
    slot.path = path;
    slot.value = Value();
    ++used_;
    return slot.value;
  }

  // Removes path with its value: false when it was not there.
  bool Erase(const std::string& path) {
    size_t i = SlotOf(path, PathHash()(path));
    if (i == kNone) return false;
    // Each later slot of the run moves back into the gap when its home lies at or before the
    // gap, so that no path is cut off from its home by an empty slot.
    for (size_t j = (i + 1) & Mask(); slots_[j].used; j = (j + 1) & Mask()) {
      size_t home = slots_[j].hash & Mask();
      bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
      if (!movable) continue;
      slots_[i].hash = slots_[j].hash;
      slots_[i].path = std::move(slots_[j].path);
      slots_[i].value = std::move(slots_[j].value);
      i = j;
    }
    slots_[i].used = false;
    slots_[i].path.clear();
    slots_[i].value = Value();
    --used_;
    return true;
  }

  // visit(path, value) for every path, in no particular order.
  template <class Visit>
  void ForEach(Visit&& visit) const {
    for (const Slot& slot : slots_) {
      if (slot.used) visit(slot.path, slot.value);
    }
  }

 private:
  struct Slot {
    size_t hash = 0;
    bool used = false;
    std::string path;
    Value value = Value();
  };

  static const size_t kNone = ~static_cast<size_t>(0);

  size_t Mask() const { return slots_.size() - 1; }

  // The slot holding path, or kNone.
  size_t SlotOf(const std::string& path, size_t hash) const {
    if (slots_.empty()) return kNone;
    for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      const Slot& slot = slots_[i];
      if (!slot.used) return kNone;
      if (slot.hash == hash && PathEqual()(slot.path, path)) return i;
    }
  }

  void Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.resize(old.empty() ? 64 : 2 * old.size());
    for (Slot& from : old) {
      if (!from.used) continue;
      size_t i = from.hash & Mask();
      while (slots_[i].used) i = (i + 1) & Mask();
      slots_[i] = std::move(from);
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace vdb

#endif

#endif

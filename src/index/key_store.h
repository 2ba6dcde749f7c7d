// CKeyStore: the whole sort keys of index entries, held while the entries are sorted. The keys
// lie one behind the other in blocks (growing up to 64 KiB) and are found by the record id and
// the key kind (title or artist) they were fetched for, the two things a label depends on; they
// are all freed at once, which costs far less than making and freeing one string per entry.
// Never throws: Put answers false without memory.
#ifndef VEXODB_INDEX_KEY_STORE_H
#define VEXODB_INDEX_KEY_STORE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace vdb {

template <class U>
class CKeyStore {
 public:
  CKeyStore() : slots_(nullptr), capacity_(0), used_(0), blocks_(nullptr), free_(nullptr), left_(0), blockBytes_(kFirstBlockBytes) {}
  ~CKeyStore() { Clear(); }
  CKeyStore(const CKeyStore&) = delete;
  CKeyStore& operator=(const CKeyStore&) = delete;

  // Room for count keys in all without growing the table that finds them; false without memory.
  bool Reserve(size_t count) { return count <= Fits() || Rehash(CapacityFor(count)); }

  // Keeps the first length units of key, zero-terminated, for the record and key kind (in
  // place of one they had).
  bool Put(unsigned int recordId, int keyKind, const U* key, size_t length) {
    if (used_ + 1 > Fits() && !Rehash(CapacityFor(2 * used_ + 1))) return false;
    U* copy = reinterpret_cast<U*>(Allocate((length + 1) * sizeof(U)));
    if (copy == nullptr) return false;
    if (length > 0) std::memcpy(copy, key, length * sizeof(U));
    copy[length] = 0;
    uint64_t tag = TagOf(recordId, keyKind);
    Slot* slot = Find(tag);
    if (slot->tag == 0) ++used_;
    *slot = Slot{tag, copy};
    return true;
  }

  // The key kept for the record and key kind, or null.
  const U* Get(unsigned int recordId, int keyKind) const {
    if (capacity_ == 0) return nullptr;
    return Find(TagOf(recordId, keyKind))->key;
  }

  void Clear() {
    delete[] slots_;
    slots_ = nullptr;
    capacity_ = 0;
    used_ = 0;
    while (blocks_ != nullptr) {
      Block* next = blocks_->next;
      ::operator delete(blocks_);
      blocks_ = next;
    }
    free_ = nullptr;
    left_ = 0;
    blockBytes_ = kFirstBlockBytes;
  }

 private:
  struct Slot {
    uint64_t tag;  // 0: empty
    const U* key;
  };
  struct Block {
    Block* next;
  };
  static const size_t kAlign = sizeof(U);
  // Blocks grow from the first size to the largest by doubling: a sort of a few short runs
  // keeps a few keys only.
  static const size_t kFirstBlockBytes = 4 * 1024;
  static const size_t kBlockBytes = 64 * 1024;

  // The table is filled to four fifths at most, so that a search soon meets an empty slot.
  size_t Fits() const { return capacity_ - capacity_ / 5; }
  static size_t CapacityFor(size_t count) { return count + count / 4 + 16; }

  // Never 0, whatever the id.
  static uint64_t TagOf(unsigned int recordId, int keyKind) {
    return (static_cast<uint64_t>(recordId) << 1 | (keyKind != 0 ? 1u : 0u)) + 1;
  }

  // The slot of tag, or the empty slot where it belongs. The table is never full.
  Slot* Find(uint64_t tag) const {
    uint64_t hash = tag * 0x9E3779B97F4A7C15ull;
    size_t i = static_cast<size_t>(((hash >> 32) * static_cast<uint64_t>(capacity_)) >> 32);
    for (;; i = i + 1 == capacity_ ? 0 : i + 1) {
      if (slots_[i].tag == tag || slots_[i].tag == 0) return &slots_[i];
    }
  }

  bool Rehash(size_t capacity) {
    Slot* fresh = new (std::nothrow) Slot[capacity];
    if (fresh == nullptr) return false;
    for (size_t i = 0; i < capacity; ++i) fresh[i] = Slot{0, nullptr};
    Slot* old = slots_;
    size_t oldCapacity = capacity_;
    slots_ = fresh;
    capacity_ = capacity;
    for (size_t i = 0; i < oldCapacity; ++i) {
      if (old[i].tag != 0) *Find(old[i].tag) = old[i];
    }
    delete[] old;
    return true;
  }

  // bytes from the current block, kept aligned for the key's units.
  char* Allocate(size_t bytes) {
    bytes = (bytes + kAlign - 1) / kAlign * kAlign;
    if (bytes > left_) {
      size_t size = bytes > blockBytes_ ? bytes : blockBytes_;
      void* memory = ::operator new(sizeof(Block) + size, std::nothrow);
      if (memory == nullptr) return nullptr;
      if (blockBytes_ < kBlockBytes) blockBytes_ *= 2;
      Block* block = static_cast<Block*>(memory);
      block->next = blocks_;
      blocks_ = block;
      free_ = static_cast<char*>(memory) + sizeof(Block);
      left_ = size;
    }
    char* at = free_;
    free_ += bytes;
    left_ -= bytes;
    return at;
  }

  Slot* slots_;
  size_t capacity_;
  size_t used_;
  Block* blocks_;
  char* free_;
  size_t left_;
  size_t blockBytes_;  // the size of the next block
};

}  // namespace vdb

#endif

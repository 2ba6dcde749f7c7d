// CKeyStore: the whole sort keys of index entries, held while the entries are sorted. The keys
// lie one behind the other in large blocks and are found by the node of their entry; they are
// all freed at once, which costs far less than making and freeing one string per entry. Each
// key remembers the record id it was put for: a node that shows another id finds nothing.
// Never throws: Put answers false without memory.
#ifndef VEXODB_INDEX_KEY_STORE_H
#define VEXODB_INDEX_KEY_STORE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "index/index_node.h"

namespace vdb {

template <class U>
class CKeyStore {
 public:
  typedef TIndexNode<U> Node;

  CKeyStore() : slots_(nullptr), capacity_(0), used_(0), blocks_(nullptr), free_(nullptr), left_(0) {}
  ~CKeyStore() { Clear(); }
  CKeyStore(const CKeyStore&) = delete;
  CKeyStore& operator=(const CKeyStore&) = delete;

  // Room for count keys in all without growing the table that finds them; false without memory.
  bool Reserve(size_t count) { return count <= Fits() || Rehash(CapacityFor(count)); }

  // Keeps the first length units of key, zero-terminated, for node (in place of one it had).
  bool Put(const Node* node, const U* key, size_t length) {
    if (used_ + 1 > Fits() && !Rehash(CapacityFor(2 * used_ + 1))) return false;
    char* entry = Allocate(kIdBytes + (length + 1) * sizeof(U));
    if (entry == nullptr) return false;
    unsigned int recordId = node->recordId;
    std::memcpy(entry, &recordId, kIdBytes);
    U* copy = reinterpret_cast<U*>(entry + kIdBytes);
    if (length > 0) std::memcpy(copy, key, length * sizeof(U));
    copy[length] = 0;
    Slot* slot = Find(node);
    if (slot->node == nullptr) ++used_;
    *slot = Slot{node, copy};
    return true;
  }

  // The key kept for node and its record id, or null.
  const U* Get(const Node* node) const {
    if (capacity_ == 0) return nullptr;
    const Slot* slot = Find(node);
    if (slot->node == nullptr) return nullptr;
    unsigned int recordId = 0;
    std::memcpy(&recordId, reinterpret_cast<const char*>(slot->key) - kIdBytes, kIdBytes);
    return recordId == node->recordId ? slot->key : nullptr;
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
  }

 private:
  struct Slot {
    const Node* node;
    const U* key;
  };
  struct Block {
    Block* next;
  };
  static const size_t kIdBytes = sizeof(unsigned int);
  static const size_t kBlockBytes = 64 * 1024;

  // The table is filled to four fifths at most, so that a search soon meets an empty slot.
  size_t Fits() const { return capacity_ - capacity_ / 5; }
  static size_t CapacityFor(size_t count) { return count + count / 4 + 16; }

  // The slot of node, or the empty slot where it belongs. The table is never full.
  Slot* Find(const Node* node) const {
    uint64_t hash = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node)) * 0x9E3779B97F4A7C15ull;
    size_t i = static_cast<size_t>(((hash >> 32) * static_cast<uint64_t>(capacity_)) >> 32);
    for (;; i = i + 1 == capacity_ ? 0 : i + 1) {
      if (slots_[i].node == node || slots_[i].node == nullptr) return &slots_[i];
    }
  }

  bool Rehash(size_t capacity) {
    Slot* fresh = new (std::nothrow) Slot[capacity];
    if (fresh == nullptr) return false;
    for (size_t i = 0; i < capacity; ++i) fresh[i] = Slot{nullptr, nullptr};
    Slot* old = slots_;
    size_t oldCapacity = capacity_;
    slots_ = fresh;
    capacity_ = capacity;
    for (size_t i = 0; i < oldCapacity; ++i) {
      if (old[i].node != nullptr) *Find(old[i].node) = old[i];
    }
    delete[] old;
    return true;
  }

  // bytes from the current block, kept aligned for the record ids in front of the keys.
  char* Allocate(size_t bytes) {
    bytes = (bytes + kIdBytes - 1) / kIdBytes * kIdBytes;
    if (bytes > left_) {
      size_t size = bytes > kBlockBytes ? bytes : kBlockBytes;
      void* memory = ::operator new(sizeof(Block) + size, std::nothrow);
      if (memory == nullptr) return nullptr;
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
};

}  // namespace vdb

#endif

// CIndexBlock<Index>: the index objects of one family (such as the 256 title buckets of a
// table) built side by side in one allocation rather than one allocation each. Objects are
// destroyed in the order they were built.
#ifndef VEXODB_TABLES_INDEX_BLOCK_H
#define VEXODB_TABLES_INDEX_BLOCK_H

#include <new>
#include <utility>

namespace vdb {

template <class Index>
class CIndexBlock {
 public:
  CIndexBlock() : storage_(nullptr), built_(0), capacity_(0) {}
  ~CIndexBlock() { Clear(); }
  CIndexBlock(const CIndexBlock&) = delete;
  CIndexBlock& operator=(const CIndexBlock&) = delete;

  // Room for count objects, dropping any built before: false without memory.
  bool Reserve(int count) {
    Clear();
    storage_ = static_cast<Index*>(::operator new(sizeof(Index) * static_cast<size_t>(count), std::nothrow));
    if (storage_ == nullptr) return false;
    capacity_ = count;
    return true;
  }

  // The next object, built from args; null when the block is full.
  template <class... Args>
  Index* Add(Args&&... args) {
    if (built_ >= capacity_) return nullptr;
    Index* index = new (storage_ + built_) Index(std::forward<Args>(args)...);
    ++built_;
    return index;
  }

  void Clear() {
    for (int i = 0; i < built_; ++i) storage_[i].~Index();
    ::operator delete(storage_);
    storage_ = nullptr;
    built_ = 0;
    capacity_ = 0;
  }

 private:
  Index* storage_;
  int built_;
  int capacity_;
};

}  // namespace vdb

#endif

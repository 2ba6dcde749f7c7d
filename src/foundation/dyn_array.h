// CDynArray: the library's one container, a contiguous array of small plain values. Its
// capacity always follows the count by a fixed rule (growBy, then doubling), up and down; a
// failed growth leaves the array as it was. Elements are copied as plain bytes; the array
// never owns what a pointer element points to.
#ifndef VEXODB_FOUNDATION_DYN_ARRAY_H
#define VEXODB_FOUNDATION_DYN_ARRAY_H

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace vdb {

template <class T, bool ZeroFill = false>
class CDynArray {
  static_assert(std::is_trivially_copyable<T>::value, "CDynArray holds plain values");

 public:
  explicit CDynArray(int growBy = 16) : growBy_(growBy), count_(0), capacity_(0), data_(nullptr) {}
  ~CDynArray() {
    if (data_ != nullptr) ::operator delete(data_);
  }
  CDynArray(const CDynArray&) = delete;
  CDynArray& operator=(const CDynArray&) = delete;

  void RemoveAll() { Resize(0); }

  bool Append(const T& element) {
    T copy = element;  // the element may live inside the array
    if (count_ == 0x7FFFFFFF || !Resize(count_ + 1)) return false;
    data_[count_ - 1] = copy;
    return true;
  }

  bool RemoveAt(int index) {
    if (index < 0 || index >= count_) return false;
    if (index + 1 < count_) std::memmove(data_ + index, data_ + index + 1, sizeof(T) * (count_ - index - 1));
    if (!Resize(count_ - 1)) --count_;
    return true;
  }

  bool InsertAt(const T& element, int index) {
    if (index < 0 || index > count_) return false;
    T copy = element;  // the element may live inside the array
    if (count_ == 0x7FFFFFFF || !Resize(count_ + 1)) return false;
    if (index < count_ - 1) std::memmove(data_ + index + 1, data_ + index, sizeof(T) * (count_ - 1 - index));
    data_[index] = copy;
    return true;
  }

  int GetCount() const { return count_; }
  int GetCapacity() const { return capacity_; }
  const T* GetAt(int index) const { return data_ + index; }
  T* ElementAt(int index) { return data_ + index; }
  T* GetData() { return data_; }
  const T* GetData() const { return data_; }

  bool Resize(int n) {
    if (n < 0) return false;
    if (n == 0) {
      if (data_ == nullptr) return true;  // already empty: the common case of an unused index
      ::operator delete(data_);
      data_ = nullptr;
      count_ = 0;
      capacity_ = 0;
      return true;
    }
    if (n == count_) return true;
    int cap = CapacityFor(n);
    if (cap == capacity_) {
      count_ = n;
      return true;
    }
    T* fresh = static_cast<T*>(::operator new(sizeof(T) * static_cast<size_t>(cap), std::nothrow));
    if (fresh == nullptr) return false;
    if (ZeroFill) std::memset(static_cast<void*>(fresh), 0, sizeof(T) * static_cast<size_t>(cap));
    int keep = count_ < n ? count_ : n;
    if (keep > 0) std::memcpy(static_cast<void*>(fresh), data_, sizeof(T) * static_cast<size_t>(keep));
    ::operator delete(data_);
    data_ = fresh;
    count_ = n;
    capacity_ = cap;
    return true;
  }

  // Exchanges the contents of two arrays of the same growth rule; never fails.
  void Swap(CDynArray& other) {
    std::swap(growBy_, other.growBy_);
    std::swap(count_, other.count_);
    std::swap(capacity_, other.capacity_);
    std::swap(data_, other.data_);
  }

  // cap(n): growBy for n up to growBy, else growBy (1 when not positive) doubled until >= n.
  int CapacityFor(int n) const {
    if (n <= growBy_) return growBy_;
    long long cap = growBy_ > 0 ? growBy_ : 1;
    while (cap < n) cap *= 2;
    return cap > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(cap);
  }

 private:
  int growBy_;
  int count_;
  int capacity_;
  T* data_;
};

// The 8-byte pair of a hash index: key and value.
struct CKeyValuePair {
  unsigned int key;
  unsigned int value;
};

typedef CDynArray<CKeyValuePair, true> CPairArray;

}  // namespace vdb

#endif

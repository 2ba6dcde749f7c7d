// CScratchBuffer: a work buffer for one operation, on the stack when the common short case
// fits into N elements and on the heap otherwise. Never throws: Reserve answers false without
// memory.
#ifndef VEXODB_FOUNDATION_SCRATCH_BUFFER_H
#define VEXODB_FOUNDATION_SCRATCH_BUFFER_H

#include <cstddef>
#include <new>

namespace vdb {

template <class T, size_t N>
class CScratchBuffer {
 public:
  CScratchBuffer() : data_(local_) {}
  ~CScratchBuffer() { Free(); }
  CScratchBuffer(const CScratchBuffer&) = delete;
  CScratchBuffer& operator=(const CScratchBuffer&) = delete;

  // Room for count elements; the contents are not kept.
  bool Reserve(size_t count) {
    if (count <= N) {
      Free();
      return true;
    }
    T* fresh = new (std::nothrow) T[count];
    if (fresh == nullptr) return false;
    Free();
    data_ = fresh;
    return true;
  }

  T* Get() { return data_; }
  const T* Get() const { return data_; }

 private:
  void Free() {
    if (data_ != local_) delete[] data_;
    data_ = local_;
  }

  T local_[N];
  T* data_;
};

}  // namespace vdb

#endif

// In-place heapsort shared by the indexes: O(n log n) for every input, no memory of its own.
// less(a, b) is a strict ordering of the elements; equal elements end in no particular order.
#ifndef VEXODB_INDEX_HEAP_SORT_H
#define VEXODB_INDEX_HEAP_SORT_H

#include <utility>

namespace vdb {

template <class T, class Less>
void SiftDown(T* items, int root, int size, Less& less) {
  for (;;) {
    int child = 2 * root + 1;
    if (child >= size) return;
    if (child + 1 < size && less(items[child], items[child + 1])) ++child;
    if (!less(items[root], items[child])) return;
    std::swap(items[root], items[child]);
    root = child;
  }
}

// Builds a max-heap over items[0..count), then moves the largest to the end one by one.
template <class T, class Less>
void HeapSort(T* items, int count, Less less) {
  if (items == nullptr || count < 2) return;
  for (int root = count / 2 - 1; root >= 0; --root) SiftDown(items, root, count, less);
  for (int end = count - 1; end > 0; --end) {
    std::swap(items[0], items[end]);
    SiftDown(items, 0, end, less);
  }
}

}  // namespace vdb

#endif

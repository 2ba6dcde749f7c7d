// CIndexSet<Index>: the index objects of one family (such as the 256 title buckets of a
// table), each built in place at its first use, in one block of room taken for all of them
// and kept until the set itself goes (a table opened again reuses it).
// Until a bucket's object is built the bucket is its file name and its count alone, which is
// all that a fresh object would hold, and whether its file was read and found exactly an empty
// index, which is all that an object that counted it would hold: Open, Repair and Close of a
// table then touch the few objects a host uses instead of all of them, and a pass over every
// bucket goes by the empty ones. Built objects are destroyed in bucket order.
#ifndef VEXODB_TABLES_INDEX_SET_H
#define VEXODB_TABLES_INDEX_SET_H

#include <cstddef>
#include <new>

#include "foundation/dyn_array.h"

namespace vdb {

template <class Index>
class CIndexSet {
 public:
  // Builds the object of a bucket at where, naming the file path.
  typedef Index* (*Builder)(void* where, void* context, const char* path);

  CIndexSet()
      : storage_(nullptr),
        room_(0),
        objects_(16),
        counts_(16),
        emptyFiles_(16),
        paths_(nullptr),
        stride_(0),
        build_(nullptr),
        context_(nullptr) {}
  ~CIndexSet() {
    Clear();
    ::operator delete(storage_);
  }
  CIndexSet(const CIndexSet&) = delete;
  CIndexSet& operator=(const CIndexSet&) = delete;

  // Room for count buckets whose files are named at paths, stride apart (the caller keeps
  // them), each with count 0 and no object yet; any set held before is dropped. False without
  // memory, the set then empty.
  bool Reset(int count, const char* paths, size_t stride, Builder build, void* context) {
    Clear();
    if (room_ < count) {
      ::operator delete(storage_);
      storage_ = static_cast<Index*>(::operator new(sizeof(Index) * static_cast<size_t>(count), std::nothrow));
      room_ = storage_ != nullptr ? count : 0;
    }
    bool made = storage_ != nullptr && objects_.Resize(count);
    for (int b = 0; made && b < count; ++b) *objects_.ElementAt(b) = nullptr;  // before Clear may look
    made = made && counts_.Resize(count) && emptyFiles_.Resize(count);
    if (!made) {
      Clear();
      return false;
    }
    for (int b = 0; b < count; ++b) {
      *counts_.ElementAt(b) = 0;
      *emptyFiles_.ElementAt(b) = 0;
    }
    paths_ = paths;
    stride_ = stride;
    build_ = build;
    context_ = context;
    return true;
  }

  // How many buckets the set has (0 before Reset and after Clear).
  int GetCount() const { return objects_.GetCount(); }
  const char* Path(int b) const { return paths_ + static_cast<size_t>(b) * stride_; }
  bool IsBuilt(int b) const { return *objects_.GetAt(b) != nullptr; }

  // The object of bucket b, built now when it is not yet: it starts from the count noted for
  // the bucket, as the object itself would have kept it. Building takes no memory.
  Index* Get(int b) {
    Index*& object = *objects_.ElementAt(b);
    if (object == nullptr) {
      object = build_(storage_ + b, context_, Path(b));
      object->SetCount(*counts_.GetAt(b));
      if constexpr (Index::kKeepsWhatItCounts) {
        if (*emptyFiles_.GetAt(b) != 0) object->AssumeEmptyFileRead();
      }
      *emptyFiles_.ElementAt(b) = 0;
    }
    return object;
  }
  // OpenCount of bucket b without building its object where the file is exactly an empty
  // index's (Index::HoldsNoEntries): the count is then 0, and the object, once built, starts
  // as OpenCount would have left it. False, with nothing changed, for any other file or a
  // built object: the caller then counts through the object.
  bool CountEmptyFile(int b) {
    if (IsBuilt(b) || !Index::HoldsNoEntries(Path(b))) return false;
    *counts_.ElementAt(b) = 0;
    *emptyFiles_.ElementAt(b) = Index::kKeepsWhatItCounts ? 1 : 0;
    return true;
  }
  // For a pass that opens, sorts and closes every bucket: true when bucket b has no object, a
  // count of 0 and a file that is exactly an empty index's (as read before, or found so now).
  // Its object would find nothing to do and write nothing, so the pass goes by it, and what
  // was known of the file is forgotten as the close of the object would forget it.
  bool PassEmpty(int b) {
    if (IsBuilt(b) || *counts_.GetAt(b) != 0) return false;
    if (*emptyFiles_.GetAt(b) == 0 && !Index::HoldsNoEntries(Path(b))) return false;
    *emptyFiles_.ElementAt(b) = 0;
    return true;
  }
  // For a pass that closes every built object: the object of bucket b when built, else null
  // (what was known of the bucket's file is then forgotten, as the close of its object would).
  Index* BuiltToClose(int b) {
    Index* object = *objects_.GetAt(b);
    if (object == nullptr) *emptyFiles_.ElementAt(b) = 0;
    return object;
  }
  // The object of bucket b when it is built, else null.
  Index* Built(int b) const { return *objects_.GetAt(b); }
  // Create of bucket b's index: without an object, the file that a fresh object's Create
  // writes (Index::CreateFile), and the count it would then hold.
  int Create(int b) {
    if (Index* object = *objects_.ElementAt(b)) return object->Create();
    int result = Index::CreateFile(Path(b));
    if (result == 0) *counts_.ElementAt(b) = 0;
    return result;
  }

  int CountOf(int b) const {
    const Index* object = *objects_.GetAt(b);
    return object != nullptr ? object->GetCount() : *counts_.GetAt(b);
  }
  void SetCount(int b, int count) {
    if (Index* object = *objects_.ElementAt(b)) {
      object->SetCount(count);
    } else {
      *counts_.ElementAt(b) = count;
    }
  }

  void Clear() {
    for (int b = 0; b < objects_.GetCount(); ++b) {
      if (Index* object = *objects_.GetAt(b)) object->~Index();
    }
    objects_.RemoveAll();
    counts_.RemoveAll();
    emptyFiles_.RemoveAll();
    paths_ = nullptr;
    stride_ = 0;
  }

 private:
  Index* storage_;  // room for room_ objects, kept from one Reset to the next
  int room_;
  CDynArray<Index*> objects_;  // null for a bucket not built yet
  CDynArray<int> counts_;      // the count of each bucket not built yet
  // 1 for a bucket not built yet whose file was read and found exactly an empty index
  CDynArray<char> emptyFiles_;
  const char* paths_;
  size_t stride_;
  Builder build_;
  void* context_;
};

}  // namespace vdb

#endif

#include "tables/index_paths.h"

#include <cstring>
#include <new>

#include "foundation/errors.h"

namespace vdb {

CIndexPaths::CIndexPaths()
    : block_(nullptr), start_(), stride_(), artistWide_(0), titleWide_(0), layout_(nullptr), dirLength_(0) {}

void CIndexPaths::Clear() {
  delete[] block_;
  block_ = nullptr;
  layout_ = nullptr;
}

void CIndexPaths::Build(const CMyString<char>& directory, const TableLayout& layout) {
  const size_t dirLength = static_cast<size_t>(directory.GetLength());
  // The paths of the same table in the same directory (an Open after a Close, a Repair) are
  // those built before.
  if (block_ != nullptr && layout_ == &layout && dirLength_ == dirLength &&
      std::memcmp(block_ + artistWide_, directory.GetString(), dirLength) == 0) {
    return;
  }
  Clear();
  const char* patterns[kFamilies] = {layout.artistPattern, layout.titlePattern, layout.hashPattern};
  size_t bytes = 0;
  for (int f = 0; f < kFamilies; ++f) {
    start_[f] = bytes;
    stride_[f] = 0;
    if (patterns[f] == nullptr) continue;
    if (std::strstr(patterns[f], "%02X") == nullptr) throw VDB_ERR_INTERNAL;
    // "%02X" becomes two digits: the pattern's length less two, and the terminating zero.
    stride_[f] = dirLength + std::strlen(patterns[f]) - 1;
    bytes += stride_[f] * kBuckets;
  }
  artistWide_ = bytes;
  bytes += dirLength + std::strlen(layout.artistWideName) + 1;
  titleWide_ = bytes;
  bytes += dirLength + std::strlen(layout.titleWideName) + 1;
  block_ = new (std::nothrow) char[bytes];
  if (block_ == nullptr) throw VDB_ERR_MEMORY;

  static const char kHex[] = "0123456789ABCDEF";
  for (int f = 0; f < kFamilies; ++f) {
    if (patterns[f] == nullptr) continue;
    const char* mark = std::strstr(patterns[f], "%02X");
    const size_t before = static_cast<size_t>(mark - patterns[f]);
    // Bucket 0's path in full; every other one is a copy of it with its own two digits.
    char* first = block_ + start_[f];
    std::memcpy(first, directory.GetString(), dirLength);
    std::memcpy(first + dirLength, patterns[f], before);
    first[dirLength + before] = '0';
    first[dirLength + before + 1] = '0';
    std::strcpy(first + dirLength + before + 2, mark + 4);
    char* digits = first + dirLength + before;
    for (int b = 1; b < kBuckets; ++b) {
      digits += stride_[f];
      std::memcpy(digits - dirLength - before, first, stride_[f]);
      digits[0] = kHex[(b >> 4) & 0xF];
      digits[1] = kHex[b & 0xF];
    }
  }
  auto place = [&](size_t at, const char* name) {
    std::memcpy(block_ + at, directory.GetString(), dirLength);
    std::strcpy(block_ + at + dirLength, name);
  };
  place(artistWide_, layout.artistWideName);
  place(titleWide_, layout.titleWideName);
  layout_ = &layout;
  dirLength_ = dirLength;
}

}  // namespace vdb

// CMyString: the owning string of 8-bit (char) or 16-bit (unsigned short) code units that the
// library uses for paths, keys and texts, and that the label operations fill for the host.
//
// Defined entirely here so that a host compiles its own copy. Buffers are exactly as large as
// the text needs (terminator included); copies never share a buffer. Failures throw the nested
// MYSTR_EXCEPTION of the instantiation by value, so the narrow and the wide string throw
// distinct types. The stored form is a 4-byte little-endian count of units (terminator
// included) followed by the units.
#ifndef VEXODB_MYSTRING_H
#define VEXODB_MYSTRING_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace vexodb_detail {
template <size_t N> struct UnsignedUnit;
template <> struct UnsignedUnit<1> { typedef unsigned char Type; };
template <> struct UnsignedUnit<2> { typedef unsigned short Type; };
}  // namespace vexodb_detail

template <class T>
class CMyString {
 public:
  enum MYSTR_EXCEPTION { MYSTR_NULL_POINTER = 0, MYSTR_NO_MEMORY = 1 };

  CMyString() : data_(nullptr), size_(0) {}

  // Takes the units before the first zero, at most maxLength of them when maxLength >= 0.
  CMyString(const T* text, int maxLength) : data_(nullptr), size_(0) {
    if (text == nullptr) throw MYSTR_NULL_POINTER;
    int count = 0;
    while (text[count] != 0 && (maxLength < 0 || count < maxLength)) ++count;
    Adopt(Build(text, count, nullptr, 0), count + 1);
  }

  explicit CMyString(const T* text) : CMyString(text, -1) {}

  CMyString(const CMyString& other) : data_(nullptr), size_(0) { CopyFrom(other); }

  ~CMyString() { Clear(); }

  void Clear() {
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
  }

  CMyString& operator=(const T* text) {
    if (text == nullptr) throw MYSTR_NULL_POINTER;
    int count = UnitCount(text);
    T* fresh = new (std::nothrow) T[static_cast<size_t>(count) + 1];
    if (fresh == nullptr) {
      Clear();
      throw MYSTR_NO_MEMORY;
    }
    std::memcpy(fresh, text, sizeof(T) * (static_cast<size_t>(count) + 1));
    Clear();
    Adopt(fresh, count + 1);
    return *this;
  }

  CMyString& operator=(const CMyString& other) {
    if (this == &other) return *this;
    Clear();
    CopyFrom(other);
    return *this;
  }

  // Units before the first zero unit, never more than the buffer holds.
  int GetLength() const {
    if (data_ == nullptr) return 0;
    int length = 0;
    while (length < size_ && data_[length] != 0) ++length;
    return length;
  }

  int GetSize() const { return size_; }

  // Never null: a string without a buffer yields a static empty text.
  const T* GetString() const {
    static const T empty[1] = {0};
    return data_ != nullptr ? data_ : empty;
  }

  // Narrow strings only. Out-of-range indexes refer to one shared spare unit that reads zero.
  T& operator[](int index) {
    static_assert(sizeof(T) == 1, "the subscript belongs to the narrow string");
    if (index >= 0 && index < size_) return data_[index];
    Spare() = 0;
    return Spare();
  }

  CMyString operator+(const CMyString& other) const {
    int l1 = GetLength();
    int l2 = other.GetLength();
    CMyString result;
    result.Adopt(Build(GetString(), l1, other.GetString(), l2), l1 + l2 + 1);
    return result;
  }

  // The old buffer is replaced only once the new one is complete.
  CMyString& operator+=(const CMyString& other) {
    int l1 = GetLength();
    int l2 = other.GetLength();
    T* fresh = Build(GetString(), l1, other.GetString(), l2);
    Clear();
    Adopt(fresh, l1 + l2 + 1);
    return *this;
  }

  CMyString Left(int n) const {
    static_assert(sizeof(T) == 1, "Left belongs to the narrow string");
    CMyString result;
    if (n <= 0) return result;
    int length = GetLength();
    int count = n < length ? n : length;
    result.Adopt(Build(GetString(), count, nullptr, 0), count + 1);
    return result;
  }

  CMyString Right(int n) const {
    static_assert(sizeof(T) == 1, "Right belongs to the narrow string");
    CMyString result;
    if (n <= 0) return result;
    int length = GetLength();
    int count = n < length ? n : length;
    result.Adopt(Build(GetString() + (length - count), count, nullptr, 0), count + 1);
    return result;
  }

  // Unit-wise comparison of the unsigned values, as strcmp does for zero-terminated texts.
  static int Compare(const T* a, const T* b) {
    typedef typename vexodb_detail::UnsignedUnit<sizeof(T)>::Type U;
    for (;; ++a, ++b) {
      U ua = static_cast<U>(*a);
      U ub = static_cast<U>(*b);
      if (ua != ub) return ua < ub ? -1 : 1;
      if (ua == 0) return 0;
    }
  }

  bool operator==(const CMyString& o) const { return Compare(GetString(), o.GetString()) == 0; }
  bool operator!=(const CMyString& o) const { return Compare(GetString(), o.GetString()) != 0; }
  bool operator<(const CMyString& o) const { return Compare(GetString(), o.GetString()) < 0; }
  bool operator>(const CMyString& o) const { return Compare(GetString(), o.GetString()) > 0; }

  // Bytes of the stored form: the count, then the units with their terminator.
  int GetStoredSize() const { return static_cast<int>(sizeof(T)) * GetLength() + 4 + static_cast<int>(sizeof(T)); }

  // File is any object with Write(const void*, unsigned int) returning nonzero on success.
  template <class File>
  bool WriteToFile(File* file) const {
    if (file == nullptr) return false;
    int length = GetLength();
    unsigned int count = static_cast<unsigned int>(length) + 1;
    unsigned char countBytes[4] = {static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8),
                                   static_cast<unsigned char>(count >> 16), static_cast<unsigned char>(count >> 24)};
    if (!file->Write(countBytes, 4)) return false;
    if (sizeof(T) == 1 || IsLittleEndian()) return file->Write(GetString(), count * sizeof(T)) != 0;
    unsigned char* bytes = new (std::nothrow) unsigned char[count * sizeof(T)];
    if (bytes == nullptr) return false;
    const T* text = GetString();
    for (unsigned int i = 0; i < count; ++i) EncodeUnit(bytes + i * sizeof(T), text[i]);
    bool ok = file->Write(bytes, count * sizeof(T)) != 0;
    delete[] bytes;
    return ok;
  }

  // File is any object with Read, Tell and GetSize as the library's file object has them.
  // A count that the rest of the file cannot hold fails before anything is allocated.
  template <class File>
  bool ReadFromFile(File* file) {
    if (file == nullptr) return false;
    unsigned char countBytes[4];
    if (!file->Read(countBytes, 4)) return false;
    int32_t count = static_cast<int32_t>(static_cast<uint32_t>(countBytes[0]) | static_cast<uint32_t>(countBytes[1]) << 8 |
                                         static_cast<uint32_t>(countBytes[2]) << 16 | static_cast<uint32_t>(countBytes[3]) << 24);
    if (count < 0) return false;
    int position = 0;
    int fileSize = 0;
    if (!file->Tell(&position) || !file->GetSize(&fileSize)) return false;
    int64_t remaining = static_cast<int64_t>(fileSize) - position;
    if (static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(T)) > remaining) return false;
    unsigned char* bytes = new (std::nothrow) unsigned char[static_cast<size_t>(count) * sizeof(T) + 1];
    if (bytes == nullptr) return false;
    bool ok = false;
    if (count == 0 || file->Read(bytes, static_cast<unsigned int>(count) * sizeof(T))) {
      int length = 0;
      while (length < count && DecodeUnit(bytes + static_cast<size_t>(length) * sizeof(T)) != 0) ++length;
      T* fresh = new (std::nothrow) T[static_cast<size_t>(length) + 1];
      if (fresh != nullptr) {
        for (int i = 0; i < length; ++i) fresh[i] = DecodeUnit(bytes + static_cast<size_t>(i) * sizeof(T));
        fresh[length] = 0;
        Clear();
        Adopt(fresh, length + 1);
        ok = true;
      }
    }
    delete[] bytes;
    return ok;
  }

 private:
  static bool IsLittleEndian() {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
  }

  static void EncodeUnit(unsigned char* out, T unit) {
    uint32_t value = static_cast<typename vexodb_detail::UnsignedUnit<sizeof(T)>::Type>(unit);
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
  }

  static T DecodeUnit(const unsigned char* in) {
    uint32_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
    return static_cast<T>(value);
  }

  static T& Spare() {
    static T spare = 0;
    return spare;
  }

  static int UnitCount(const T* text) {
    int count = 0;
    while (text[count] != 0) ++count;
    return count;
  }

  // A zero-filled buffer of n1 + n2 + 1 units holding a[0..n1) then b[0..n2).
  static T* Build(const T* a, int n1, const T* b, int n2) {
    size_t units = static_cast<size_t>(n1) + static_cast<size_t>(n2) + 1;
    T* fresh = new (std::nothrow) T[units];
    if (fresh == nullptr) throw MYSTR_NO_MEMORY;
    std::memset(fresh, 0, units * sizeof(T));
    if (n1 > 0) std::memcpy(fresh, a, sizeof(T) * static_cast<size_t>(n1));
    if (n2 > 0) std::memcpy(fresh + n1, b, sizeof(T) * static_cast<size_t>(n2));
    return fresh;
  }

  void Adopt(T* buffer, int size) {
    data_ = buffer;
    size_ = size;
  }

  // Reproduces the source buffer byte for byte; an empty source leaves no buffer.
  void CopyFrom(const CMyString& other) {
    if (other.data_ == nullptr || other.size_ == 0) return;
    T* fresh = new (std::nothrow) T[static_cast<size_t>(other.size_)];
    if (fresh == nullptr) throw MYSTR_NO_MEMORY;
    std::memcpy(fresh, other.data_, sizeof(T) * static_cast<size_t>(other.size_));
    Adopt(fresh, other.size_);
  }

  T* data_;
  int size_;
};

#endif

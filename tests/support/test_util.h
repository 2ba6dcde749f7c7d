// Helpers shared by the unit tests: a temporary directory per test, whole-file reads and
// writes, hex fixtures, and wide-text literals.
#ifndef VEXODB_TESTS_TEST_UTIL_H
#define VEXODB_TESTS_TEST_UTIL_H

#include <string>
#include <vector>

namespace vdb_test {

typedef std::vector<unsigned char> Bytes;

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool FileExists(const std::string& path);
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
long FileSize(const std::string& path);
// "43 44 45 4E" -> bytes; spaces and newlines are ignored.
Bytes Hex(const std::string& text);
std::string ToHex(const Bytes& bytes);
// UTF-16 units of a UTF-8 literal (BMP only), zero-terminated.
std::u16string U16(const char* utf8);
std::vector<unsigned short> Wide(const char* utf8);

}  // namespace vdb_test

#endif

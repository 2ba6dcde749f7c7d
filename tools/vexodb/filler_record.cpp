#include "filler_record.h"

#include "VexoDb.h"

namespace vexodb_cli {
namespace {

const uint32_t kEmptyText = 5;  // count 1 and the zero byte
const int kNoCategory = 255;

void Put32(std::string* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

}  // namespace

uint32_t MinFillerLength(const TableLayout& layout) {
  return static_cast<uint32_t>(layout.recordHeaderSize) + static_cast<uint32_t>(layout.texts) * kEmptyText;
}

std::string FillerRecord(const TableLayout& layout, uint32_t length) {
  std::string b(layout.recordHeaderSize, '\0');
  b.replace(0, 4, layout.recordMagic, 4);
  Put32(&b, 4, length);
  b[8] = static_cast<char>(1000 & 0xFF);
  b[9] = static_cast<char>(1000 >> 8);
  Put32(&b, 18, ENTRY_FLAG_DELETED);
  // The category code: at 36 behind a disc's hash key and two values, at 32 in a track.
  Put32(&b, layout.hashes ? 36 : 32, kNoCategory);
  const uint32_t padding = length - MinFillerLength(layout);
  b.reserve(length);
  std::string count(4, '\0');
  Put32(&count, 0, padding + 1);
  b += count;
  b.append(padding, ' ');
  b.push_back('\0');
  for (int i = 1; i < layout.texts; ++i) b += std::string("\x01\0\0\0\0", kEmptyText);
  return b;
}

}  // namespace vexodb_cli

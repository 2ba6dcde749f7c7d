#include "foundation/coding.h"

#include <gtest/gtest.h>

namespace vdb {
namespace {

TEST(CodingTest, FixedWidthNumbersAreLittleEndian) {
  char buf[4];
  EncodeFixed32(buf, 0x12345678u);
  EXPECT_EQ(0x78, static_cast<unsigned char>(buf[0]));
  EXPECT_EQ(0x12, static_cast<unsigned char>(buf[3]));
  EXPECT_EQ(0x12345678u, DecodeFixed32(buf));
  EncodeFixed16(buf, 1000);
  EXPECT_EQ(0xE8, static_cast<unsigned char>(buf[0]));
  EXPECT_EQ(0x03, static_cast<unsigned char>(buf[1]));
  EXPECT_EQ(1000, DecodeFixed16(buf));
  EncodeFixed32(buf, 0xFFFFFFFFu);
  EXPECT_EQ(-1, static_cast<int>(DecodeFixed32(buf)));
}

// The first byte is the most significant, bytes above 0x7F included: byte strings order as
// their numbers do.
TEST(CodingTest, BigEndianNumbersOrderAsTheirBytes) {
  const char bytes[8] = {'\x01', '\x23', '\x45', '\x67', '\x89', '\xAB', '\xCD', '\xEF'};
  EXPECT_EQ(0x0123456789ABCDEFull, DecodeBigEndian64(bytes));
  EXPECT_LT(DecodeBigEndian64("The Bla"), DecodeBigEndian64("The Blu"));
  EXPECT_LT(DecodeBigEndian64("Zzzzzzz"), DecodeBigEndian64("\xE9tait\0\0"));
}

}  // namespace
}  // namespace vdb

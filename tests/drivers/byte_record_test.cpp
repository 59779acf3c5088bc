/*
 * Checks reading and writing of numbers and strings at byte offsets in a record. ByteRecord works
 * directly on the caller's array, which is why the tests can compare that array after each write.
 */
#include "drivers/byte_record.h"

#include <gtest/gtest.h>

#include <array>

namespace ossmek {
namespace {

TEST(ByteRecord, NumbersAreLittleEndianAtTheirOffsets) {
  std::array<std::uint8_t, 8> bytes{};
  ByteRecord record(bytes.data(), bytes.size());
  // The low byte goes first: 0x1234 at offset 1 is stored as 0x34, 0x12.
  record.PutU16(1, 0x1234);
  record.PutU32(3, 0xA1B2C3D4);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{0, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0}));
  EXPECT_EQ(record.U16(1), 0x1234);
  EXPECT_EQ(record.U32(3), 0xA1B2C3D4u);
  EXPECT_EQ(record.I32(3), static_cast<std::int32_t>(0xA1B2C3D4u));
}

TEST(ByteRecord, FieldsPastTheEndReadAsZeroAndAreNotWritten) {
  std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
  ByteRecord record(bytes.data(), bytes.size());
  EXPECT_EQ(record.U32(1), 0u);
  EXPECT_EQ(record.U16(3), 0);
  EXPECT_EQ(record.U8(4), 0);
  // The largest possible offset: adding the field size of 2 wraps round to 1, so a bounds check
  // made by adding would let it through.
  EXPECT_EQ(record.U16(static_cast<std::size_t>(-1)), 0);
  record.PutU32(1, 0xFFFFFFFF);
  // Four bytes from offset 2 would end at 6, beyond the 4 available, so nothing is written.
  // Reading the same kind of field below is cut at the end instead.
  record.PutFixedString(2, 4, "abc");
  record.PutCountedString(3, 2, "x");
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(record.FixedString(2, 10), "\x03\x04");
}

TEST(ByteRecord, FixedStringsEndAtNulOrFieldAndAlwaysKeepANul) {
  std::array<std::uint8_t, 6> bytes{};
  bytes.fill(0xEE);
  ByteRecord record(bytes.data(), bytes.size());
  record.PutFixedString(0, 4, "abcdef");
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{'a', 'b', 'c', 0, 0xEE, 0xEE}));
  EXPECT_EQ(record.FixedString(0, 4), "abc");
  record.PutBytes(0, "wxyz");
  EXPECT_EQ(record.FixedString(0, 4), "wxyz");  // a full field without NUL is read whole
  EXPECT_EQ(record.FixedString(0, 4, 2), "wx");
}

TEST(ByteRecord, CountedStringsClampALengthLargerThanTheField) {
  std::array<std::uint8_t, 6> bytes{};
  ByteRecord record(bytes.data(), bytes.size());
  // The field of 4 includes the length byte, leaving room for three characters.
  record.PutCountedString(0, 4, "hello");
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{3, 'h', 'e', 'l', 0, 0}));
  EXPECT_EQ(record.CountedString(0, 4), "hel");
  bytes[0] = 200;  // damaged length byte
  // A stored length of 200 is limited to the 3 characters the field can hold.
  EXPECT_EQ(record.CountedString(0, 4), "hel");
  EXPECT_EQ(record.CountedString(0, 0), "");
}

}  // namespace
}  // namespace ossmek

/*
 * Reads and writes fields in record memory that the caller owns. The string getters go through
 * Bytes, which cuts a range at the record's end, so a string running past it comes back shortened.
 * The setters test the whole field with Fits first and otherwise leave the record untouched, so no
 * field is half written.
 */
#include "drivers/byte_record.h"

#include <algorithm>
#include <cstring>

namespace ossmek {

Text ByteView::FixedString(std::size_t offset, std::size_t fieldSize, std::size_t maxLen) const {
  std::string_view field = Bytes(offset, fieldSize);
  std::size_t end = field.find('\0');
  if (end == std::string_view::npos) end = field.size();
  return Text(field.substr(0, std::min(end, maxLen)));
}

Text ByteView::CountedString(std::size_t offset, std::size_t fieldSize) const {
  if (fieldSize == 0 || !Fits(offset, 1)) return Text();
  // The length is limited twice: a length byte of 200 in a 36-byte field gives 35 here, and Bytes
  // then cuts at the record's end.
  std::size_t length = std::min<std::size_t>(data_[offset], fieldSize - 1);
  return Text(Bytes(offset + 1, length));
}

std::string_view ByteView::Bytes(std::size_t offset, std::size_t length) const {
  if (offset >= size_) return {};
  // offset is below size_ here, so this subtraction cannot wrap, while offset + length could.
  length = std::min(length, size_ - offset);
  return {reinterpret_cast<const char*>(data_ + offset), length};
}

void ByteRecord::PutU8(std::size_t offset, std::uint8_t value) {
  if (Fits(offset, 1)) mutable_[offset] = value;
}

void ByteRecord::PutU16(std::size_t offset, std::uint16_t value) {
  if (!Fits(offset, 2)) return;
  mutable_[offset] = static_cast<std::uint8_t>(value);
  mutable_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void ByteRecord::PutU32(std::size_t offset, std::uint32_t value) {
  if (!Fits(offset, 4)) return;
  // 0x01020304 is stored as 04 03 02 01, whatever the host's byte order.
  for (int i = 0; i < 4; ++i) mutable_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void ByteRecord::PutFixedString(std::size_t offset, std::size_t fieldSize, std::string_view text) {
  if (fieldSize == 0 || !Fits(offset, fieldSize)) return;
  std::memset(mutable_ + offset, 0, fieldSize);
  std::size_t n = std::min(text.size(), fieldSize - 1);
  std::memcpy(mutable_ + offset, text.data(), n);
}

void ByteRecord::PutCountedString(std::size_t offset, std::size_t fieldSize, std::string_view text) {
  if (fieldSize == 0 || !Fits(offset, fieldSize)) return;
  std::memset(mutable_ + offset, 0, fieldSize);
  // The length must fit one byte: 280 characters for a 300-byte field are cut to 255.
  std::size_t n = std::min({text.size(), fieldSize - 1, std::size_t{255}});
  mutable_[offset] = static_cast<std::uint8_t>(n);
  std::memcpy(mutable_ + offset + 1, text.data(), n);
}

void ByteRecord::PutBytes(std::size_t offset, std::string_view bytes) {
  if (!Fits(offset, bytes.size())) return;
  std::memcpy(mutable_ + offset, bytes.data(), bytes.size());
}

void ByteRecord::Fill(std::size_t offset, std::size_t length, std::uint8_t value) {
  if (!Fits(offset, length)) return;
  std::memset(mutable_ + offset, value, length);
}

}  // namespace ossmek

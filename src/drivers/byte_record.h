// Field access for the binary records of the message bases: little-endian
// numbers and fixed, NUL-terminated and length-prefixed strings at byte
// offsets. Every access is bounds-checked: a field that does not fit reads as
// zero or empty and is not written, so a damaged record can never make a
// driver touch memory outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "area/text.h"

namespace ossmek {

// A read-only view over a record's bytes.
class ByteView {
 public:
  ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t size() const { return size_; }
  const std::uint8_t* data() const { return data_; }
  bool Fits(std::size_t offset, std::size_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  std::uint8_t U8(std::size_t offset) const { return Fits(offset, 1) ? data_[offset] : 0; }
  // Inline: every driver reads its records through these, field by field.
  std::uint16_t U16(std::size_t offset) const {
    if (!Fits(offset, 2)) return 0;
    return static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
  }
  std::uint32_t U32(std::size_t offset) const {
    if (!Fits(offset, 4)) return 0;
    return static_cast<std::uint32_t>(data_[offset]) | (static_cast<std::uint32_t>(data_[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(data_[offset + 2]) << 16) | (static_cast<std::uint32_t>(data_[offset + 3]) << 24);
  }
  std::int16_t I16(std::size_t offset) const { return static_cast<std::int16_t>(U16(offset)); }
  std::int32_t I32(std::size_t offset) const { return static_cast<std::int32_t>(U32(offset)); }

  // A string in a field of `fieldSize` bytes that ends at the first NUL or at
  // the field's end; at most `maxLen` bytes of it are returned.
  Text FixedString(std::size_t offset, std::size_t fieldSize, std::size_t maxLen = Text::kMax) const;
  // A length byte followed by the characters, in a field of `fieldSize` bytes
  // (the length byte included). A length larger than the field is clamped.
  Text CountedString(std::size_t offset, std::size_t fieldSize) const;
  // The raw bytes of a range, clamped to the record.
  std::string_view Bytes(std::size_t offset, std::size_t length) const;

 protected:
  const std::uint8_t* data_;
  std::size_t size_;
};

// A writable view: the getters of ByteView plus the matching setters.
class ByteRecord : public ByteView {
 public:
  ByteRecord(std::uint8_t* data, std::size_t size) : ByteView(data, size), mutable_(data) {}

  std::uint8_t* data() { return mutable_; }
  void PutU8(std::size_t offset, std::uint8_t value);
  void PutU16(std::size_t offset, std::uint16_t value);
  void PutU32(std::size_t offset, std::uint32_t value);
  // Zero-fills the field, then stores at most fieldSize - 1 bytes, so a NUL
  // always ends the string inside the field.
  void PutFixedString(std::size_t offset, std::size_t fieldSize, std::string_view text);
  // Zero-fills the field, then stores the length byte and at most
  // fieldSize - 1 characters.
  void PutCountedString(std::size_t offset, std::size_t fieldSize, std::string_view text);
  void PutBytes(std::size_t offset, std::string_view bytes);
  void Fill(std::size_t offset, std::size_t length, std::uint8_t value);

 private:
  std::uint8_t* mutable_;
};

}  // namespace ossmek

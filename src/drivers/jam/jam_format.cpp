#include "drivers/jam/jam_format.h"

#include <array>

#include "platform/ascii.h"

namespace ossmek::jam {

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

std::uint32_t Crc32Update(std::uint32_t crc, std::uint8_t byte) { return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

std::uint32_t NameCrc(std::string_view s) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : s) crc = Crc32Update(crc, static_cast<std::uint8_t>(LowerChar(c)));
  return crc;
}

std::vector<Subfield> Subfields(ByteView image) {
  std::vector<Subfield> fields;
  const std::size_t stated = image.U32(kHdrSubfieldLen);
  std::size_t end = image.size() < kHeaderSize ? kHeaderSize : image.size();
  if (stated < end - kHeaderSize) end = kHeaderSize + stated;
  std::size_t at = kHeaderSize;
  while (at + kSubfieldHead <= end) {
    std::uint16_t id = image.U16(at);
    std::size_t length = image.U32(at + 4);
    if (length > end - at - kSubfieldHead) break;
    fields.push_back(Subfield{id, image.Bytes(at + kSubfieldHead, length)});
    at += kSubfieldHead + length;
  }
  return fields;
}

bool HasSignature(ByteView record) { return record.Bytes(0, 4) == kSignature; }

}  // namespace ossmek::jam

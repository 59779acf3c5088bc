/*
 * Builds the CRC table at compile time, folds lower-cased names through it, and offers the
 * subfield walk as a list.
 */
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
  // An empty name returns this start value unchanged, which equals kNoCrc.
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : s) crc = Crc32Update(crc, static_cast<std::uint8_t>(LowerChar(c)));
  return crc;
}

std::vector<Subfield> Subfields(ByteView image) {
  std::vector<Subfield> fields;
  // The list holds views, not copies, so the image's bytes must outlive it.
  VisitSubfields(image, [&](const Subfield& field) { fields.push_back(field); });
  return fields;
}

// The fourth byte, a NUL, is compared too.
bool HasSignature(ByteView record) { return record.Bytes(0, 4) == kSignature; }

}  // namespace ossmek::jam

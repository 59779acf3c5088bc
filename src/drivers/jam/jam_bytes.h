// Small helpers shared by the parts of the JAM driver: byte views of the
// records held in strings, positioned writes, and the largest number and
// offset the 32-bit fields can hold.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "drivers/byte_record.h"
#include "platform/file.h"

namespace ossmek::jam {

inline constexpr std::int64_t kMaxNumber = std::numeric_limits<std::int32_t>::max();
inline constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

inline ByteView ViewOf(const std::string& bytes) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

inline ByteRecord RecordOf(std::string& bytes) {
  return ByteRecord(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
}

[[nodiscard]] inline int WriteAt(File& file, std::uint64_t offset, std::string_view bytes) {
  return bytes.empty() ? 0 : file.WriteAt(bytes.data(), bytes.size(), static_cast<std::int64_t>(offset));
}

inline std::string U32Bytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  RecordOf(bytes).PutU32(0, value);
  return bytes;
}

inline std::string IndexBytes(std::uint32_t crc, std::uint32_t offset) { return U32Bytes(crc) + U32Bytes(offset); }

}  // namespace ossmek::jam

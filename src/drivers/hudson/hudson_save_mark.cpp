#include "drivers/hudson/hudson_save_mark.h"

#include <cstring>
#include <optional>

namespace ossmek::hudson {

namespace {

struct StringField {
  std::size_t offset, size;
};
constexpr StringField kMarkFields[] = {
    {HeaderRecord::kSubject, HeaderRecord::kSubjectField},
    {HeaderRecord::kWhoFrom, HeaderRecord::kNameField},
    {HeaderRecord::kWhoTo, HeaderRecord::kNameField},
};

constexpr std::uint32_t kFnvBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

constexpr std::uint32_t Mix(std::uint32_t hash, std::string_view bytes) {
  for (char c : bytes) hash = (hash ^ static_cast<std::uint8_t>(c)) * kFnvPrime;
  return hash;
}

std::uint32_t MixWord(std::uint32_t hash, std::uint32_t word) {
  const char bytes[4] = {static_cast<char>(word), static_cast<char>(word >> 8), static_cast<char>(word >> 16),
                         static_cast<char>(word >> 24)};
  return Mix(hash, std::string_view(bytes, sizeof bytes));
}

// Never zero, never one byte four times over: unused bytes that are zeros,
// spaces or 0xFF never read as a tag.
constexpr std::uint32_t kTagSeed = Mix(kFnvBasis, "Hudson save not yet committed");

std::uint32_t Tag(const HeaderRecord& header, std::size_t fieldOffset) {
  std::uint32_t hash = kTagSeed;
  for (std::size_t offset : {HeaderRecord::kMsgNum, HeaderRecord::kStartBlock, HeaderRecord::kNumBlocks})
    hash = MixWord(hash, header.Word(offset));
  hash = MixWord(hash, header.Board());
  hash = MixWord(hash, static_cast<std::uint32_t>(fieldOffset)) | 1u;
  const std::uint32_t low = hash & 0xFF;
  if (hash == low * 0x01010101u) hash ^= 0x100;
  return hash;
}

// The length byte and characters of each record, eight bytes a step (a
// save pays for it on every message). What lies past a record's length is
// left out: a program that copies the records may fill it otherwise.
std::uint32_t TextCheck(std::string_view textRecords) {
  constexpr std::uint64_t kPrime = 1099511628211u;
  std::uint64_t hash = 14695981039346656037u ^ textRecords.size();
  for (std::size_t first = 0; first < textRecords.size(); first += kTextRecordSize) {
    std::string_view record = textRecords.substr(first, kTextRecordSize);
    record = record.substr(0, 1 + static_cast<std::uint8_t>(record[0]));
    std::size_t at = 0;
    for (; at + 8 <= record.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, record.data() + at, sizeof word);
      hash = (hash ^ word) * kPrime;
      hash ^= hash >> 29;
    }
    for (; at < record.size(); ++at) hash = (hash ^ static_cast<std::uint8_t>(record[at])) * kPrime;
  }
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// Where the mark goes in `field`: right after its characters, when 8 bytes
// of the field are unused there.
std::optional<std::size_t> SlotIn(const HeaderRecord& header, const StringField& field) {
  const std::size_t length = header.Byte(field.offset);
  if (length + 1 + kSaveMarkSize > field.size) return std::nullopt;
  return field.offset + 1 + length;
}

std::uint32_t U32At(const HeaderRecord& header, std::size_t offset) {
  return header.Word(offset) | (std::uint32_t{header.Word(offset + 2)} << 16);
}

void PutU32(HeaderRecord& header, std::size_t offset, std::uint32_t value) {
  header.PutWord(offset, static_cast<std::uint16_t>(value));
  header.PutWord(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// The slot that holds this header's tag.
std::optional<std::size_t> MarkedSlot(const HeaderRecord& header) {
  for (const StringField& field : kMarkFields) {
    const std::optional<std::size_t> slot = SlotIn(header, field);
    if (!slot) continue;
    // Most unused bytes are zeros, which no tag is: no tag to work out.
    const std::uint32_t stored = U32At(header, *slot);
    if (stored != 0 && stored == Tag(header, field.offset)) return slot;
  }
  return std::nullopt;
}

}  // namespace

bool PutSaveMark(HeaderRecord& header, std::string_view textRecords) {
  for (const StringField& field : kMarkFields) {
    const std::optional<std::size_t> slot = SlotIn(header, field);
    if (!slot) continue;
    PutU32(header, *slot, Tag(header, field.offset));
    PutU32(header, *slot + 4, TextCheck(textRecords));
    return true;
  }
  return false;
}

bool HasSaveMark(const HeaderRecord& header) { return MarkedSlot(header).has_value(); }

bool TextMatchesSaveMark(const HeaderRecord& header, std::string_view textRecords) {
  const std::optional<std::size_t> slot = MarkedSlot(header);
  return slot && U32At(header, *slot + 4) == TextCheck(textRecords);
}

bool ClearSaveMark(HeaderRecord& header) {
  const std::optional<std::size_t> slot = MarkedSlot(header);
  if (!slot) return false;
  PutU32(header, *slot, 0);
  PutU32(header, *slot + 4, 0);
  return true;
}

}  // namespace ossmek::hudson

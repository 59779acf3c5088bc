/*
 * Converts between the byte layouts of the Hudson files and the values the driver works with:
 * counters, headers, index entries, recipient names and message text. It works on bytes in memory
 * and does no file access. Encode and Decode are a pair whose layouts must stay in step, and so
 * are TextRecords and TextOfRecords.
 */
#include "drivers/hudson/hudson_records.h"

#include <algorithm>
#include <cstring>

namespace ossmek::hudson {

namespace {

constexpr std::size_t kCountersOffset = 6;

// Board 1 is at offset 6 and board 200 at 404. Board 0 would land in front of the counters, so
// callers check the number first.
std::size_t CounterOffset(std::int32_t board) { return kCountersOffset + 2 * static_cast<std::size_t>(board - 1); }

struct Field {
  std::size_t offset;
  std::size_t size;
};

// The fields a write-back may carry from this run; numbering, text position
// and board are the base's.
constexpr Field kWritableFields[] = {
    {HeaderRecord::kPrevReply, 2}, {HeaderRecord::kNextReply, 2}, {HeaderRecord::kTimesRead, 2},
    {HeaderRecord::kDestNet, 2},   {HeaderRecord::kDestNode, 2},  {HeaderRecord::kOrigNet, 2},
    {HeaderRecord::kOrigNode, 2},  {HeaderRecord::kDestZone, 1},  {HeaderRecord::kOrigZone, 1},
    {HeaderRecord::kCost, 2},      {HeaderRecord::kPostTime, HeaderRecord::kPostTimeField},
    {HeaderRecord::kPostDate, HeaderRecord::kPostDateField},
    {HeaderRecord::kWhoTo, HeaderRecord::kNameField},  {HeaderRecord::kWhoFrom, HeaderRecord::kNameField},
    {HeaderRecord::kSubject, HeaderRecord::kSubjectField},
};
constexpr std::size_t kBitFields[] = {HeaderRecord::kMsgAttr, HeaderRecord::kNetAttr};

}  // namespace

InfoRecord InfoRecord::NewBase() {
  InfoRecord info;
  info.Record().PutU16(0, 1);
  return info;
}

std::uint16_t InfoRecord::BoardCount(std::int32_t board) const {
  return IsBoardNumber(board) ? View().U16(CounterOffset(board)) : 0;
}

void InfoRecord::SetBoardCount(std::int32_t board, std::uint16_t value) {
  if (IsBoardNumber(board)) Record().PutU16(CounterOffset(board), value);
}

// Counts stop at 65535 instead of wrapping to 0. For a number that is no board only the total
// changes, because SetBoardCount ignores it.
void InfoRecord::CountAdded(std::int32_t board) {
  if (TotalMsgs() < 0xFFFF) SetTotalMsgs(static_cast<std::uint16_t>(TotalMsgs() + 1));
  if (BoardCount(board) < 0xFFFF) SetBoardCount(board, static_cast<std::uint16_t>(BoardCount(board) + 1));
}

// Stops at 0, since a wrapped count would read as 65535.
void InfoRecord::CountRemoved(std::int32_t board) {
  if (TotalMsgs() > 0) SetTotalMsgs(static_cast<std::uint16_t>(TotalMsgs() - 1));
  if (BoardCount(board) > 0) SetBoardCount(board, static_cast<std::uint16_t>(BoardCount(board) - 1));
}

// bit is a mask, not a position; the other bits of the byte are kept.
void HeaderRecord::SetBit(std::size_t offset, std::uint8_t bit, bool on) {
  std::uint8_t value = Byte(offset);
  PutByte(offset, static_cast<std::uint8_t>(on ? (value | bit) : (value & ~bit)));
}

// Starts from fresh and lays over it only what differs between asRead and current, so a field
// changed in fresh alone survives. Where both changed a whole field, current wins.
HeaderRecord HeaderRecord::Merge(const HeaderRecord& fresh, const HeaderRecord& asRead, const HeaderRecord& current) {
  HeaderRecord merged = fresh;
  for (const Field& field : kWritableFields) {
    if (std::memcmp(asRead.data() + field.offset, current.data() + field.offset, field.size) != 0)
      std::memcpy(merged.data() + field.offset, current.data() + field.offset, field.size);
  }
  for (std::size_t offset : kBitFields) {
    std::uint8_t changed = asRead.Byte(offset) ^ current.Byte(offset);
    // Merged bit by bit, so flags changed on both sides are kept: with fresh 0x05, asRead 0x01 and
    // current 0x03 only 0x02 has changed, and the result is 0x07.
    merged.PutByte(offset, static_cast<std::uint8_t>((fresh.Byte(offset) & ~changed) | (current.Byte(offset) & changed)));
  }
  return merged;
}

IndexEntry IndexEntry::Decode(const std::uint8_t* bytes) {
  ByteView view(bytes, kIndexSize);
  return IndexEntry{view.U16(0), view.U8(2)};
}

void IndexEntry::Encode(std::uint8_t* bytes) const {
  ByteRecord record(bytes, kIndexSize);
  record.PutU16(0, number);
  record.PutU8(2, board);
}

std::array<std::uint8_t, kToIndexSize> ToIndexRecord(std::string_view name) {
  std::array<std::uint8_t, kToIndexSize> record{};
  ByteRecord(record.data(), record.size()).PutCountedString(0, kToIndexSize, name);
  return record;
}

Text ToIndexName(const std::uint8_t* record) { return ByteView(record, kToIndexSize).CountedString(0, kToIndexSize); }

std::size_t TextRecordCount(std::size_t characters) {
  // Empty text still takes one record, with length 0; one character more than kTextRecordChars
  // takes two.
  return characters == 0 ? 1 : (characters + kTextRecordChars - 1) / kTextRecordChars;
}

std::string TextRecords(std::string_view text) {
  std::size_t count = TextRecordCount(text.size());
  // Zero-filled, so the unused tail of the last record holds zeros.
  std::string records(count * kTextRecordSize, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view piece = text.substr(std::min(text.size(), i * kTextRecordChars), kTextRecordChars);
    ByteRecord record(reinterpret_cast<std::uint8_t*>(records.data() + i * kTextRecordSize), kTextRecordSize);
    record.PutU8(0, static_cast<std::uint8_t>(piece.size()));
    record.PutBytes(1, piece);
  }
  return records;
}

void TextOfRecords(const std::uint8_t* records, std::size_t count, std::string& text) {
  text.clear();
  text.reserve(count * kTextRecordChars);
  for (std::size_t i = 0; i < count; ++i) {
    ByteView record(records + i * kTextRecordSize, kTextRecordSize);
    // The length byte decides how much of each record counts, so a short record in the middle adds
    // no padding to the text.
    text.append(record.Bytes(1, record.U8(0)));
  }
}

}  // namespace ossmek::hudson

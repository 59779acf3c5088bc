// The record layouts of a Hudson message base: MSGINFO.BBS (one record),
// MSGHDR.BBS, MSGIDX.BBS and MSGTOIDX.BBS (one parallel record per message)
// and MSGTXT.BBS (text in records of a length byte and 255 characters).
// Every field goes through ByteView/ByteRecord, so a damaged record reads as
// zeros and clamped strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "area/text.h"
#include "drivers/byte_record.h"

namespace ossmek::hudson {

constexpr std::size_t kInfoSize = 406;
constexpr std::size_t kHeaderSize = 187;
constexpr std::size_t kIndexSize = 3;
constexpr std::size_t kToIndexSize = 36;
constexpr std::size_t kTextRecordSize = 256;
constexpr std::size_t kTextRecordChars = 255;

constexpr int kBoards = 200;
constexpr std::uint16_t kDeletedNumber = 65535;   // index mark of a deleted message
constexpr std::uint16_t kHighestNumber = 65534;   // the last number a message can take
constexpr std::int64_t kMaxTextRecords = 65280;   // StartBlock must stay a 16-bit record number

// MsgAttr bits.
constexpr std::uint8_t kAttrDeleted = 0x01;
constexpr std::uint8_t kAttrNetExport = 0x02;  // outgoing netmail not yet exported
constexpr std::uint8_t kAttrNetmail = 0x04;
constexpr std::uint8_t kAttrPrivate = 0x08;
constexpr std::uint8_t kAttrReceived = 0x10;
constexpr std::uint8_t kAttrEchoExport = 0x20;  // outgoing echomail not yet exported
constexpr std::uint8_t kAttrLocal = 0x40;
// NetAttr bits.
constexpr std::uint8_t kNetKillSent = 0x01;
constexpr std::uint8_t kNetSent = 0x02;
constexpr std::uint8_t kNetFileAttach = 0x04;
constexpr std::uint8_t kNetCrash = 0x08;
constexpr std::uint8_t kNetReturnReceiptRequest = 0x10;
constexpr std::uint8_t kNetAuditRequest = 0x20;
constexpr std::uint8_t kNetIsReturnReceipt = 0x40;
constexpr std::uint8_t kNetFileRequest = 0x80;

inline const Text kReceivedName = "* Received *";
inline const Text kDeletedName = "* Deleted *";

inline bool IsBoardNumber(std::int32_t board) { return board >= 1 && board <= kBoards; }

// MSGINFO.BBS.
class InfoRecord {
 public:
  static InfoRecord NewBase();  // LowMsg 1, everything else 0

  std::uint16_t LowMsg() const { return View().U16(0); }
  std::uint16_t HighMsg() const { return View().U16(2); }
  std::uint16_t TotalMsgs() const { return View().U16(4); }
  std::uint16_t BoardCount(std::int32_t board) const;
  void SetHighMsg(std::uint16_t value) { Record().PutU16(2, value); }
  void SetTotalMsgs(std::uint16_t value) { Record().PutU16(4, value); }
  void SetBoardCount(std::int32_t board, std::uint16_t value);
  // A new message on the board / one fewer; counters never wrap.
  void CountAdded(std::int32_t board);
  void CountRemoved(std::int32_t board);

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  bool operator==(const InfoRecord& other) const { return bytes_ == other.bytes_; }

 private:
  ByteView View() const { return ByteView(bytes_.data(), bytes_.size()); }
  ByteRecord Record() { return ByteRecord(bytes_.data(), bytes_.size()); }
  std::array<std::uint8_t, kInfoSize> bytes_{};
};

// One MSGHDR.BBS record.
class HeaderRecord {
 public:
  // Offsets of the fields, in record order.
  enum Offset : std::size_t {
    kMsgNum = 0, kPrevReply = 2, kNextReply = 4, kTimesRead = 6, kStartBlock = 8, kNumBlocks = 10,
    kDestNet = 12, kDestNode = 14, kOrigNet = 16, kOrigNode = 18, kDestZone = 20, kOrigZone = 21,
    kCost = 22, kMsgAttr = 24, kNetAttr = 25, kBoard = 26, kPostTime = 27, kPostDate = 33,
    kWhoTo = 42, kWhoFrom = 78, kSubject = 114,
  };
  static constexpr std::size_t kPostTimeField = 6, kPostDateField = 9, kNameField = 36, kSubjectField = 73;

  void Clear() { bytes_.fill(0); }
  std::uint16_t Word(std::size_t offset) const { return View().U16(offset); }
  std::uint8_t Byte(std::size_t offset) const { return View().U8(offset); }
  Text String(std::size_t offset, std::size_t field) const { return View().CountedString(offset, field); }
  void PutWord(std::size_t offset, std::uint16_t value) { Record().PutU16(offset, value); }
  void PutByte(std::size_t offset, std::uint8_t value) { Record().PutU8(offset, value); }
  void PutString(std::size_t offset, std::size_t field, std::string_view text) {
    Record().PutCountedString(offset, field, text);
  }
  bool Has(std::size_t offset, std::uint8_t bit) const { return (Byte(offset) & bit) != 0; }
  void SetBit(std::size_t offset, std::uint8_t bit, bool on);

  std::uint16_t MsgNum() const { return Word(kMsgNum); }
  std::uint8_t Board() const { return Byte(kBoard); }
  bool IsDeleted() const { return Has(kMsgAttr, kAttrDeleted); }
  Text WhoTo() const { return String(kWhoTo, kNameField); }

  // `current` with the fields (and attribute bits) that differ from `asRead`
  // laid over `fresh`: what a write-back of this run's changes stores, so
  // that a change another program made meanwhile is kept. Numbering, text
  // position and board always come from `fresh`.
  static HeaderRecord Merge(const HeaderRecord& fresh, const HeaderRecord& asRead, const HeaderRecord& current);

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  bool operator==(const HeaderRecord& other) const { return bytes_ == other.bytes_; }

 private:
  ByteView View() const { return ByteView(bytes_.data(), bytes_.size()); }
  ByteRecord Record() { return ByteRecord(bytes_.data(), bytes_.size()); }
  std::array<std::uint8_t, kHeaderSize> bytes_{};
};

// One MSGIDX.BBS record: message number and board.
struct IndexEntry {
  std::uint16_t number = 0;
  std::uint8_t board = 0;

  static IndexEntry Decode(const std::uint8_t* bytes);
  void Encode(std::uint8_t* bytes) const;
};

// One MSGTOIDX.BBS record: the recipient as a counted string.
std::array<std::uint8_t, kToIndexSize> ToIndexRecord(std::string_view name);
Text ToIndexName(const std::uint8_t* record);

// The records a text is stored in: `records` of 256 bytes, at least one
// (an empty text is one record of length 0).
std::string TextRecords(std::string_view text);
std::size_t TextRecordCount(std::size_t characters);
// The characters of `count` stored text records, each cut to its length byte,
// into `text` (whose storage is reused from message to message).
void TextOfRecords(const std::uint8_t* records, std::size_t count, std::string& text);

}  // namespace ossmek::hudson

// The JAM file layouts as byte offsets, the name CRC, and the subfield walk
// shared by every part of the JAM driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/byte_record.h"

namespace ossmek::jam {

// Header-information block at the start of the header file.
constexpr std::size_t kInfoSize = 1024;
constexpr std::size_t kInfoSignature = 0;
constexpr std::size_t kInfoDateCreated = 4;
constexpr std::size_t kInfoModCounter = 8;
constexpr std::size_t kInfoActiveMsgs = 12;
constexpr std::size_t kInfoPasswordCrc = 16;
constexpr std::size_t kInfoBaseMsgNum = 20;

// Message header, followed in the header file by its subfields.
constexpr std::size_t kHeaderSize = 76;
constexpr std::size_t kHdrSignature = 0;
constexpr std::size_t kHdrRevision = 4;
// The reserved word, 0 for every program; ours holds kUncommitted from the
// save until the commit has synced the base (jam_repair.h).
constexpr std::size_t kHdrReserved = 6;
constexpr std::uint16_t kUncommitted = 0x4355;
constexpr std::size_t kHdrSubfieldLen = 8;
constexpr std::size_t kHdrTimesRead = 12;
constexpr std::size_t kHdrMsgIdCrc = 16;
constexpr std::size_t kHdrReplyCrc = 20;
constexpr std::size_t kHdrReplyTo = 24;
constexpr std::size_t kHdrFirstReply = 28;
constexpr std::size_t kHdrNextReply = 32;
constexpr std::size_t kHdrDateWritten = 36;
constexpr std::size_t kHdrDateReceived = 40;
constexpr std::size_t kHdrDateProcessed = 44;
constexpr std::size_t kHdrMsgNum = 48;
constexpr std::size_t kHdrAttribute = 52;
constexpr std::size_t kHdrAttribute2 = 56;
constexpr std::size_t kHdrTextOffset = 60;
constexpr std::size_t kHdrTextLen = 64;
constexpr std::size_t kHdrPasswordCrc = 68;
constexpr std::size_t kHdrCost = 72;

// Subfield: 16-bit id, 16-bit high id, 32-bit data length, then the data.
constexpr std::size_t kSubfieldHead = 8;

// Index record: name CRC of the recipient, header offset.
constexpr std::size_t kIndexSize = 8;
constexpr std::uint32_t kNoHeader = 0xFFFFFFFF;  // an emptied (deleted) record has both words so

// Last-read record.
constexpr std::size_t kLastReadSize = 16;
constexpr std::size_t kLrUserCrc = 0;
constexpr std::size_t kLrUserId = 4;
constexpr std::size_t kLrLastRead = 8;
constexpr std::size_t kLrHighRead = 12;

constexpr std::uint32_t kNoCrc = 0xFFFFFFFF;

enum SubfieldId : std::uint16_t {
  kOAddress = 0,
  kDAddress = 1,
  kSenderName = 2,
  kReceiverName = 3,
  kMsgId = 4,
  kReplyId = 5,
  kSubject = 6,
  kPid = 7,
  kEnclosedFile = 9,
  kFileRequest = 11,
  kFtsKludge = 2000,
  kSeenBy = 2001,
  kPath = 2002,
  kFlags = 2003,
  kTzUtc = 2004,
};

// Attribute bits.
constexpr std::uint32_t kAttrLocal = 0x00000001;
constexpr std::uint32_t kAttrPrivate = 0x00000004;
constexpr std::uint32_t kAttrRead = 0x00000008;
constexpr std::uint32_t kAttrSent = 0x00000010;
constexpr std::uint32_t kAttrKillSent = 0x00000020;
constexpr std::uint32_t kAttrCrash = 0x00000100;
constexpr std::uint32_t kAttrFileRequest = 0x00001000;
constexpr std::uint32_t kAttrFileAttach = 0x00002000;
constexpr std::uint32_t kAttrReceiptRequest = 0x00010000;
constexpr std::uint32_t kAttrAuditRequest = 0x00020000;
constexpr std::uint32_t kAttrTypeLocal = 0x00800000;
constexpr std::uint32_t kAttrTypeEcho = 0x01000000;
constexpr std::uint32_t kAttrTypeNet = 0x02000000;
constexpr std::uint32_t kAttrDeleted = 0x80000000;

inline constexpr std::string_view kSignature("JAM\0", 4);

// One CRC-32 step (reflected polynomial 0xEDB88320).
std::uint32_t Crc32Update(std::uint32_t crc, std::uint8_t byte);
// CRC-32 of the lower-cased text from 0xFFFFFFFF, without the final inversion.
std::uint32_t NameCrc(std::string_view s);

struct Subfield {
  std::uint16_t id = 0;
  std::string_view data;
};

// The subfields of a header image (header plus subfield bytes), in their
// order. The walk stops at the first subfield that does not lie wholly
// inside both the image and the header's stated subfield length.
std::vector<Subfield> Subfields(ByteView image);

// The same walk, each subfield handed to `visit` as it is found: a reader
// that wants a few fields makes no list.
template <class Visit>
void VisitSubfields(ByteView image, Visit&& visit) {
  const std::size_t stated = image.U32(kHdrSubfieldLen);
  std::size_t end = image.size() < kHeaderSize ? kHeaderSize : image.size();
  if (stated < end - kHeaderSize) end = kHeaderSize + stated;
  std::size_t at = kHeaderSize;
  while (at + kSubfieldHead <= end) {
    std::uint16_t id = image.U16(at);
    std::size_t length = image.U32(at + 4);
    if (length > end - at - kSubfieldHead) break;
    visit(Subfield{id, image.Bytes(at + kSubfieldHead, length)});
    at += kSubfieldHead + length;
  }
}

bool HasSignature(ByteView record);

}  // namespace ossmek::jam

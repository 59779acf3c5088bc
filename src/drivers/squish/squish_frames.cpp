#include "drivers/squish/squish_frames.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/dos_error.h"

namespace ossmek::squish {

namespace {

// The file helpers count in 16-bit records; large transfers go in pieces.
constexpr std::size_t kChunk = 32768;

}  // namespace

FrameHeader FrameHeader::Decode(const ByteView& bytes) {
  FrameHeader f;
  f.id = bytes.U32(0);
  f.next = bytes.U32(4);
  f.prev = bytes.U32(8);
  f.frameLength = bytes.U32(12);
  f.messageLength = bytes.U32(16);
  f.controlLength = bytes.U32(20);
  f.type = bytes.U16(24);
  f.reserved = bytes.U16(26);
  return f;
}

void FrameHeader::Encode(ByteRecord bytes) const {
  bytes.PutU32(0, id);
  bytes.PutU32(4, next);
  bytes.PutU32(8, prev);
  bytes.PutU32(12, frameLength);
  bytes.PutU32(16, messageLength);
  bytes.PutU32(20, controlLength);
  bytes.PutU16(24, type);
  bytes.PutU16(26, reserved);
}

std::uint32_t NameHash(std::string_view name) {
  std::uint32_t h = 0;
  for (char ch : name) {
    h = (h << 4) + static_cast<std::uint8_t>(LowerChar(ch));
    std::uint32_t g = h & 0xF0000000u;
    if (g != 0) h |= g >> 24;
  }
  return h & 0x7FFFFFFFu;
}

int ReadAt(FileHandle& file, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  if (!SeekRecord(file, static_cast<std::int64_t>(offset))) return LastIoError();
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (got < count) {
    std::uint16_t piece = static_cast<std::uint16_t>(std::min(kChunk, count - got));
    std::uint16_t read = 0;
    if (!ReadRecords(file, out + got, piece, read)) return LastIoError();
    got += read;
    if (read < piece) break;
  }
  return kDosOk;
}

int WriteAt(FileHandle& file, std::uint64_t offset, const void* buffer, std::size_t count) {
  if (!SeekRecord(file, static_cast<std::int64_t>(offset))) return LastIoError();
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  for (std::size_t done = 0; done < count;) {
    std::uint16_t piece = static_cast<std::uint16_t>(std::min(kChunk, count - done));
    if (!WriteRecords(file, in + done, piece)) return LastIoError();
    done += piece;
  }
  return kDosOk;
}

int FrameFile::Read(std::uint32_t offset, FrameHeader& frame) const {
  frame = FrameHeader{};
  std::int64_t size = Size();
  if (offset < headerLength_ || size < 0 || std::int64_t{offset} + std::int64_t{kFrameHeaderSize} > size)
    return kDamagedFrame;
  std::uint8_t bytes[kFrameHeaderSize] = {};
  std::size_t got = 0;
  if (int rc = ReadAt(file_, offset, bytes, sizeof bytes, got); rc != kDosOk) return rc;
  if (got != sizeof bytes) return kDamagedFrame;
  frame = FrameHeader::Decode(ByteView(bytes, sizeof bytes));
  return frame.id == kFrameId ? int{kDosOk} : int{kDamagedFrame};
}

int FrameFile::ReadOfType(std::uint32_t offset, std::uint16_t type, FrameHeader& frame) const {
  int rc = Read(offset, frame);
  if (rc == kDosOk && frame.type != type) rc = kDamagedFrame;
  return rc;
}

int FrameFile::Write(std::uint32_t offset, const FrameHeader& frame) const {
  if (offset < headerLength_) return kDamagedFrame;
  std::uint8_t bytes[kFrameHeaderSize] = {};
  frame.Encode(ByteRecord(bytes, sizeof bytes));
  return WriteAt(file_, offset, bytes, sizeof bytes);
}

}  // namespace ossmek::squish

#include "drivers/squish/squish_frames.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii.h"
#include "platform/dos_error.h"

namespace ossmek::squish {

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

// Two running sums over the 32-bit words (Fletcher's, in 64 bits): a block
// of a torn write left as zeros or as older bytes moves them, wherever it
// lies; then mixed down to 16 bits.
std::uint16_t FrameCheck(const std::uint8_t* data, std::size_t size) {
  auto word = [data](std::size_t at, std::size_t count) {
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < count; ++k) w |= std::uint32_t{data[at + k]} << (8 * k);
    return w;
  };
  std::uint64_t sum = size, weighted = 0;
  std::size_t at = 0;
  for (; at + 4 <= size; at += 4) {
    sum += word(at, 4);
    weighted += sum;
  }
  sum += word(at, size - at);
  weighted += sum;
  std::uint64_t mixed = sum * 0x9E3779B97F4A7C15ull ^ weighted * 0xC2B2AE3D27D4EB4Full;
  mixed ^= mixed >> 29;
  mixed *= 0xBF58476D1CE4E5B9ull;
  mixed ^= mixed >> 32;
  const auto check = static_cast<std::uint16_t>(mixed >> 48);
  return check == 0 ? 1 : check;
}

// The top four bits are ORed into bits 4 to 7 but stay set until the next shift pushes them out:
// 0x12345608 becomes 0x12345618. An empty name hashes to 0.
std::uint32_t NameHash(std::string_view name) {
  std::uint32_t h = 0;
  for (char ch : name) {
    h = (h << 4) + static_cast<std::uint8_t>(LowerChar(ch));
    std::uint32_t g = h & 0xF0000000u;
    if (g != 0) h |= g >> 24;
  }
  return h & 0x7FFFFFFFu;
}

// One positioned call per transfer: a seek and a read (or write) would be two
// system calls for every frame header. The platform retries a sharing conflict.
int ReadAt(FileHandle& file, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  if (!file.file.IsOpen()) return kIoFileNotOpen;
  int rc = file.file.ReadAt(buffer, count, static_cast<std::int64_t>(offset), got);
  return rc;
}

int WriteAt(FileHandle& file, std::uint64_t offset, const void* buffer, std::size_t count) {
  if (!file.file.IsOpen()) return kIoFileNotOpen;
  int rc = file.file.WriteAt(buffer, count, static_cast<std::int64_t>(offset));
  return rc;
}

int FrameFile::Read(std::uint32_t offset, FrameHeader& frame) const {
  // Cleared first, so a refused offset or failed read leaves zeros, not an earlier frame's links;
  // with a wrong identifier the decoded fields remain.
  frame = FrameHeader{};
  // A frame header the file does not hold whole comes back short.
  if (offset < headerLength_) return kDamagedFrame;
  std::uint8_t bytes[kFrameHeaderSize] = {};
  std::size_t got = 0;
  if (int rc = ReadAt(file_, offset, bytes, sizeof bytes, got); rc != kDosOk) return rc;
  // ReadAt reports a short read as success, so only the byte count reveals a header cut off by the
  // file's end.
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
  // Keeps a bad link, 0 included, from overwriting the base header.
  if (offset < headerLength_) return kDamagedFrame;
  std::uint8_t bytes[kFrameHeaderSize] = {};
  frame.Encode(ByteRecord(bytes, sizeof bytes));
  return WriteBytes(offset, bytes, sizeof bytes);
}

int FrameFile::WriteBytes(std::uint64_t offset, const void* data, std::size_t count) const {
  int rc = WriteAt(file_, offset, data, count);
  if (window_ != nullptr) {
    if (rc == kDosOk) window_->Patch(offset, data, count);
    else window_->Drop();  // what the file holds there is not known
  }
  return rc;
}

// Copies only the overlap and never grows the window. With start 1000 and size 500, 28 bytes
// written at 990 change bytes 1000 to 1017, taken from data + 10.
void ReadWindow::Patch(std::uint64_t offset, const void* data, std::size_t count) {
  std::uint64_t end = start + size;
  std::uint64_t from = std::max(offset, start), to = std::min(offset + count, end);
  if (from >= to) return;
  std::memcpy(bytes.data() + (from - start), static_cast<const std::uint8_t*>(data) + (from - offset), to - from);
}

}  // namespace ossmek::squish

// The Squish data file: its base header, the frame header that starts every
// frame, the message header, and reads and writes at byte offsets of the data
// file. Every link is checked before it is followed or written through: a
// damaged base can make an operation fail, never make it read or write
// outside the frames it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "drivers/byte_record.h"
#include "drivers/file_helpers.h"

namespace ossmek::squish {

// Base header, at offset 0 of the data file.
constexpr std::size_t kBaseHeaderSize = 256;    // bases we create
constexpr std::size_t kBaseHeaderBuffer = 356;  // the longest header accepted
constexpr std::size_t kBaseHeaderMinimum = 132; // the fields in use end here
constexpr std::size_t kBaseLength = 0;
// Reserved words other Squish programs leave alone: our mark of a change
// under way, where the index copy of that change lies and from which entry
// of the new index it holds (both in entries).
constexpr std::size_t kBaseChangeMark = 2;
constexpr std::size_t kBaseCopyAt = 132;
constexpr std::size_t kBaseCopyFrom = 136;
constexpr std::size_t kBaseCopyEnd = 140;  // a shorter header has no room for them
constexpr std::size_t kBaseCount = 4;
constexpr std::size_t kBaseHighest = 8;
constexpr std::size_t kBaseSkip = 12;
constexpr std::size_t kBaseHighWater = 16;
constexpr std::size_t kBaseNextNumber = 20;
constexpr std::size_t kBaseName = 24;
constexpr std::size_t kBaseNameField = 80;
constexpr std::size_t kBaseNameMax = 77;
constexpr std::size_t kBaseFirstFrame = 104;
constexpr std::size_t kBaseLastFrame = 108;
constexpr std::size_t kBaseFirstFree = 112;
constexpr std::size_t kBaseLastFree = 116;
constexpr std::size_t kBaseEndOffset = 120;
constexpr std::size_t kBaseMaxMessages = 124;
constexpr std::size_t kBaseKeepDays = 128;
constexpr std::size_t kBaseFrameLength = 130;

// The change mark: frames are changing and the index entries from the copy
// position on are not to be trusted; or the copy there is whole and, with
// the entries before the ones it holds, is the index.
constexpr std::uint16_t kMarkFramesChanging = 0x4D31;
constexpr std::uint16_t kMarkIndexCopied = 0x4D32;
// Saves not yet committed: the index entries from the copy position on name
// frames that may not have reached the disk whole.
constexpr std::uint16_t kMarkSavesUnsure = 0x4D33;

// Bytes of the text with a meaning of their own.
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kSoftReturn = static_cast<char>(0x8D);
constexpr char kKludgeStart = 1;

// Frame header.
constexpr std::size_t kFrameHeaderSize = 28;
constexpr std::size_t kFrameHeaderMaximum = 1024;  // a larger field is damage
constexpr std::uint32_t kFrameId = 0xAFAE4453;
constexpr std::uint16_t kFrameMessage = 0;
constexpr std::uint16_t kFrameFree = 1;

// Message header.
constexpr std::size_t kMessageHeaderSize = 238;
constexpr std::size_t kMsgAttributes = 0;
constexpr std::size_t kMsgFrom = 4;
constexpr std::size_t kMsgTo = 40;
constexpr std::size_t kMsgSubject = 76;
constexpr std::size_t kMsgOrig = 148;
constexpr std::size_t kMsgDest = 156;
constexpr std::size_t kMsgDateWritten = 164;
constexpr std::size_t kMsgDateArrived = 168;
constexpr std::size_t kMsgUtcOffset = 172;
constexpr std::size_t kMsgReplyTo = 174;
constexpr std::size_t kMsgReplies = 178;
constexpr std::size_t kMsgNumber = 214;
constexpr std::size_t kMsgDateText = 218;
constexpr std::size_t kMsgDateTextField = 20;

// Message attribute bits.
constexpr std::uint32_t kAttrPrivate = 0x0001;
constexpr std::uint32_t kAttrCrash = 0x0002;
constexpr std::uint32_t kAttrReceived = 0x0004;
constexpr std::uint32_t kAttrSent = 0x0008;
constexpr std::uint32_t kAttrFileAttach = 0x0010;
constexpr std::uint32_t kAttrKillSent = 0x0080;
constexpr std::uint32_t kAttrLocal = 0x0100;
constexpr std::uint32_t kAttrFileRequest = 0x0800;
constexpr std::uint32_t kAttrReceiptRequest = 0x1000;
constexpr std::uint32_t kAttrIsReceipt = 0x2000;
constexpr std::uint32_t kAttrAuditRequest = 0x4000;
constexpr std::uint32_t kAttrScanned = 0x00010000;

// Index entry.
constexpr std::size_t kIndexEntrySize = 12;
constexpr std::size_t kIndexOffset = 0;
constexpr std::size_t kIndexNumber = 4;
constexpr std::size_t kIndexHash = 8;

// The driver's own results, besides the DOS and I/O numbers it passes on.
// Their values are the numbers the callers see.
enum class SquishError : std::int16_t {
  IndexOpenFailed = 100,      // the index file would not open
  DataFileOpen = 176,         // a base is created while this object has one open
  BadBaseHeader = 1001,       // the base header's frame header length is impossible
  DamagedFrame = 1002,        // a link or frame fails its check
  MessageGone = 1003,         // the message is no longer in the base
  BaseFull = 1004,            // a new frame would pass the 4 GB offsets
  MessageBeingWritten = 1005, // another writer's placeholder stays in the index
};
constexpr std::int16_t CodeOf(SquishError error) { return static_cast<std::int16_t>(error); }

constexpr std::int16_t kIndexOpenFailed = CodeOf(SquishError::IndexOpenFailed);
constexpr std::int16_t kDataFileOpen = CodeOf(SquishError::DataFileOpen);
constexpr std::int16_t kBadBaseHeader = CodeOf(SquishError::BadBaseHeader);
constexpr std::int16_t kDamagedFrame = CodeOf(SquishError::DamagedFrame);
constexpr std::int16_t kMessageGone = CodeOf(SquishError::MessageGone);
constexpr std::int16_t kBaseFull = CodeOf(SquishError::BaseFull);
constexpr std::int16_t kMessageBeingWritten = CodeOf(SquishError::MessageBeingWritten);

struct FrameHeader {
  std::uint32_t id = 0;
  std::uint32_t next = 0;
  std::uint32_t prev = 0;
  std::uint32_t frameLength = 0;
  std::uint32_t messageLength = 0;
  std::uint32_t controlLength = 0;
  std::uint16_t type = 0;
  std::uint16_t reserved = 0;

  static FrameHeader Decode(const ByteView& bytes);
  void Encode(ByteRecord bytes) const;
};

// The Squish index hash of a recipient name; ASCII letters count without case.
std::uint32_t NameHash(std::string_view name);

// The check value a save puts in the frame header's reserved word, over the
// control information and text (never rewritten); never 0, which a frame
// another program wrote carries.
std::uint16_t FrameCheck(const std::uint8_t* data, std::size_t size);

// Reads up to `count` bytes at `offset`; `got` is what was there. Returns the
// I/O result (a short read is no error).
[[nodiscard]] int ReadAt(FileHandle& file, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got);
// Writes all `count` bytes at `offset`, or returns the error.
[[nodiscard]] int WriteAt(FileHandle& file, std::uint64_t offset, const void* buffer, std::size_t count);

// What a reader last read of the data file in one piece, so that a walk
// through the area in file order reads it in large pieces rather than one
// call per message. Writes made through a FrameFile go through to it; what
// other programs change is seen once it is dropped (whenever the index shows
// that the base changed, and at the start of every walk).
struct ReadWindow {
  std::vector<std::uint8_t> bytes;
  std::uint64_t start = 0;
  std::size_t size = 0;  // bytes held from `start`
  bool current = false;  // false: the bytes stay for the message being read, but are not used again

  bool Holds(std::uint64_t offset, std::uint64_t count) const {
    return current && offset >= start && offset + count <= start + size;
  }
  void Drop() { current = false; }
  void Patch(std::uint64_t offset, const void* data, std::size_t count);
};

// Frame access over an open data file whose base header is `headerLength`
// bytes long.
class FrameFile {
 public:
  FrameFile(FileHandle& file, std::uint32_t headerLength, ReadWindow* window = nullptr)
      : file_(file), headerLength_(headerLength), window_(window) {}

  // Reads the frame header at `offset` when the offset lies past the base
  // header, the frame header lies inside the file and carries the frame
  // identifier; otherwise kDamagedFrame (or the I/O error).
  [[nodiscard]] int Read(std::uint32_t offset, FrameHeader& frame) const;
  // Read, and the frame is of `type`.
  [[nodiscard]] int ReadOfType(std::uint32_t offset, std::uint16_t type, FrameHeader& frame) const;
  [[nodiscard]] int Write(std::uint32_t offset, const FrameHeader& frame) const;
  // Any bytes of the data file, the read window kept up to date.
  [[nodiscard]] int WriteBytes(std::uint64_t offset, const void* data, std::size_t count) const;
  std::int64_t Size() const { return file_.file.Size(); }
  // Cuts the data file back to `size` (what a failed append left behind).
  [[nodiscard]] int CutTo(std::uint64_t size) const {
    if (window_ != nullptr) window_->Drop();
    return file_.file.Truncate(static_cast<std::int64_t>(size));
  }

 private:
  FileHandle& file_;
  std::uint32_t headerLength_;
  ReadWindow* window_;
};

}  // namespace ossmek::squish

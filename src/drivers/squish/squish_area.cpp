#include "drivers/squish/squish_area.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <thread>
#include <utility>

#include "area/date_time.h"
#include "area/text_utils.h"
#include "platform/dos_error.h"
#include "platform/file.h"

namespace ossmek {

using namespace squish;

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kSoftReturn = static_cast<char>(0x8D);
constexpr char kKludgeStart = 1;
// The read window: small while frames are met out of file order, growing to
// the largest while a walk meets them in order.
constexpr std::size_t kWindowSmallest = 8192;
constexpr std::size_t kWindowLargest = 65536;
constexpr std::size_t kMaxText = 0x7FFF0000;  // the text position is a signed 32-bit number
constexpr std::uint16_t kHeaderLengthLimit = 357;

// How many of the first `count` bytes are characters or blanks, neither
// control characters nor soft CRs: eight bytes at a time, then one by one.
std::size_t PlainRun(const std::uint8_t* bytes, std::size_t count) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  std::size_t run = 0;
  for (; run + 8 <= count; run += 8) {
    std::uint64_t x;
    std::memcpy(&x, bytes + run, 8);
    std::uint64_t low = (x - 0x20 * kOnes) & ~x & kHigh;  // bytes below 0x20
    std::uint64_t soft = x ^ (0x8D * kOnes);
    std::uint64_t softCr = (soft - kOnes) & ~soft & kHigh;  // bytes 0x8D
    // Only the first byte flagged is sure; the little-endian order puts it lowest.
    std::uint64_t special = low | softCr;
    if (special != 0) return run + static_cast<std::size_t>(std::countr_zero(special)) / 8;
  }
  while (run < count && bytes[run] >= ' ' && bytes[run] != 0x8D) ++run;
  return run;
}

// Characters from..to (1-based, inclusive) of s as a number; 0 when they are none.
std::uint16_t NumberAt(const Text& s, std::size_t from) {
  return static_cast<std::uint16_t>(TextToLong(s.substr(from - 1, 2)));
}

}  // namespace

SquishArea::SquishArea() : freeCache_(kFreeCacheSize) {}

SquishArea::~SquishArea() {
  // A batch of deletes already made in the frames is finished, not left for a repair.
  (void)EndDeleteBatch();
  CloseFiles();
}

// ---------------------------------------------------------------- life cycle

void SquishArea::SetPath(const Text& path) {
  // The whole path: a cut one could name another base. A "." ends the base
  // name only in the last component, so dotted directories stay whole.
  std::string p = path.str();
  std::size_t lastSeparator = p.find_last_of("/\\");
  std::size_t nameStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
  std::size_t dot = p.find('.', nameStart);
  if (dot != std::string::npos) p.erase(dot);
  basePath_ = p;
}

std::string_view SquishArea::BaseBytes() const {
  return std::string_view(reinterpret_cast<const char*>(base_.data()), headerLength_);
}

bool SquishArea::AreaExists() {
  // The name as written is looked at first; the look-up whatever the case costs a directory search.
  FileStatus status;
  std::string exact = FileName(".sqd");
  if (StatusOfPath(exact, status) == 0 && status.regular) return true;
  return FileExists(exact);
}

std::int16_t SquishArea::OpenIndexFile() {
  if (indexFile_.file.IsOpen()) return 0;
  BindFile(indexFile_, FileName(".sqi"));
  if (!OpenExisting(indexFile_, 1, OpenMode::ReadWrite)) {
    // A base nobody may write can still be read; changes then fail.
    if (LastIoError() != kDosAccessDenied || !OpenExisting(indexFile_, 1, OpenMode::ReadOnly)) return LastIoError();
  }
  return 0;
}

std::int16_t SquishArea::OpenDataFile() {
  if (dataFile_.file.IsOpen()) return 0;
  BindFile(dataFile_, FileName(".sqd"));
  if (!OpenExisting(dataFile_, 1, OpenMode::ReadWrite)) {
    if (LastIoError() != kDosAccessDenied || !OpenExisting(dataFile_, 1, OpenMode::ReadOnly)) return LastIoError();
  }
  // The longest header accepted, in one read; its first field tells how much of it is the header.
  std::size_t got = 0;
  if (int rc = ReadAt(dataFile_, 0, base_.data(), base_.size(), got); rc != 0) return static_cast<std::int16_t>(rc);
  std::uint32_t length = ByteView(base_.data(), got).U16(0);
  if (length == 0) length = headerLength_;
  if (length >= kHeaderLengthLimit || length < kBaseHeaderMinimum) return kBadBaseHeader;
  headerLength_ = length;
  return static_cast<std::int16_t>(AcceptBaseHeader(std::min<std::size_t>(got, length)));
}

std::int16_t SquishArea::OpenArea() {
  lastError_ = 0;
  if (OpenIndexFile() != 0) return kIndexOpenFailed;
  std::int16_t rc = OpenDataFile();
  if (rc == 0) RefreshIndex();
  return rc;
}

void SquishArea::CloseFiles() {
  window_.Drop();
  CloseHandle(dataFile_);
  CloseHandle(indexFile_);
  locked_ = false;  // closing the data file releases its lock
}

std::int16_t SquishArea::CloseArea() {
  UnregisterBatch();
  int rc = locked_ ? FlushAndUnlock() : 0;  // a change not yet written is not lost silently
  CloseFiles();
  return static_cast<std::int16_t>(rc);
}

std::int16_t SquishArea::CreateArea(std::uint16_t maxMsgs, std::uint16_t keepDays) {
  if (dataFile_.file.IsOpen()) return kDataFileOpen;
  std::uint8_t bytes[kBaseHeaderSize] = {};
  ByteRecord header(bytes, sizeof bytes);
  header.PutU16(kBaseLength, kBaseHeaderSize);
  header.PutU16(kBaseFrameLength, static_cast<std::uint16_t>(frameHeaderLength_));
  header.PutU32(kBaseNextNumber, 1);
  header.PutFixedString(kBaseName, kBaseNameMax + 1, basePath_);
  header.PutU32(kBaseMaxMessages, maxMsgs);
  header.PutU16(kBaseKeepDays, keepDays);
  header.PutU32(kBaseEndOffset, kBaseHeaderSize);

  // A base that appeared meanwhile belongs to another program: never overwrite it.
  File file;
  int rc = file.CreateExclusive(FileName(".sqd"));
  if (rc == kDosFileExists) rc = 0;
  else if (rc == 0) {
    std::string created = file.Path();
    rc = file.Write(bytes, sizeof bytes);
    int closeRc = file.Close();
    if (rc == 0) rc = closeRc;
    if (rc != 0) EraseFile(created);  // no half-written base stays behind
  }
  if (rc != 0) return static_cast<std::int16_t>(rc);
  WriteFileHead(FileName(".sqi"), nullptr, 0);
  WriteFileHead(FileName(".sql"), nullptr, 0);
  return 0;
}

int SquishArea::ReadBaseHeader() {
  std::size_t got = 0;
  int rc = ReadAt(dataFile_, 0, base_.data(), headerLength_, got);
  if (rc != 0) {
    lastError_ = static_cast<std::int16_t>(rc);
    return rc;
  }
  return AcceptBaseHeader(got);
}

// The first `got` bytes of the base header are read; the rest of it is 0.
int SquishArea::AcceptBaseHeader(std::size_t got) {
  std::fill(base_.begin() + static_cast<std::ptrdiff_t>(got), base_.end(), 0);
  if (Base().U16(kBaseFrameLength) == 0) Base().PutU16(kBaseFrameLength, static_cast<std::uint16_t>(frameHeaderLength_));
  std::uint32_t frameLength = Base().U16(kBaseFrameLength);
  // The message header lies after the frame header: a shorter one would overlap it.
  if (frameLength < kFrameHeaderSize || frameLength > kFrameHeaderMaximum) {
    lastError_ = kBadBaseHeader;
    return kBadBaseHeader;
  }
  frameHeaderLength_ = frameLength;
  return 0;
}

int SquishArea::WriteBaseHeader() { return Frames().WriteBytes(0, base_.data(), headerLength_); }

bool SquishArea::RefreshIndex() {
  std::size_t n = index_.Size();
  bool standing = position_ >= 1 && static_cast<std::size_t>(position_) <= n;
  std::int32_t number = standing ? index_.Number(static_cast<std::size_t>(position_) - 1) : 0;
  bool reloaded = false;
  int rc = index_.Refresh(indexFile_, BaseBytes(), Base().U32(kBaseCount), reloaded);
  if (rc != 0) lastError_ = static_cast<std::int16_t>(rc);
  if (reloaded) {
    window_.Drop();  // the frames may have changed too
    baseChecked_ = false;
    // Counts that disagree with the index are what a change cut off leaves:
    // a scan reads past it, and the next change mends it.
    const std::uint32_t count = Base().U32(kBaseCount);
    if (!locked_ && !index_.HoldsPlaceholder() &&
        (index_.FileEntries() != count || Base().U32(kBaseHighest) != count))
      (void)RepairBase(false);
  }
  if (!reloaded || !standing) return reloaded;
  // Others may have changed the base: stay on the same message, or just before
  // the one that followed it.
  std::size_t at = index_.LowerBound(number);
  bool same = at < index_.Size() && index_.Number(at) == number;
  position_ = static_cast<std::int32_t>(same ? at + 1 : at);
  return true;
}

bool SquishArea::Lock() { return EndDeleteBatch() == 0 && AcquireLock() == 0; }

int SquishArea::AcquireLock() {
  if (locked_) return 0;
  if (!dataFile_.file.IsOpen()) return kDosInvalidHandle;
  // Another area object of this process holding the lock for its deletes lets go first.
  if (SquishArea* holder = BatchHolder(); holder != nullptr && holder != this) (void)holder->EndDeleteBatch();
  if (LockRange(dataFile_, 0, 1) != 0) return kDosAccessDenied;
  locked_ = true;
  baseChanged_ = false;
  if (int rc = ReadBaseHeader(); rc != 0) {
    UnlockRange(dataFile_, 0, 1);
    locked_ = false;
    freeCacheValid_ = false;
    return rc;
  }
  // Base header and index as this object last left them: nobody changed the
  // chains since, and the free frames it knows are still the base's.
  if (RefreshIndex() || !freeCacheValid_) {
    freeCacheValid_ = false;
    AdoptSharedFreeCache();
  }
  // What an interrupted change left is mended before this one is made. A
  // base that is damaged rather than interrupted stays as it is; the change
  // then meets the damage and refuses.
  if (!baseChecked_ && !index_.HoldsPlaceholder()) {
    baseChecked_ = index_.Trusted() || LooksWhole() || RepairKeepingPosition() == 0;
    if (baseChecked_) index_.MarkTrusted();
  }
  return 0;
}

namespace {
int placeholderAttempts = kRetryCount;
int placeholderDelayMs = kLockRetryDelayMs;
}  // namespace

void SquishArea::SetPlaceholderWaitForTesting(int attempts, int delayMs) {
  placeholderAttempts = attempts;
  placeholderDelayMs = delayMs;
}

int SquishArea::AcquireLockToCompact() {
  if (locked_) return index_.HoldsPlaceholder() ? kMessageBeingWritten : 0;  // the caller's lock is kept
  // An index whose placeholder outlasted a whole wait, unchanged since, is
  // not waited for again in this run (its writer is gone, or the entry is damage).
  static FileStamp givenUp;
  for (int attempt = 1;; ++attempt) {
    if (int rc = AcquireLock(); rc != 0) return rc;
    if (!index_.HoldsPlaceholder()) return 0;
    FileStamp now;
    const bool known = index_.Stamp(now);
    // Its writer fills in that slot without the lock: the entries must stay
    // where they are until it has.
    if (int rc = FlushAndUnlock(); rc != 0) return rc;
    if (known && now == givenUp) return kMessageBeingWritten;
    if (attempt >= placeholderAttempts) {
      if (known) givenUp = now;
      return kMessageBeingWritten;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(placeholderDelayMs));
  }
}

int SquishArea::FlushAndUnlock() {
  if (!locked_) return 0;
  int rc = 0;
  if (baseChanged_ || index_.Changed()) {
    // The index before the base header: the header's count and chain ends
    // make a new message count, and a repair finds either order undone.
    rc = index_.Store(indexFile_, BaseBytes());
    if (rc == 0 && baseChanged_) rc = WriteBaseHeader();
    if (rc != 0) {
      index_.Invalidate();  // the next lock reads what the files hold
      lastError_ = static_cast<std::int16_t>(rc);
    }
  }
  if (rc == 0) ShareFreeCache();
  if (changeFailed_) {
    // What a failed change left is looked at again by the next lock.
    index_.Untrust();
    baseChecked_ = false;
    changeFailed_ = false;
  }
  UnlockRange(dataFile_, 0, 1);
  locked_ = false;
  baseChanged_ = false;
  deleteAnnounced_ = false;
  return rc;
}

bool SquishArea::Unlock() {
  UnregisterBatch();
  return FlushAndUnlock() == 0;
}

// ---------------------------------------------------------------- fields

void SquishArea::PutAddress(std::size_t offset, const FtnAddress& addr) {
  ByteRecord header = Header();
  header.PutU16(offset, addr.zone);
  header.PutU16(offset + 2, addr.net);
  header.PutU16(offset + 4, addr.node);
  header.PutU16(offset + 6, addr.point);
}

FtnAddress SquishArea::GetAddress(std::size_t offset) const {
  ByteView header = Header();
  return FtnAddress{header.U16(offset), header.U16(offset + 2), header.U16(offset + 4), header.U16(offset + 6)};
}

void SquishArea::ChangeAttributes(bool on, std::uint32_t mask) {
  std::uint32_t attributes = Header().U32(kMsgAttributes);
  Header().PutU32(kMsgAttributes, on ? (attributes | mask) : (attributes & ~mask));
}

void SquishArea::SetFrom(const Text& name) { Header().PutFixedString(kMsgFrom, 35, name.view()); }
void SquishArea::SetTo(const Text& name) { Header().PutFixedString(kMsgTo, 35, name.view()); }
void SquishArea::SetSubject(const Text& subject) { Header().PutFixedString(kMsgSubject, 72, subject.view()); }
void SquishArea::SetReplyTo(std::int32_t num) { Header().PutU32(kMsgReplyTo, static_cast<std::uint32_t>(num)); }
void SquishArea::SetNextReply(std::int32_t num) { Header().PutU32(kMsgReplies, static_cast<std::uint32_t>(num)); }

Text SquishArea::GetFrom() { return Header().FixedString(kMsgFrom, 35); }
Text SquishArea::GetTo() { return Header().FixedString(kMsgTo, 35); }
Text SquishArea::GetSubject() { return Header().FixedString(kMsgSubject, 72); }
std::int32_t SquishArea::GetReplyTo() { return Header().I32(kMsgReplyTo); }
std::int32_t SquishArea::GetNextReply() { return Header().I32(kMsgReplies); }

Text SquishArea::GetDate() {
  return PackedDateText(std::uint32_t{Header().U16(kMsgDateWritten)} << 16 | Header().U16(kMsgDateWritten + 2));
}

Text SquishArea::GetTime() {
  return PackedTimeText(std::uint32_t{Header().U16(kMsgDateWritten)} << 16 | Header().U16(kMsgDateWritten + 2));
}

// ---------------------------------------------------------------- navigation

std::int32_t SquishArea::GetMsgNum() {
  if (position_ < 1 || static_cast<std::size_t>(position_) > index_.Size()) return -1;
  return index_.Number(static_cast<std::size_t>(position_) - 1);
}

void SquishArea::SeekFrom(std::int32_t num) {
  (void)EndDeleteBatch();  // a failure shows at the close
  window_.Drop();  // a walk reads the frames as they are now
  RefreshIndex();
  position_ = 1;
  std::size_t n = index_.Size();
  while (static_cast<std::size_t>(position_) <= n && index_.Number(static_cast<std::size_t>(position_) - 1) < num)
    ++position_;
}

void SquishArea::SeekNext() {
  if (static_cast<std::size_t>(std::max(position_, 0)) <= index_.Size()) ++position_;
}

void SquishArea::SeekPrev() { position_ = position_ < 2 ? 0 : position_ - 1; }

// One below the next number; a damaged base header cannot hide numbers the index holds.
std::int32_t SquishArea::HighestMsgNum() {
  std::int32_t highest = static_cast<std::int32_t>(Base().U32(kBaseNextNumber) - 1);
  if (index_.Size() > 0) highest = std::max(highest, index_.Number(index_.Size() - 1));
  return highest;
}

void SquishArea::PersonalFirst(const Text& name, const Text& alias) {
  (void)EndDeleteBatch();
  window_.Drop();
  RefreshIndex();
  position_ = 0;
  searchName_ = UpperText(name.substr(0, 35));
  searchAlias_ = UpperText(alias.substr(0, 35));
  searchHash_ = NameHash(name.view());
  aliasHash_ = NameHash(alias.view());
  PersonalNext();
}

void SquishArea::PersonalNext() {
  std::size_t n = index_.Size();
  ++position_;
  while (static_cast<std::size_t>(position_) <= n) {
    while (static_cast<std::size_t>(position_) <= n) {
      std::uint32_t hash = index_.Hash(static_cast<std::size_t>(position_) - 1);
      if (hash == searchHash_ || hash == aliasHash_) break;
      ++position_;
    }
    if (static_cast<std::size_t>(position_) > n) return;
    ReadMessage();
    if (readError_ == 0 && !IsReceived()) {
      Text to = UpperText(GetTo());
      if (to == searchName_ || to == searchAlias_) return;
    }
    ++position_;
  }
}

bool SquishArea::PersonalFound() {
  return position_ >= 1 && static_cast<std::size_t>(position_) <= index_.Size();
}

// ---------------------------------------------------------------- reading

void SquishArea::ClearMessage() {
  header_.fill(0);
  headerAsRead_.fill(0);
  frame_ = FrameHeader{};
  text_.clear();
  control_.clear();
  frameEnd_ = 0;
  textStopKnown_ = false;
  textPos_ = 1;
  textEnd_ = false;
  readOffset_ = 0;
  recordIsRead_ = false;
}

int SquishArea::CheckMessageFrame(const FrameHeader& frame) {
  if (frame.id != kFrameId || frame.type != kFrameMessage || frame.messageLength < kMessageHeaderSize ||
      frame.messageLength > frame.frameLength || frame.controlLength > frame.messageLength - kMessageHeaderSize)
    return kDamagedFrame;
  return 0;
}

void SquishArea::ReadMessage() {
  if (batching_ && BatchIsDue()) (void)EndDeleteBatch();  // the lock is not held for long
  ClearMessage();
  lineWrapped_ = false;
  readError_ = 0;
  std::size_t p = static_cast<std::size_t>(std::max(position_, 0));
  if (p < 1 || p > index_.Size()) {
    readError_ = kMessageGone;
    return;
  }
  std::uint32_t offset = index_.Offset(p - 1);
  readNumber_ = index_.Number(p - 1);

  // The frame header, the message header and the text come from the read
  // window; every length is checked against the frame before it is believed.
  int rc = offset < headerLength_ ? kDamagedFrame : 0;
  if (rc == 0 && !window_.Holds(offset, kFrameHeaderSize)) rc = FillWindow(offset, 0);
  if (rc == 0 && !window_.Holds(offset, kFrameHeaderSize)) rc = kDamagedFrame;
  FrameHeader frame;
  if (rc == 0) {
    frame = FrameHeader::Decode(ByteView(window_.bytes.data() + (offset - window_.start), kFrameHeaderSize));
    rc = CheckMessageFrame(frame);
  }
  std::uint64_t total = std::uint64_t{frameHeaderLength_} + (rc == 0 ? frame.messageLength : 0);
  if (rc == 0 && !window_.Holds(offset, total)) {
    // A length past the end of the file is damage, not a reason to allocate it.
    if (total > kWindowLargest && std::int64_t{offset} + static_cast<std::int64_t>(total) > Frames().Size())
      rc = kDamagedFrame;
    else
      rc = FillWindow(offset, static_cast<std::size_t>(total));
    // The frame is measured again as it was read now.
    if (rc == 0 && window_.Holds(offset, kFrameHeaderSize)) {
      frame = FrameHeader::Decode(ByteView(window_.bytes.data(), kFrameHeaderSize));
      rc = CheckMessageFrame(frame);
      total = std::uint64_t{frameHeaderLength_} + frame.messageLength;
    }
    if (rc == 0 && !window_.Holds(offset, total)) rc = kDamagedFrame;  // the data file ends inside the message
  }
  if (rc != 0) {
    readError_ = static_cast<std::int16_t>(rc);
    lastError_ = readError_;
    return;
  }
  ++windowServed_;
  const std::size_t at = static_cast<std::size_t>(offset - window_.start);
  const std::uint8_t* message = window_.bytes.data() + at + frameHeaderLength_;
  std::memcpy(header_.data(), message, kMessageHeaderSize);
  headerAsRead_ = header_;
  textBegin_ = at + std::size_t{frameHeaderLength_} + kMessageHeaderSize;
  frameEnd_ = at + static_cast<std::size_t>(total);
  textStopKnown_ = false;
  frame_ = frame;
  readOffset_ = offset;
  recordIsRead_ = true;
}

// Reads the window afresh from `offset`: at least `needed` bytes when the file
// holds them. After a window that served only the message it was read for
// the next one is small (the frames lie out of order); after one that served
// more it grows.
int SquishArea::FillWindow(std::uint64_t offset, std::size_t needed) {
  windowSize_ = windowServed_ > 1 ? std::min(windowSize_ * 2, kWindowLargest) : kWindowSmallest;
  windowServed_ = 0;
  std::size_t count = std::max(windowSize_, needed);
  if (window_.bytes.size() < count) window_.bytes.resize(count);
  std::size_t got = 0;
  int rc = ReadAt(dataFile_, offset, window_.bytes.data(), count, got);
  window_.start = offset;
  window_.size = rc == 0 ? got : 0;
  window_.current = rc == 0;
  return rc;
}

SquishArea::TextBytes SquishArea::CurrentText() const {
  if (recordIsRead_ && frameEnd_ >= textBegin_) return TextBytes{window_.bytes.data() + textBegin_, frameEnd_ - textBegin_};
  return TextBytes{text_.data(), text_.size()};
}

// The last position that can be read: before the first NUL of the text after
// the control information (a NUL inside the control information ends a line).
std::size_t SquishArea::TextStop() {
  if (textStopKnown_) return textStop_;
  TextBytes text = CurrentText();
  std::size_t from = std::min<std::size_t>(frame_.controlLength, text.size);
  const void* nul = from < text.size ? std::memchr(text.data + from, 0, text.size - from) : nullptr;
  textStop_ = nul == nullptr ? text.size : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - text.data);
  textStopKnown_ = true;
  return textStop_;
}

void SquishArea::RewindText() {
  textPos_ = 1;
  textEnd_ = false;
  lineWrapped_ = false;
}

char SquishArea::ReadChar() {
  std::size_t q = static_cast<std::size_t>(std::max(textPos_, 1));
  TextBytes text = CurrentText();
  if (q > text.size) {
    textEnd_ = true;
    return 0;
  }
  char b = static_cast<char>(text.data[q - 1]);
  if (b == 0 && q > std::size_t{frame_.controlLength}) {
    textEnd_ = true;
    return 0;
  }
  if (b == kCarriageReturn && q <= std::size_t{frame_.controlLength}) b = ' ';  // control lines end only at ^A
  textPos_ = static_cast<std::int32_t>(q + 1);
  return b;
}

// The line algorithm over the text buffer directly: ordinary characters are
// copied without a call each. Reading a character past the end (or a NUL after
// the control information) sets the end flag and leaves the position as it is.
Text SquishArea::ReadLine(std::uint16_t maxLen) {
  const std::size_t limit = std::min<std::size_t>(maxLen, Text::kMax);
  bool previousWrapped = lineWrapped_;
  lineWrapped_ = true;
  if (textEnd_) {  // the end was reached before: one more character is taken, nothing returned
    ReadChar();
    return Text();
  }
  const std::uint8_t* text = CurrentText().data;
  const std::size_t stop = TextStop();
  auto atEnd = [stop](std::size_t at) { return at > stop; };
  char line[Text::kMax];
  std::size_t length = 0;
  std::size_t cut = 0;
  std::size_t resume = 0;
  std::size_t q = static_cast<std::size_t>(std::max(textPos_, 1));
  auto result = [&](std::size_t next, std::size_t count) {
    textPos_ = static_cast<std::int32_t>(next);
    return Text(std::string_view(line, count));
  };
  // A control line ends where the control information does, NUL or not.
  const std::size_t controlEnd = frame_.controlLength;
  const bool inControl = q <= controlEnd;
  auto leavesControl = [&](std::size_t at) { return inControl && at == controlEnd + 1 && length > 0; };
  while (length < limit) {
    if (leavesControl(q)) {
      lineWrapped_ = false;
      return result(q, length);
    }
    if (atEnd(q)) {
      textEnd_ = true;
      return result(q, length);
    }
    if (length == 0 && previousWrapped && text[q - 1] == ' ') {
      previousWrapped = false;  // only the first blank after a cut line is dropped
      ++q;
      continue;
    }
    // Characters and blanks are taken a run at a time; the last blank of the
    // run is where a full line would be cut.
    const std::uint8_t* from = text + (q - 1);
    std::size_t run = PlainRun(from, std::min(limit - length, (q <= controlEnd ? std::min(stop, controlEnd) : stop) + 1 - q));
    if (run > 0) {
      std::memcpy(line + length, from, run);
      if (const void* blank = memrchr(from, ' ', run); blank != nullptr) {
        std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(blank) - from);
        cut = length + at + 1;
        resume = q + at + 1;
      }
      length += run;
      q += run;
      continue;
    }
    char c = static_cast<char>(text[q - 1]);
    ++q;
    // Control lines end only at the next ^A: a CR inside a value of the
    // control information (from a stranger) is a blank, as ReadChar gives it.
    if (c == kCarriageReturn && q - 1 <= std::size_t{frame_.controlLength}) {
      if (length == 0 && previousWrapped) {
        previousWrapped = false;
        continue;
      }
      line[length++] = ' ';
      cut = length;
      resume = q;
      continue;
    }
    switch (c) {
      case 0:
      case kCarriageReturn:
        lineWrapped_ = false;
        return result(q, length);
      case kKludgeStart:
        if (length > 0) {  // the ^A starts the next line
          lineWrapped_ = false;
          return result(q - 1, length);
        }
        line[length++] = c;
        break;
      case kSoftReturn:
      case kLineFeed:
        break;
      default:
        line[length++] = c;
    }
  }
  // The line is full: the character after it is looked at but not taken.
  if (leavesControl(q)) {
    lineWrapped_ = false;
    return result(q, length);
  }
  if (atEnd(q)) {
    textEnd_ = true;
    return result(q, length);
  }
  return cut == 0 ? result(q, length) : result(resume, cut);
}

// ---------------------------------------------------------------- composing

void SquishArea::NewMessage() {
  ClearMessage();
  composedDate_.clear();
  composedTime_.clear();
}

void SquishArea::WriteChar(char c) {
  if (text_.size() < kMaxText) text_.push_back(static_cast<std::uint8_t>(c));
  textStopKnown_ = false;
}

void SquishArea::WriteText(const Text& s) {
  std::size_t room = kMaxText - std::min(text_.size(), kMaxText);
  std::string_view kept = s.view().substr(0, room);
  text_.insert(text_.end(), kept.begin(), kept.end());
  textStopKnown_ = false;
}

void SquishArea::WriteLine(const Text& s) {
  WriteText(s);
  WriteChar(kCarriageReturn);
}

void SquishArea::WriteKludge(const Text& s) {
  std::string_view line = s.view();
  // A PATH line belongs after the SEEN-BY lines at the end of the text.
  if (line.empty() || line[0] != kKludgeStart || line.starts_with("\x01PATH:")) {
    WriteLine(s);
    return;
  }
  if (control_.size() + line.size() > kMaxText) return;
  std::size_t at = control_.size();
  control_.append(line);
  // Only the leading ^A may separate: a NUL or ^A inside a value would end
  // the control information or start a control line of a stranger's choosing.
  for (std::size_t i = at + 1; i < control_.size(); ++i)
    if (static_cast<unsigned char>(control_[i]) < ' ') control_[i] = ' ';
}

void SquishArea::StampDates() {
  DateTimeRec rec;
  std::uint16_t yy = NumberAt(composedDate_, 7);
  rec.Year = static_cast<std::uint16_t>(yy <= 79 ? 2000 + yy : 1900 + yy);
  rec.Month = NumberAt(composedDate_, 1);
  rec.Day = NumberAt(composedDate_, 4);
  rec.Hour = NumberAt(composedTime_, 1);
  rec.Min = NumberAt(composedTime_, 4);
  rec.Sec = 0;
  Text dateText = FormatDate(rec, "DD NNN YY  ") + composedTime_.substr(0, 5) + ":00";
  ByteRecord header = Header();
  header.PutFixedString(kMsgDateText, kMsgDateTextField, dateText.view());
  std::uint32_t written = PackDateTime(rec);
  std::uint32_t arrived = NowPacked();
  header.PutU16(kMsgDateWritten, static_cast<std::uint16_t>(written >> 16));
  header.PutU16(kMsgDateWritten + 2, static_cast<std::uint16_t>(written & 0xFFFF));
  header.PutU16(kMsgDateArrived, static_cast<std::uint16_t>(arrived >> 16));
  header.PutU16(kMsgDateArrived + 2, static_cast<std::uint16_t>(arrived & 0xFFFF));
}

std::uint64_t SquishArea::EndPosition() {
  // Bytes past the end offset (a write that failed half-way) are never
  // taken for free space: a new frame goes after whatever the file holds.
  std::int64_t size = Frames().Size();
  std::uint64_t end = std::max<std::uint64_t>(Base().U32(kBaseEndOffset), headerLength_);
  return std::max<std::uint64_t>(end, size > 0 ? static_cast<std::uint64_t>(size) : 0);
}

int SquishArea::WriteNewFrame(std::uint32_t offset, const FrameHeader& frame) {
  // One write of the whole frame: until the chain links it, no reader reaches it.
  const std::size_t message = frameHeaderLength_;
  const std::size_t control = message + kMessageHeaderSize;
  const std::size_t text = control + control_.size();
  frameOut_.assign(text + text_.size(), 0);
  frame.Encode(ByteRecord(frameOut_.data(), kFrameHeaderSize));
  std::memcpy(frameOut_.data() + message, header_.data(), header_.size());
  if (!control_.empty()) std::memcpy(frameOut_.data() + control, control_.data(), control_.size());
  if (!text_.empty()) std::memcpy(frameOut_.data() + text, text_.data(), text_.size());
  return Frames().WriteBytes(offset, frameOut_.data(), frameOut_.size());
}

std::int16_t SquishArea::SaveNew() {
  if (int rc = EndDeleteBatch(); rc != 0) return static_cast<std::int16_t>(rc);
  text_.push_back(0);  // the text ends with a NUL
  if (!control_.empty()) control_.push_back('\0');  // and so does the control information
  textStopKnown_ = false;
  StampDates();
  bool tookLock = !locked_;
  int rc = AcquireLock();
  if (rc == 0) rc = StoreComposed();
  if (rc != 0) changeFailed_ = true;
  // A chain that goes on past the base header's last frame (a save cut off
  // after linking) is mended once and the save tried again.
  if (rc == kDamagedFrame && !index_.HoldsPlaceholder() && RepairKeepingPosition() == 0) rc = StoreComposed();
  if (tookLock && locked_) {
    int unlockRc = FlushAndUnlock();
    if (rc == 0) rc = unlockRc;
  }
  if (rc != 0) {
    text_.pop_back();
    if (!control_.empty()) control_.pop_back();
    textStopKnown_ = false;
    lastError_ = static_cast<std::int16_t>(rc);
  }
  return static_cast<std::int16_t>(rc);
}

int SquishArea::StoreComposed() {
  std::uint64_t needed64 = kMessageHeaderSize + std::uint64_t{control_.size()} + text_.size();
  if (needed64 > std::numeric_limits<std::uint32_t>::max()) return kBaseFull;
  const std::uint32_t needed = static_cast<std::uint32_t>(needed64);

  // Check the link to the old last frame before anything is written.
  std::uint32_t last = Base().U32(kBaseLastFrame);
  FrameHeader lastFrame;
  if (last != 0) {
    if (int rc = Frames().ReadOfType(last, kFrameMessage, lastFrame); rc != 0) return rc;
    if (lastFrame.next != 0) return kDamagedFrame;
  } else if (Base().U32(kBaseFirstFrame) != 0) {
    return kDamagedFrame;  // a chain without an end: linking would lose it
  }

  // Numbers rise along the index and are positive, even when a damaged base
  // header says otherwise.
  std::int64_t number = std::max<std::int64_t>(static_cast<std::int32_t>(Base().U32(kBaseNextNumber)), 1);
  if (index_.Size() > 0) number = std::max<std::int64_t>(number, std::int64_t{index_.Number(index_.Size() - 1)} + 1);
  if (number > std::numeric_limits<std::int32_t>::max()) return kBaseFull;

  std::size_t slot = 0;
  FrameHeader freeFrame;
  bool reuse = ChooseFreeFrame(needed, slot, freeFrame);
  std::uint64_t offset = reuse ? freeCache_[slot].offset : EndPosition();
  std::uint32_t frameLength = reuse ? freeFrame.frameLength : needed;
  if (offset + frameHeaderLength_ + frameLength > std::numeric_limits<std::uint32_t>::max()) return kBaseFull;
  const std::uint32_t at = static_cast<std::uint32_t>(offset);
  if (!reuse && index_.Names(at)) return kDamagedFrame;  // a stale entry would name the new frame

  FrameHeader frame;
  frame.id = kFrameId;
  frame.prev = last;
  frame.frameLength = frameLength;
  frame.messageLength = needed;
  frame.controlLength = static_cast<std::uint32_t>(control_.size());
  frame.type = kFrameMessage;
  // An append that fails (a full disk) is cut off again, so the next save
  // does not go after junk that no frame links to.
  const std::int64_t sizeBefore = Frames().Size();
  auto failedAppend = [&](int rc) {
    if (!reuse && sizeBefore >= 0 && Frames().Size() > sizeBefore) Frames().CutTo(static_cast<std::uint64_t>(sizeBefore));
    return rc;
  };
  if (int rc = WriteNewFrame(at, frame); rc != 0) return failedAppend(rc);

  if (reuse) {
    freeCache_[slot] = FreeSlot{};
    if (int rc = UnlinkFree(at, freeFrame); rc != 0) return rc;
  }
  if (last != 0) {
    lastFrame.next = at;
    if (int rc = Frames().Write(last, lastFrame); rc != 0) return failedAppend(rc);
  } else {
    Base().PutU32(kBaseFirstFrame, at);
  }
  ByteRecord base = Base();
  base.PutU32(kBaseLastFrame, at);
  if (!reuse) base.PutU32(kBaseEndOffset, at + frameHeaderLength_ + needed);

  index_.Append(at, static_cast<std::int32_t>(number), NameHash(GetTo().view()));
  std::uint32_t count = static_cast<std::uint32_t>(index_.Size());
  base.PutU32(kBaseCount, count);
  base.PutU32(kBaseHighest, count);
  base.PutU32(kBaseNextNumber, static_cast<std::uint32_t>(number) + 1);
  baseChanged_ = true;

  if (int rc = PurgeToMaximum(); rc != 0) lastError_ = rc;  // the new message is stored all the same
  position_ = static_cast<std::int32_t>(index_.Size());
  return 0;
}

// ---------------------------------------------------------------- deleting

std::int16_t SquishArea::DeleteAt(std::size_t p) {
  std::uint32_t offset = index_.Offset(p);
  FrameHeader h, prev, next, lastFree;
  if (int rc = Frames().ReadOfType(offset, kFrameMessage, h); rc != 0) return static_cast<std::int16_t>(rc);
  if (h.prev == offset || h.next == offset) return kDamagedFrame;
  ByteRecord base = Base();
  // Every link is checked before the first write.
  if (h.prev != 0) {
    if (Frames().ReadOfType(h.prev, kFrameMessage, prev) != 0 || prev.next != offset) return kDamagedFrame;
    // A delete of the message before it cut off between its two link writes
    // leaves this one named by the next link two frames back.
    FrameHeader beforePrev;
    if (prev.prev != 0 ? Frames().ReadOfType(prev.prev, kFrameMessage, beforePrev) != 0 || beforePrev.next != h.prev
                       : base.U32(kBaseFirstFrame) != h.prev)
      return kDamagedFrame;
  } else if (base.U32(kBaseFirstFrame) != offset) {
    return kDamagedFrame;
  }
  if (h.next != 0) {
    if (Frames().ReadOfType(h.next, kFrameMessage, next) != 0 || next.prev != offset) return kDamagedFrame;
  } else if (base.U32(kBaseLastFrame) != offset) {
    return kDamagedFrame;
  }
  std::uint32_t firstFreeOffset = base.U32(kBaseFirstFree);
  std::uint32_t lastFreeOffset = base.U32(kBaseLastFree);
  bool appendToFree = firstFreeOffset != 0 && lastFreeOffset != 0;
  if (appendToFree && (Frames().ReadOfType(lastFreeOffset, kFrameFree, lastFree) != 0 || lastFree.next != 0))
    return kDamagedFrame;

  // The base header's second count first goes one below the first, so that
  // a delete cut off anywhere from here on is found by the check on the next
  // lock; readers go by the first count and still see every message.
  if (!deleteAnnounced_) {
    const std::uint32_t highest = base.U32(kBaseHighest);
    base.PutU32(kBaseHighest, static_cast<std::uint32_t>(index_.Size() - 1));
    if (int rc = WriteBaseHeader(); rc != 0) {
      base.PutU32(kBaseHighest, highest);
      return static_cast<std::int16_t>(rc);
    }
    baseChanged_ = true;
    deleteAnnounced_ = true;
  }

  // Out of the message chain first, the two links in turn; a second link
  // that cannot be written takes the first back, so a failed delete leaves
  // the chain as it was. What a kill between them leaves, the repair on the
  // next lock mends from the forward links.
  int rc = 0;
  if (h.prev != 0) {
    prev.next = h.next;
    rc = Frames().Write(h.prev, prev);
  }
  if (rc == 0 && h.next != 0) {
    next.prev = h.prev;
    rc = Frames().Write(h.next, next);
    if (rc != 0 && h.prev != 0) {
      prev.next = offset;
      (void)Frames().Write(h.prev, prev);  // the failure reported is the first one
    }
  }
  if (rc != 0) return static_cast<std::int16_t>(rc);
  if (h.prev == 0) base.PutU32(kBaseFirstFrame, h.next);
  if (h.next == 0) base.PutU32(kBaseLastFrame, h.prev);
  baseChanged_ = true;

  // Then the frame becomes free before the free chain links it: a free chain
  // never reaches a frame that still looks like a message.
  h.type = kFrameFree;
  h.next = 0;
  h.prev = appendToFree ? lastFreeOffset : 0;
  rc = Frames().Write(offset, h);
  if (rc == 0 && appendToFree) {
    lastFree.next = offset;
    rc = Frames().Write(lastFreeOffset, lastFree);
  }
  if (rc == 0) {
    if (!appendToFree) base.PutU32(kBaseFirstFree, offset);
    base.PutU32(kBaseLastFree, offset);
  }
  // The message is out of its chain: it leaves the index even if the free chain could not take it.
  index_.Erase(p);
  std::uint32_t count = static_cast<std::uint32_t>(index_.Size());
  base.PutU32(kBaseCount, count);
  base.PutU32(kBaseHighest, count);
  if (rc == 0) RememberFreeFrame(offset, h.frameLength);
  return static_cast<std::int16_t>(rc);
}

// Links that disagree around the message are what an interrupted change
// leaves as well as damage: the base is rebuilt once and the delete tried again.
int SquishArea::DeleteNumber(std::int32_t num, std::size_t& at) {
  for (bool repaired = false;; repaired = true) {
    at = index_.Find(num, position_ > 0 ? static_cast<std::size_t>(position_) - 1 : 0);
    if (at == SquishIndex::npos) return kMessageGone;
    int rc = DeleteAt(at);
    if (rc != kDamagedFrame || repaired || RepairKeepingPosition() != 0) return rc;
  }
}

int SquishArea::RepairKeepingPosition() {
  std::size_t n = index_.Size();
  bool standing = position_ >= 1 && static_cast<std::size_t>(position_) <= n;
  std::int32_t number = standing ? index_.Number(static_cast<std::size_t>(position_) - 1) : 0;
  int rc = RepairBase();
  if (rc == 0 && standing) {
    std::size_t at = index_.LowerBound(number);
    bool same = at < index_.Size() && index_.Number(at) == number;
    position_ = static_cast<std::int32_t>(same ? at + 1 : at);
  }
  return rc;
}

std::int16_t SquishArea::DeleteByNumber(std::int32_t num) {
  bool ownLock = !locked_ || batching_;
  int rc = AcquireLockToCompact();
  if (rc == 0) {
    std::size_t p = 0;
    rc = DeleteNumber(num, p);
  }
  if (ownLock && locked_) rc = KeepOrEndBatch(rc);
  return static_cast<std::int16_t>(rc);
}

// Deletes made one after another are written under one lock: the index is
// compacted and the base header written once per batch, not once per
// message. A batch ends after kBatchDeletes deletes or kBatchTime, whichever
// comes first (checked at each delete and each message read), at any other
// change or walk, when another area object of this process wants the lock,
// and at the close.
int SquishArea::KeepOrEndBatch(int rc) {
  if (rc != 0) changeFailed_ = true;
  if (rc == 0 && !index_.HoldsPlaceholder()) {
    if (!batching_) {
      batching_ = true;
      batchStart_ = std::chrono::steady_clock::now();
      batchDeletes_ = 0;
      FileStamp stamp;
      if (FileStamp::Take(dataFile_, stamp)) {
        dataId_ = {stamp.identity.device, stamp.identity.inode};
        BatchHolders()[dataId_] = this;
      }
    }
    if (++batchDeletes_ < kBatchDeletes && !BatchIsDue()) return 0;
  }
  int endRc = batching_ ? EndDeleteBatch() : FlushAndUnlock();
  return rc != 0 ? rc : endRc;
}

bool SquishArea::BatchIsDue() const { return std::chrono::steady_clock::now() - batchStart_ >= kBatchTime; }

std::map<std::pair<std::uint64_t, std::uint64_t>, SquishArea*>& SquishArea::BatchHolders() {
  static std::map<std::pair<std::uint64_t, std::uint64_t>, SquishArea*> holders;
  return holders;
}

SquishArea* SquishArea::BatchHolder() {
  FileStamp stamp;
  if (BatchHolders().empty() || !FileStamp::Take(dataFile_, stamp)) return nullptr;
  auto it = BatchHolders().find({stamp.identity.device, stamp.identity.inode});
  return it == BatchHolders().end() ? nullptr : it->second;
}

void SquishArea::UnregisterBatch() {
  if (!batching_) return;
  batching_ = false;
  auto it = BatchHolders().find(dataId_);
  if (it != BatchHolders().end() && it->second == this) BatchHolders().erase(it);
}

int SquishArea::EndDeleteBatch() {
  if (!batching_) return 0;
  UnregisterBatch();
  return FlushAndUnlock();
}

std::int16_t SquishArea::DeleteMessage() {
  if (readNumber_ <= 0) return kMessageGone;
  bool ownLock = !locked_ || batching_;
  int rc = AcquireLockToCompact();
  if (rc == 0) {
    std::size_t p = 0;
    rc = DeleteNumber(readNumber_, p);
    // The entries after it moved down: SeekNext goes on with the one that followed.
    if (rc == 0 && static_cast<std::int64_t>(p) + 1 <= position_) --position_;
  }
  if (ownLock && locked_) rc = KeepOrEndBatch(rc);
  return static_cast<std::int16_t>(rc);
}

std::int16_t SquishArea::PurgeToMaximum() {
  bool tookLock = !locked_;
  int rc = AcquireLock();
  if (rc == 0) {
    std::uint32_t maximum = Base().U32(kBaseMaxMessages);
    std::uint32_t skip = Base().U32(kBaseSkip);
    // Not while another writer's placeholder must keep its slot: a later save purges.
    if (maximum > 0 && maximum > skip && !index_.HoldsPlaceholder()) {
      // A frame that cannot be deleted ends the purge; it would never shrink.
      while (rc == 0 && index_.Size() > maximum) {
        rc = DeleteAt(skip);
        if (rc == 0) ++purged_;
      }
      if (rc != 0) changeFailed_ = true;
    }
  }
  if (tookLock && locked_) {
    int unlockRc = FlushAndUnlock();
    if (rc == 0) rc = unlockRc;
  }
  return static_cast<std::int16_t>(rc);
}

// ---------------------------------------------------------------- rewriting

std::int16_t SquishArea::UpdateMessage() {
  if (!recordIsRead_ || readOffset_ == 0) return kMessageGone;
  if (int rc = EndDeleteBatch(); rc != 0) return static_cast<std::int16_t>(rc);
  bool tookLock = !locked_;
  int rc = AcquireLock();
  if (rc == 0) rc = RewriteHeader();
  if (rc != 0) changeFailed_ = true;
  if (tookLock && locked_) {
    int unlockRc = FlushAndUnlock();
    if (rc == 0) rc = unlockRc;
  }
  if (rc != 0) lastError_ = static_cast<std::int16_t>(rc);
  return static_cast<std::int16_t>(rc);
}

// Only the header bytes this run changed are carried into the header as it
// is on disk now: a change another program made meanwhile stays.
int SquishArea::RewriteHeader() {
  std::size_t p = index_.Find(readNumber_, position_ > 0 ? static_cast<std::size_t>(position_) - 1 : 0);
  if (p == SquishIndex::npos || index_.Offset(p) != readOffset_) return kMessageGone;
  if (readOffset_ < headerLength_) return kDamagedFrame;
  // The frame header and the message header as they are now, in one read.
  std::uint8_t stored[kFrameHeaderMaximum + kMessageHeaderSize];
  const std::size_t headerAt = frameHeaderLength_;
  std::size_t got = 0;
  if (int rc = ReadAt(dataFile_, readOffset_, stored, headerAt + kMessageHeaderSize, got); rc != 0) return rc;
  if (got != headerAt + kMessageHeaderSize) return kDamagedFrame;
  if (int rc = CheckMessageFrame(FrameHeader::Decode(ByteView(stored, kFrameHeaderSize))); rc != 0) return rc;
  std::array<std::uint8_t, kMessageHeaderSize> now{};
  std::memcpy(now.data(), stored + headerAt, now.size());
  const std::uint64_t at = std::uint64_t{readOffset_} + headerAt;
  std::size_t first = now.size(), end = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (header_[i] == headerAsRead_[i]) continue;
    now[i] = header_[i];
    first = std::min(first, i);
    end = i + 1;
  }
  if (first < end) {
    if (int rc = Frames().WriteBytes(at + first, now.data() + first, end - first); rc != 0) return rc;
  }
  header_ = now;
  headerAsRead_ = now;
  std::uint32_t hash = IsReceived() ? 0 : NameHash(GetTo().view());
  index_.SetHash(p, hash);
  return 0;
}

// ---------------------------------------------------------------- counts and last-read

std::int32_t SquishArea::MessageCount() {
  std::uint8_t bytes[kBaseHeaderSize] = {};
  if (ReadFileHead(FileName(".sqd"), bytes, sizeof bytes) != 0) return 0;
  return ByteView(bytes, sizeof bytes).I32(kBaseCount);
}

std::int32_t SquishArea::GetLastRead(std::int32_t user) {
  if (user < 0) return 0;
  std::int64_t offset = std::int64_t{user} * 4;
  if (offset + 4 > std::numeric_limits<std::int32_t>::max()) return 0;
  std::string name = FileName(".sql");
  if (offset + 4 > FileSizeOf(name)) return 0;
  std::uint8_t bytes[4] = {};
  if (ReadFileAt(name, bytes, 4, static_cast<std::int32_t>(offset)) != 0) return 0;
  return ByteView(bytes, 4).I32(0);
}

void SquishArea::SetLastRead(std::int32_t user, std::int32_t value) {
  if (user < 0) return;
  std::int64_t offset = std::int64_t{user} * 4;
  if (offset + 4 > std::numeric_limits<std::int32_t>::max()) return;
  std::string name = FileName(".sql");
  if (offset + 4 > FileSizeOf(name) && ExtendFile(name, static_cast<std::int32_t>(offset + 4)) != 0) return;
  std::uint8_t bytes[4] = {};
  ByteRecord(bytes, 4).PutU32(0, static_cast<std::uint32_t>(value));
  WriteFileAt(name, bytes, 4, static_cast<std::int32_t>(offset));
}

}  // namespace ossmek

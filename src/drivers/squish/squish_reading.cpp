// Reading a Squish message: the frame and message header from the read
// window, the control information and text as lines.
#include <algorithm>
#include <bit>
#include <cstring>

#include "area/charset.h"
#include "drivers/squish/squish_area.h"

namespace ossmek {

using namespace squish;

namespace {

// The read window: small while frames are met out of file order, growing to
// the largest while a walk meets them in order.
constexpr std::size_t kWindowSmallest = 8192;
constexpr std::size_t kWindowLargest = 65536;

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

}  // namespace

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

bool SquishArea::TextIsAscii() {
  RewindText();
  return IsAscii(std::string_view(reinterpret_cast<const char*>(CurrentText().data), TextStop()));
}

// The control information split at each ^A, for the plain case only: it
// starts with ^A, holds no byte ReadLine treats apart (CR, LF, soft CR, NUL;
// one NUL may close it) and no line as long as one reading, so that each
// line is read exactly as ReadLine reads it there.
std::optional<MessageArea::TextPiece> SquishArea::LeadingTextPiece() {
  if (!recordIsRead_ || readError_ != 0) return std::nullopt;
  const TextBytes text = CurrentText();
  const char* bytes = reinterpret_cast<const char*>(text.data);
  const std::size_t length = std::min<std::size_t>(frame_.controlLength, text.size);
  std::string_view control(bytes, length);
  if (control.empty() || control.front() != kKludgeStart) return std::nullopt;
  if (control.back() == '\0') control.remove_suffix(1);
  constexpr std::size_t kOneReading = 255;
  const auto apart = [](char c) { return c == kCarriageReturn || c == kLineFeed || c == kSoftReturn || c == '\0'; };
  leadingLines_.clear();
  std::size_t from = 0;
  for (std::size_t i = 1; i <= control.size(); ++i) {
    const char c = i < control.size() ? control[i] : kKludgeStart;
    if (static_cast<unsigned char>(c) > kCarriageReturn && c != kSoftReturn) continue;  // the usual byte
    if (apart(c)) return std::nullopt;
    if (c != kKludgeStart) continue;
    if (i - from >= kOneReading) return std::nullopt;
    leadingLines_.append(control.substr(from, i - from)) += kCarriageReturn;
    from = i;
  }
  // The text after it opens with an ordinary line, or is no more.
  const bool plainAfter = length >= TextStop() || (!apart(bytes[length]) && bytes[length] != kKludgeStart);
  return TextPiece{leadingLines_, true, static_cast<std::int32_t>(length + 1), plainAfter};
}

// Where reading stops: one past the last byte that can be read.
void SquishArea::ReadToTextEnd() {
  textPos_ = std::max(textPos_, static_cast<std::int32_t>(TextStop() + 1));
  textEnd_ = true;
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

}  // namespace ossmek

// Navigation, reading a header and its text, and the personal search.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "area/charset.h"
#include "area/date_time.h"
#include "area/text_utils.h"
#include "drivers/jam/jam_area.h"
#include "drivers/jam/jam_bytes.h"
#include "drivers/jam/jam_kludges.h"
#include "drivers/jam/jam_repair.h"

namespace ossmek {

using namespace jam;

namespace {

constexpr std::size_t kIndexWindowRecords = 1024;
constexpr std::int64_t kIndexLead = 30;       // records kept before the wanted one
constexpr std::size_t kTextLimit = 1u << 30;  // a stored text longer than this is read up to it

// The length of the run of `text` before its first CR, LF, NUL or soft CR,
// at most `limit`: each search looks only before what the last one found.
std::size_t PlainRun(const char* text, std::size_t limit) {
  std::size_t end = limit;
  for (char stop : {'\r', '\n', '\0', '\x8D'})
    if (const void* at = std::memchr(text, stop, end)) end = static_cast<std::size_t>(static_cast<const char*>(at) - text);
  return end;
}

}  // namespace

// ---------------------------------------------------------------- navigation

void JamArea::DropWindows() {
  knownTextSize_ = 0;
  headerWindow_.Drop();
  textWindow_.Drop();
  indexWindow_.clear();
  indexFirst_ = -1;
}

std::int64_t JamArea::IndexRecords(bool refresh) {
  if (refresh) {
    std::int64_t size = indexFile_.file.Size();
    indexCount_ = size < 0 ? 0 : size / static_cast<std::int64_t>(kIndexSize);
  }
  return indexCount_;
}

int JamArea::IndexRecord(std::int64_t record, std::uint32_t& crc, std::uint32_t& offset) {
  auto held = [&] { return static_cast<std::int64_t>(indexWindow_.size() / kIndexSize); };
  if (indexFirst_ < 0 || record < indexFirst_ || record >= indexFirst_ + held()) {
    indexWindow_.clear();
    indexFirst_ = std::max<std::int64_t>(record - kIndexLead, 0);
    int rc = ReadAt(indexFile_.file, static_cast<std::uint64_t>(indexFirst_) * kIndexSize,
                    kIndexWindowRecords * kIndexSize, indexWindow_);
    if (rc != 0) {
      indexFirst_ = -1;
      return rc;
    }
  }
  crc = kNoCrc;
  offset = kNoHeader;
  if (record < indexFirst_ || record >= indexFirst_ + held()) return 0;  // past the end: no message
  ByteView window = ViewOf(indexWindow_);
  std::size_t at = static_cast<std::size_t>(record - indexFirst_) * kIndexSize;
  crc = window.U32(at);
  offset = window.U32(at + 4);
  return 0;
}

JamArea::Look JamArea::LoadMessage(std::int64_t number) {
  const std::int64_t record = number - BaseNumber();
  if (number < 1 || number > kMaxNumber || record < 0) return Look::Gone;
  if (record >= IndexRecords(false) && record >= IndexRecords(true)) return Look::Gone;
  std::uint32_t crc = 0, offset = 0;
  if (int rc = IndexRecord(record, crc, offset); rc != 0) {
    lastError_ = static_cast<std::int16_t>(rc);
    return Look::Failed;
  }
  if (offset == kNoHeader) return Look::Gone;  // emptied by a delete
  // A record that leads to no header (inside the information block, past the
  // end, or to bytes without the signature) is damage: the number is reported
  // as unreadable rather than passed over unseen.
  auto damaged = [&] {
    lastError_ = kDamaged;
    return Look::Failed;
  };
  if (offset < kInfoSize) return damaged();
  std::string& header = loading_;
  header.clear();
  int rc = headerWindow_.Read(headerFile_.file, offset, kHeaderSize, header);
  if (rc == 0 && (header.size() < kHeaderSize || !HasSignature(ViewOf(header)))) return damaged();
  if (rc == 0 && (ViewOf(header).U32(kHdrAttribute) & kAttrDeleted) != 0) return Look::Gone;
  if (rc == 0)
    rc = headerWindow_.Read(headerFile_.file, std::uint64_t{offset} + kHeaderSize, ViewOf(header).U32(kHdrSubfieldLen),
                            header);
  if (rc != 0) {
    lastError_ = static_cast<std::int16_t>(rc);
    return Look::Failed;
  }
  image_.swap(header);
  assert(image_.size() >= kHeaderSize);
  loaded_ = number;
  loadedOffset_ = offset;
  loadedAttributes_ = Header().U32(kHdrAttribute);
  composing_ = false;
  fresh_ = true;
  return Look::Live;
}

// Walks from `number` by `step` to the first number that holds a message
// (or whose header could not be read: the scan reports that one).
void JamArea::StandOn(std::int64_t number, int step) {
  found_ = false;
  const std::int64_t low = std::max<std::int64_t>(BaseNumber(), 1);
  while (number >= low && number <= kMaxNumber) {
    Look look = LoadMessage(number);
    if (look == Look::Gone && number - BaseNumber() >= IndexRecords(false)) break;  // past the last record
    if (look != Look::Gone) {
      found_ = true;
      break;
    }
    number += step;
  }
  current_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(number, 0, kMaxNumber));
  if (found_) msgNum_ = current_;
}

void JamArea::SeekFrom(std::int32_t num) {
  DropWindows();  // a new walk reads what the files hold now
  IndexRecords(true);
  StandOn(std::max<std::int64_t>({num, BaseNumber(), 1}), 1);
}

void JamArea::SeekNext() { StandOn(std::int64_t{current_} + 1, 1); }

void JamArea::SeekPrev() { StandOn(std::int64_t{current_} - 1, -1); }

void JamArea::SetPosition(std::int32_t pos) {
  current_ = pos;
  msgNum_ = pos;
  const std::int64_t record = std::int64_t{pos} - BaseNumber();
  found_ = pos >= 1 && record >= 0 && record < IndexRecords(true);
}

std::int64_t JamArea::FixWalk() {
  const std::int64_t first = std::max<std::int64_t>(BaseNumber(), 1);
  walk_.Fix(first, std::min(BaseNumber() + IndexRecords(true), kMaxNumber + 1));
  return walk_.Size();
}

std::int32_t JamArea::HighestMsgNum() {
  std::int64_t highest = BaseNumber() + IndexRecords(true) - 1;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(highest, 0, kMaxNumber));
}

// ---------------------------------------------------------------- reading

void JamArea::ClearFields() {
  from_.clear();
  to_.clear();
  subject_.clear();
  date_.clear();
  time_.clear();
  orig_ = FtnAddress{};
  dest_ = FtnAddress{};
  dateTimePending_ = origPending_ = destPending_ = false;
  text_.clear();
  textBuilt_ = false;
  pos_ = 0;
  atEnd_ = false;
}

void JamArea::ReadMessage() {
  lineWrapped_ = false;
  readError_ = 0;
  lastError_ = 0;
  ClearFields();
  msgNum_ = current_;
  Look look = Look::Gone;
  // The header the seek just loaded is used once; a later read goes to the base again.
  if (found_) look = loaded_ == current_ && fresh_ && !composing_ ? Look::Live : LoadMessage(current_);
  fresh_ = false;
  if (look == Look::Live && (!TextLiesInFile() || !MarkedSaveIsWhole())) {
    // A text cut off by a damaged or truncated text file is not read as a
    // shorter message: a copy of it would lose its end. Nor is a save not yet
    // committed that a power failure cut short, until the next change mends it.
    look = Look::Failed;
    lastError_ = kDamaged;
  }
  if (look != Look::Live) {
    // Nothing of another message may show through.
    readError_ = look == Look::Failed && lastError_ != 0 ? lastError_ : kNoMessage;
    image_.assign(kHeaderSize, '\0');
    loaded_ = 0;
    textBuilt_ = true;
    return;
  }
  ParseHeader();
}

bool JamArea::TextLiesInFile() {
  const std::uint64_t end = std::uint64_t{Header().U32(kHdrTextOffset)} + Header().U32(kHdrTextLen);
  if (end <= knownTextSize_) return true;
  // The file may have grown since it was last looked at.
  FileStatus status;
  if (textFile_.file.Status(status, StatusTimes::Unwanted) != 0) return false;
  knownTextSize_ = static_cast<std::uint64_t>(status.size);
  return end <= knownTextSize_;
}

bool JamArea::MarkedSaveIsWhole() {
  if (Header().U16(kHdrReserved) != kUncommitted) return true;
  std::string_view tail;
  if (Header().U32(kHdrSubfieldLen) >= kSubfieldHead && image_.size() >= kHeaderSize + kSubfieldHead)
    tail = std::string_view(image_).substr(image_.size() - kSubfieldHead);
  bool whole = false;
  return SaveReachedDisk(Header(), tail, textFile_.file, textWindow_, knownTextSize_, whole) == 0 && whole;
}

void JamArea::ParseHeader() {
  ByteView header = Header();
  writtenStamp_ = header.I32(kHdrDateWritten);
  dateTimePending_ = true;
  VisitSubfields(header, [&](const Subfield& field) {
    auto text = [&](std::size_t limit) { return Text(field.data.substr(0, limit)); };
    switch (field.id) {
      case kOAddress:
        origText_ = text(128);
        origPending_ = true;
        break;
      case kDAddress:
        destText_ = text(128);
        destPending_ = true;
        break;
      case kSenderName: from_ = text(kNameMax); break;
      case kReceiverName: to_ = text(kNameMax); break;
      case kSubject: subject_ = text(kSubjectMax); break;
      case kEnclosedFile:
        if (Has(Flag::FileAttach)) subject_ = text(kSubjectMax);
        break;
      case kFileRequest:
        if (Has(Flag::FileRequest)) subject_ = text(kSubjectMax);
        break;
      default: break;
    }
  });
}

void JamArea::SettleDateTime() {
  if (!dateTimePending_) return;
  dateTimePending_ = false;
  DateTimeRec written = UnixToDateTime(writtenStamp_);
  date_ = FormatDate(written, "MM-DD-YY");
  time_ = FormatDate(written, "HH:II");
}

void JamArea::SettleAddress(bool& pending, const Text& stored, FtnAddress& address) {
  if (!pending) return;
  pending = false;
  address = ParseAddressLoose(stored, FtnAddress{});
}

void JamArea::SettleFields() {
  SettleDateTime();
  SettleAddress(origPending_, origText_, orig_);
  SettleAddress(destPending_, destText_, dest_);
}

void JamArea::BuildText() {
  if (textBuilt_) return;
  textBuilt_ = true;
  std::vector<Subfield>& fields = fields_;
  fields.clear();
  VisitSubfields(Header(), [&](const Subfield& field) { fields.push_back(field); });
  if (composing_) {
    text_ = ReadableText(fields, composed_);
    return;
  }
  // The stored text is read straight after the leading lines, without a copy
  // of its own, into the buffer the last message's text left.
  text_.clear();
  AppendLeadingControlLines(fields, text_);
  std::size_t length = std::min<std::size_t>(Header().U32(kHdrTextLen), kTextLimit);
  if (int rc = textWindow_.Read(textFile_.file, Header().U32(kHdrTextOffset), length, text_); rc != 0)
    lastError_ = static_cast<std::int16_t>(rc);
  AppendTrailingLines(fields, text_);
}

// A line of ordinary characters ended by CR within the limit is taken in one
// piece; anything else goes through the common algorithm.
Text JamArea::ReadLine(std::uint16_t maxLen) {
  if (pos_ >= 0 && static_cast<std::size_t>(pos_) < text_.size()) {
    const char* start = text_.data() + pos_;
    const std::size_t limit =
        std::min<std::size_t>({maxLen, Text::kMax, text_.size() - static_cast<std::size_t>(pos_)});
    const std::size_t i = PlainRun(start, limit);
    bool skipsSpace = lineWrapped_ && i > 0 && start[0] == ' ';
    if (i < limit && start[i] == '\r' && !skipsSpace) {
      pos_ += static_cast<std::int32_t>(i + 1);
      lineWrapped_ = false;
      return Text(std::string_view(start, i));
    }
  }
  return ReadLineFrom(*this, lineWrapped_, maxLen, true);
}

bool JamArea::TextIsAscii() {
  RewindText();
  return IsAscii(text_);
}

std::optional<MessageArea::TextPiece> JamArea::LeadingTextPiece() {
  if (textBuilt_ || composing_) return TextInOnePiece();
  fields_.clear();
  VisitSubfields(Header(), [&](const jam::Subfield& field) { fields_.push_back(field); });
  leadingText_.clear();
  AppendLeadingControlLines(fields_, leadingText_);
  const auto lines = static_cast<std::int32_t>(leadingText_.size());
  return TextPiece{leadingText_, true, lines, StoredTextOpensOrdinaryLine()};
}

// The first byte of the stored text, through the window the text is read
// from next: not one that could begin or go before a control line.
bool JamArea::StoredTextOpensOrdinaryLine() {
  if (Header().U32(kHdrTextLen) == 0) return false;
  std::string first;
  if (textWindow_.Read(textFile_.file, Header().U32(kHdrTextOffset), 1, first) != 0 || first.size() != 1) return false;
  return first[0] != '\x01' && first[0] != '\n' && first[0] != '\x8D' && first[0] != '\0';
}

std::optional<std::string_view> JamArea::HeldText() {
  BuildText();
  return std::string_view(text_);
}

void JamArea::RewindText() {
  BuildText();
  pos_ = 0;
  atEnd_ = false;
  lineWrapped_ = false;
}

// ---------------------------------------------------------------- personal search

void JamArea::PersonalFirst(const Text& name, const Text& alias) {
  personal_ = PersonalNames::Of(name, alias);
  // The CRC is of the lower-cased name, so the upper-cased one gives the same.
  personalCrc_ = NameCrc(personal_.name.view());
  aliasCrc_ = NameCrc(personal_.alias.view());
  current_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(BaseNumber() - 1, 0, kMaxNumber));
  PersonalNext();
}

void JamArea::PersonalNext() {
  lastError_ = 0;
  found_ = false;
  std::int64_t number = std::max<std::int64_t>(std::int64_t{current_} + 1, BaseNumber());
  const std::int64_t records = IndexRecords(true);
  for (; number <= kMaxNumber && number - BaseNumber() < records; ++number) {
    std::uint32_t crc = 0, offset = 0;
    if (IndexRecord(number - BaseNumber(), crc, offset) != 0) break;
    bool named = (!personal_.name.empty() && crc == personalCrc_) || (!personal_.alias.empty() && crc == aliasCrc_);
    if (offset == kNoHeader || !named || LoadMessage(number) != Look::Live) continue;
    if (Has(Flag::Received)) continue;
    Text to;
    for (const Subfield& field : Subfields(Header()))
      if (field.id == kReceiverName) to = Text(field.data.substr(0, kNameMax));
    if (personal_.Match(to)) {
      found_ = true;
      break;
    }
  }
  current_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(number, 0, kMaxNumber));
  if (found_) msgNum_ = current_;
}

}  // namespace ossmek

#include "drivers/jam/jam_area.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "area/date_time.h"
#include "area/text_utils.h"
#include "drivers/jam/jam_kludges.h"
#include "platform/dos_error.h"
#include "platform/path.h"

namespace ossmek {

using namespace jam;

namespace {

constexpr std::size_t kIndexWindowRecords = 1024;
constexpr std::int64_t kIndexLead = 30;       // records kept before the wanted one
constexpr std::size_t kTextLimit = 1u << 30;  // a stored text longer than this is read up to it
constexpr std::size_t kLastReadBlock = 100;   // records per read of the last-read file
constexpr std::int64_t kMaxNumber = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

ByteView ViewOf(const std::string& bytes) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

ByteRecord RecordOf(std::string& bytes) {
  return ByteRecord(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
}

int WriteAt(File& file, std::uint64_t offset, std::string_view bytes) {
  return bytes.empty() ? 0 : file.WriteAt(bytes.data(), bytes.size(), static_cast<std::int64_t>(offset));
}

std::string U32Bytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  RecordOf(bytes).PutU32(0, value);
  return bytes;
}

std::string IndexBytes(std::uint32_t crc, std::uint32_t offset) { return U32Bytes(crc) + U32Bytes(offset); }

// The two-digit number at `pos` of a date or time text.
std::uint16_t NumberAt(const Text& text, std::size_t pos) {
  return static_cast<std::uint16_t>(TextToLong(text.substr(pos, 2)));
}

// The length of the run of `text` before its first CR, LF, NUL or soft CR,
// at most `limit`: each search looks only before what the last one found.
std::size_t PlainRun(const char* text, std::size_t limit) {
  std::size_t end = limit;
  for (char stop : {'\r', '\n', '\0', '\x8D'})
    if (const void* at = std::memchr(text, stop, end)) end = static_cast<std::size_t>(static_cast<const char*>(at) - text);
  return end;
}

// What this process last knew to be true of a base's counters: the active
// count was counted (or kept right by this process's own changes) while the
// modification counter and the index length were these. Another program's
// change moves one of them; a change of ours cut short moves none, so the
// entry is dropped when one fails.
struct KnownCounts {
  std::uint32_t modCounter = 0;
  std::uint32_t active = 0;
  std::int64_t indexBytes = -1;
};

std::map<std::string, KnownCounts>& CountsKnown() {
  static std::map<std::string, KnownCounts> known;
  return known;
}

std::uint32_t MailKindBit(MailKind kind) {
  switch (kind) {
    case MailKind::Echomail: return kAttrTypeEcho;
    case MailKind::Netmail: return kAttrTypeNet;
    default: return kAttrTypeLocal;
  }
}

}  // namespace

JamArea::JamArea() : image_(kHeaderSize, '\0') {}

JamArea::~JamArea() = default;

// ---------------------------------------------------------------- life cycle

void JamArea::SetPath(const Text& path) {
  path_ = path;  // whole: a cut path could name another base
  stem_.clear();
  upperExtensions_ = false;
  if (!textFile_.file.IsOpen()) headerFile_.file.Close();  // a header opened for another path
}

void JamArea::TakeStemFrom(const std::string& headerPath) {
  stem_ = headerPath.substr(0, headerPath.size() - 4);
  upperExtensions_ = headerPath.ends_with(".JHR");
}

const std::string& JamArea::Stem() {
  if (stem_.empty()) {
    std::string header = ResolvePath(path_.str() + ".jhr");
    if (FileExists(header)) {
      TakeStemFrom(header);
    } else {
      stem_ = path_.str();
      upperExtensions_ = false;
    }
  }
  return stem_;
}

std::string JamArea::FileName(const char* extension) {
  std::string ext(extension);
  const std::string& stem = Stem();
  if (upperExtensions_)
    for (char& c : ext) c = UpperChar(c);
  return stem + "." + ext;
}

int JamArea::OpenBaseFile(FileHandle& handle, const std::string& name) {
  handle.name = name;
  int rc = handle.file.Open(name, OpenMode::ReadWrite);
  const bool writingDenied = rc == kDosAccessDenied || rc == kDosWriteProtected;  // or a read-only mount
  if (writingDenied && handle.file.Open(name, OpenMode::ReadOnly) == 0) {
    readOnly_ = true;
    rc = 0;
  }
  return rc;
}

// Opened once: by AreaExists, which finds the base this way, or by OpenArea.
int JamArea::OpenHeaderFile() {
  if (headerFile_.file.IsOpen()) return 0;
  // Tried as written first; the open looks for another case only when that is missing.
  int rc = OpenBaseFile(headerFile_, stem_.empty() ? path_.str() + ".jhr" : FileName("jhr"));
  if (rc == 0) TakeStemFrom(headerFile_.file.Path());
  return rc;
}

bool JamArea::AreaExists() { return OpenHeaderFile() == 0 || FileExists(FileName("jhr")); }

std::int16_t JamArea::OpenArea() {
  lockDepth_ = 0;
  lockTaken_ = lockValid_ = infoDirty_ = false;
  DropWindows();
  found_ = false;
  current_ = 0;
  indexCount_ = 0;  // looked up when a number is first wanted
  int rc = OpenHeaderFile();
  if (rc == 0) rc = ReadInfo();
  if (rc == 0) rc = OpenBaseFile(textFile_, FileName("jdt"));
  if (rc == 0) rc = OpenBaseFile(indexFile_, FileName("jdx"));
  return static_cast<std::int16_t>(rc);
}

std::int16_t JamArea::CloseArea() {
  if (lockTaken_) UnlockRange(headerFile_, 0, 1);
  lockDepth_ = 0;
  lockTaken_ = lockValid_ = false;
  readOnly_ = false;
  int rc = 0;
  for (FileHandle* handle : {&headerFile_, &textFile_, &indexFile_}) {
    int closed = handle->file.Close();
    if (rc == 0) rc = closed;
  }
  return static_cast<std::int16_t>(rc);
}

std::int16_t JamArea::CreateArea(std::uint16_t, std::uint16_t) {
  std::string block(kInfoSize, '\0');
  ByteRecord info = RecordOf(block);
  info.PutBytes(kInfoSignature, kSignature);
  info.PutU32(kInfoDateCreated, static_cast<std::uint32_t>(PackedToUnix(NowPacked())));
  info.PutU32(kInfoPasswordCrc, kNoCrc);
  info.PutU32(kInfoBaseMsgNum, 1);

  // An existing header file is never overwritten: another program may have just made it.
  File header;
  int rc = header.CreateExclusive(FileName("jhr"));
  if (rc == 0) {
    std::string created = header.Path();
    rc = header.Write(block.data(), block.size());
    int closed = header.Close();
    if (rc == 0) rc = closed;
    if (rc != 0) {
      EraseFile(created);  // no half-written block may stay behind
      return static_cast<std::int16_t>(rc);
    }
  } else if (rc != kDosFileExists) {
    return static_cast<std::int16_t>(rc);
  }
  for (const char* ext : {"jlr", "jdt", "jdx"}) {
    File file;
    rc = file.OpenOrCreate(FileName(ext));
    if (rc == 0) rc = file.Close();
    if (rc != 0) return static_cast<std::int16_t>(rc);
  }
  return 0;
}

// ---------------------------------------------------------------- locking

int JamArea::ReadInfo() {
  std::string block;
  int rc = ReadAt(headerFile_.file, 0, kInfoSize, block);
  if (rc != 0) return rc;
  if (block.size() < kInfoSize) return kIoReadPastEnd;
  std::copy(block.begin(), block.end(), info_.begin());
  return 0;
}

int JamArea::WriteInfo() {
  std::string_view block(reinterpret_cast<const char*>(info_.data()), info_.size());
  int rc = WriteAt(headerFile_.file, 0, block);
  if (rc == 0) headerWindow_.Patch(0, block);
  return rc;
}

int JamArea::CommitInfo() {
  if (lockDepth_ != 1) return 0;
  int rc = WriteInfo();
  if (rc == 0) infoDirty_ = false;
  return rc;
}

bool JamArea::Lock() { return TakeLock(true); }

bool JamArea::TakeLock(bool readInfo) {
  if (lockDepth_ == 0) {
    lockTaken_ = headerFile_.file.IsOpen() && LockRange(headerFile_, 0, 1) == 0;
    lockValid_ = lockTaken_ && (!readInfo || ReadInfo() == 0);
    infoDirty_ = false;
  }
  ++lockDepth_;
  return lockValid_;
}

bool JamArea::Unlock() {
  if (lockDepth_ == 0) return false;
  if (--lockDepth_ > 0) return lockValid_;
  bool ok = lockValid_;
  // The block is written while the lock is still held; a failed Lock writes nothing.
  if (lockValid_ && infoDirty_) ok = WriteInfo() == 0;
  infoDirty_ = false;
  if (lockTaken_) ok = UnlockRange(headerFile_, 0, 1) == 0 && ok;
  lockTaken_ = lockValid_ = false;
  return ok;
}

// ---------------------------------------------------------------- active count

// A change cut short between its index write and the block leaves the
// active count wrong for good; so does another program's. The first change
// this process makes to a base counts the index records (one read of the
// index, 8 bytes a message); later ones count again only when another
// program changed the base meanwhile.
int JamArea::SettleActiveCount() {
  const std::int64_t indexBytes = indexFile_.file.Size();
  if (indexBytes < 0) return kDosInvalidHandle;
  const KnownCounts now{Info().U32(kInfoModCounter), Info().U32(kInfoActiveMsgs), indexBytes};
  auto known = CountsKnown().find(Stem());
  if (known != CountsKnown().end() && known->second.modCounter == now.modCounter &&
      known->second.active == now.active && known->second.indexBytes == now.indexBytes)
    return 0;
  std::uint32_t live = 0;
  int rc = CountLive(indexBytes, false, live);
  // Records that lead to deleted or no headers are counted only when the quick count disagrees.
  if (rc == 0 && live != now.active) rc = CountLive(indexBytes, true, live);
  if (rc != 0) return rc;
  if (live != now.active) {
    InfoRecord().PutU32(kInfoActiveMsgs, live);
    infoDirty_ = true;
  }
  RememberCounts(indexBytes);
  return 0;
}

int JamArea::CountLive(std::int64_t indexBytes, bool readHeaders, std::uint32_t& live) {
  constexpr std::size_t kBlockRecords = 8192;
  live = 0;
  if (readHeaders) headerWindow_.Drop();  // what the files hold under the lock
  std::string block, header;
  for (std::int64_t at = 0; at + static_cast<std::int64_t>(kIndexSize) <= indexBytes;) {
    block.clear();
    if (int rc = ReadAt(indexFile_.file, static_cast<std::uint64_t>(at), kBlockRecords * kIndexSize, block); rc != 0)
      return rc;
    const std::size_t records = block.size() / kIndexSize;
    if (records == 0) break;
    for (std::size_t k = 0; k < records; ++k) {
      const std::uint32_t offset = ViewOf(block).U32(k * kIndexSize + 4);
      if (offset == kNoHeader) continue;
      if (readHeaders) {
        header.clear();
        if (offset < kInfoSize) continue;
        if (int rc = headerWindow_.Read(headerFile_.file, offset, kHeaderSize, header); rc != 0) return rc;
        if (header.size() < kHeaderSize || !HasSignature(ViewOf(header)) ||
            (ViewOf(header).U32(kHdrAttribute) & kAttrDeleted) != 0)
          continue;
      }
      ++live;
    }
    at += static_cast<std::int64_t>(records * kIndexSize);
  }
  return 0;
}

void JamArea::RememberCounts(std::int64_t indexBytes) {
  CountsKnown()[Stem()] = KnownCounts{Info().U32(kInfoModCounter), Info().U32(kInfoActiveMsgs), indexBytes};
}

void JamArea::ForgetCounts() { CountsKnown().erase(Stem()); }

// ---------------------------------------------------------------- header access

ByteView JamArea::Header() const { return ViewOf(image_); }
ByteRecord JamArea::HeaderRecord() { return RecordOf(image_); }

void JamArea::ChangeAttributes(bool on, std::uint32_t mask) {
  std::uint32_t attributes = Header().U32(kHdrAttribute);
  HeaderRecord().PutU32(kHdrAttribute, on ? (attributes | mask) : (attributes & ~mask));
}

void JamArea::SetCost(std::uint16_t cost) { HeaderRecord().PutU32(kHdrCost, cost); }
void JamArea::SetReplyTo(std::int32_t num) { HeaderRecord().PutU32(kHdrReplyTo, static_cast<std::uint32_t>(num)); }
void JamArea::SetNextReply(std::int32_t num) { HeaderRecord().PutU32(kHdrFirstReply, static_cast<std::uint32_t>(num)); }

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
  if (look == Look::Live && !TextLiesInFile()) {
    // A text cut off by a damaged or truncated text file is not read as a
    // shorter message: a copy of it would lose its end.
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
  if (textFile_.file.Status(status) != 0) return false;
  knownTextSize_ = static_cast<std::uint64_t>(status.size);
  return end <= knownTextSize_;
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
        if (IsFileAttach()) subject_ = text(kSubjectMax);
        break;
      case kFileRequest:
        if (IsFileRequest()) subject_ = text(kSubjectMax);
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

void JamArea::RewindText() {
  BuildText();
  pos_ = 0;
  atEnd_ = false;
  lineWrapped_ = false;
}

// ---------------------------------------------------------------- personal search

void JamArea::PersonalFirst(const Text& name, const Text& alias) {
  personalName_ = name.substr(0, 35);
  personalAlias_ = alias.substr(0, 35);
  personalCrc_ = NameCrc(personalName_.view());
  aliasCrc_ = NameCrc(personalAlias_.view());
  current_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(BaseNumber() - 1, 0, kMaxNumber));
  PersonalNext();
}

void JamArea::PersonalNext() {
  lastError_ = 0;
  found_ = false;
  const Text name = UpperText(personalName_);
  const Text alias = UpperText(personalAlias_);
  std::int64_t number = std::max<std::int64_t>(std::int64_t{current_} + 1, BaseNumber());
  const std::int64_t records = IndexRecords(true);
  for (; number <= kMaxNumber && number - BaseNumber() < records; ++number) {
    std::uint32_t crc = 0, offset = 0;
    if (IndexRecord(number - BaseNumber(), crc, offset) != 0) break;
    bool named = (!name.empty() && crc == personalCrc_) || (!alias.empty() && crc == aliasCrc_);
    if (offset == kNoHeader || !named || LoadMessage(number) != Look::Live) continue;
    if (HasAttribute(kAttrRead)) continue;
    Text to;
    for (const Subfield& field : Subfields(Header()))
      if (field.id == kReceiverName) to = Text(field.data.substr(0, kNameMax));
    Text upper = UpperText(to);
    if (!upper.empty() && (upper == name || upper == alias)) {
      found_ = true;
      break;
    }
  }
  current_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(number, 0, kMaxNumber));
  if (found_) msgNum_ = current_;
}

// ---------------------------------------------------------------- composing

void JamArea::NewMessage() {
  image_.assign(kHeaderSize, '\0');
  ByteRecord header = HeaderRecord();
  header.PutU32(kHdrMsgIdCrc, kNoCrc);
  header.PutU32(kHdrReplyCrc, kNoCrc);
  header.PutU32(kHdrPasswordCrc, kNoCrc);
  ClearFields();
  std::uint32_t now = NowPacked();
  date_ = PackedDateText(now);
  time_ = PackedTimeText(now).substr(0, 5);
  composed_.clear();
  lineOpen_ = false;  // an empty text has no open line
  composing_ = true;
  loaded_ = 0;
}

void JamArea::WriteChar(char c) {
  if (c == '\r') lineOpen_ = false;
  else if (c != '\n') lineOpen_ = true;
  composed_ += c;
  textBuilt_ = false;
}

void JamArea::WriteText(const Text& s) {
  // Only the last character that is not a line feed decides whether a line is open.
  for (auto it = s.view().rbegin(); it != s.view().rend(); ++it) {
    if (*it == '\n') continue;
    lineOpen_ = *it != '\r';
    break;
  }
  composed_ += s.view();
  textBuilt_ = false;
}

void JamArea::WriteLine(const Text& s) {
  WriteText(s);
  WriteChar('\r');
}

void JamArea::AddSubfield(std::uint16_t id, std::string_view data) {
  std::string head(kSubfieldHead, '\0');
  ByteRecord fields = RecordOf(head);
  fields.PutU16(0, id);
  fields.PutU32(4, static_cast<std::uint32_t>(data.size()));
  image_ += head;
  image_ += data;
  HeaderRecord().PutU32(kHdrSubfieldLen, static_cast<std::uint32_t>(image_.size() - kHeaderSize));
  textBuilt_ = false;
}

void JamArea::WriteKludge(const Text& s) {
  KludgeSubfield field = SubfieldForKludge(s.view());
  if (!field.stored) return;
  AddSubfield(field.id, field.value);
  if (field.id == kMsgId) HeaderRecord().PutU32(kHdrMsgIdCrc, NameCrc(field.value));
  if (field.id == kReplyId) HeaderRecord().PutU32(kHdrReplyCrc, NameCrc(field.value));
}

std::int16_t JamArea::SaveNew() {
  SettleFields();  // a read message saved as it stands keeps its date and addresses
  if (lineOpen_) {
    WriteChar('\r');
    WriteChar('\n');
  }
  ByteRecord header = HeaderRecord();
  header.PutBytes(kHdrSignature, kSignature);
  header.PutU16(kHdrRevision, 1);
  header.PutU32(kHdrAttribute, header.U32(kHdrAttribute) | MailKindBit(kind_));
  header.PutU32(kHdrDateProcessed, static_cast<std::uint32_t>(PackedToUnix(NowPacked())));
  DateTimeRec written;
  std::uint16_t year = NumberAt(date_, 6);
  written.Year = static_cast<std::uint16_t>(year < 80 ? 2000 + year : 1900 + year);
  written.Month = NumberAt(date_, 0);
  written.Day = NumberAt(date_, 3);
  written.Hour = NumberAt(time_, 0);
  written.Min = NumberAt(time_, 3);
  written.Sec = 0;
  header.PutU32(kHdrDateWritten, static_cast<std::uint32_t>(DateTimeToUnix(written)));

  // The composed fields follow the control lines; until the save succeeds
  // the record holds the control lines alone, so a failed save can be repeated.
  const std::string controlLinesOnly = image_;
  if (!to_.empty()) AddSubfield(kReceiverName, to_.view());
  if (!from_.empty()) AddSubfield(kSenderName, from_.view());
  // Every JAM reader shows the subject subfield; a file request names its
  // files in a subfield of their own as well.
  if (!subject_.empty()) AddSubfield(kSubject, subject_.view());
  if (!subject_.empty() && IsFileRequest()) AddSubfield(kFileRequest, subject_.view());
  if (dest_ != FtnAddress{}) AddSubfield(kDAddress, FormatAddress(dest_).view());
  if (orig_ != FtnAddress{}) AddSubfield(kOAddress, FormatAddress(orig_).view());
  std::string record = std::move(image_);
  image_ = controlLinesOnly;

  if (readOnly_) return kDosAccessDenied;
  if (!Lock()) {
    Unlock();
    return kLockFailed;
  }
  std::int16_t rc = StoreNew(record);
  Unlock();
  return rc;
}

std::int16_t JamArea::StoreNew(std::string& record) {
  if (!HasSignature(Info())) return kDamaged;
  // A failed save writes nothing, not even the repaired count.
  const auto saved = info_;
  const bool wasDirty = infoDirty_;
  if (int rc = SettleActiveCount(); rc != 0) return static_cast<std::int16_t>(rc);
  const std::int64_t textSize = textFile_.file.Size();
  const std::int64_t headerSize = headerFile_.file.Size();
  const std::int64_t indexSize = indexFile_.file.Size();
  if (textSize < 0 || headerSize < 0 || indexSize < 0) return kDosInvalidHandle;
  if (headerSize < static_cast<std::int64_t>(kInfoSize) || indexSize % kIndexSize != 0) return kDamaged;
  const std::int64_t number = BaseNumber() + indexSize / static_cast<std::int64_t>(kIndexSize);
  if (number < 1 || number > kMaxNumber) return kBaseFull;
  if (static_cast<std::uint64_t>(textSize) + composed_.size() > kMaxOffset ||
      static_cast<std::uint64_t>(headerSize) + record.size() > kMaxOffset)
    return kBaseFull;

  ByteRecord header = RecordOf(record);
  header.PutU32(kHdrMsgNum, static_cast<std::uint32_t>(number));
  header.PutU32(kHdrTextOffset, static_cast<std::uint32_t>(textSize));
  header.PutU32(kHdrTextLen, static_cast<std::uint32_t>(composed_.size()));

  // Text, header, then the index record that makes the message exist; the
  // block with the counters last.
  int rc = WriteAt(textFile_.file, static_cast<std::uint64_t>(textSize), composed_);
  if (rc == 0) rc = WriteAt(headerFile_.file, static_cast<std::uint64_t>(headerSize), record);
  if (rc == 0)
    rc = WriteAt(indexFile_.file, static_cast<std::uint64_t>(indexSize),
                 IndexBytes(NameCrc(to_.view()), static_cast<std::uint32_t>(headerSize)));
  if (rc == 0) {
    ByteRecord info = InfoRecord();
    info.PutU32(kInfoActiveMsgs, Info().U32(kInfoActiveMsgs) + 1);
    info.PutU32(kInfoModCounter, Info().U32(kInfoModCounter) + 1);
    infoDirty_ = true;
    rc = CommitInfo();
  }
  if (rc != 0) {
    ForgetCounts();
    info_ = saved;
    infoDirty_ = wasDirty;
    indexFile_.file.Truncate(indexSize);
    headerFile_.file.Truncate(headerSize);
    textFile_.file.Truncate(textSize);
    return static_cast<std::int16_t>(rc);
  }
  RememberCounts(indexSize + static_cast<std::int64_t>(kIndexSize));
  image_ = record;
  msgNum_ = static_cast<std::int32_t>(number);
  indexCount_ = indexSize / static_cast<std::int64_t>(kIndexSize) + 1;
  return 0;
}

// ---------------------------------------------------------------- changes

std::int16_t JamArea::ReadStoredHeader(std::int64_t& record, std::string& entry, std::string& header) {
  if (!HasSignature(Info())) return kDamaged;
  record = std::int64_t{current_} - BaseNumber();
  if (record < 0) return kNoMessage;
  if (int rc = ReadAt(indexFile_.file, static_cast<std::uint64_t>(record) * kIndexSize, kIndexSize, entry); rc != 0)
    return static_cast<std::int16_t>(rc);
  if (entry.size() < kIndexSize) return kNoMessage;
  const std::uint32_t offset = ViewOf(entry).U32(4);
  // Another program emptied the record or moved the header meanwhile.
  if (offset == kNoHeader || offset != loadedOffset_) return kNoMessage;
  if (int rc = ReadAt(headerFile_.file, offset, kHeaderSize, header); rc != 0) return static_cast<std::int16_t>(rc);
  if (header.size() < kHeaderSize || !HasSignature(ViewOf(header))) return kDamaged;
  // Another message in its place (a base rewritten in place meanwhile).
  if (ViewOf(header).U32(kHdrMsgNum) != Header().U32(kHdrMsgNum)) return kNoMessage;
  return 0;
}

std::int16_t JamArea::DeleteMessage() {
  if (found_ && loaded_ == current_ && IsDeleted()) return 0;
  if (!found_ || loaded_ != current_ || composing_ || readError_ != 0) return kNoMessage;
  if (readOnly_) return kDosAccessDenied;
  if (!Lock()) {
    Unlock();
    return kLockFailed;
  }
  std::int16_t rc = DeleteLocked();
  Unlock();
  return rc;
}

// The emptied index record is what deletes the message for every reader; the
// header is marked after it and the block last. A step that fails puts the
// ones before it back and the delete is not done; where putting back fails
// too, the message is gone for every reader and the delete counts as done
// (the next change counts the active messages again).
std::int16_t JamArea::DeleteLocked() {
  std::int64_t record = 0;
  std::string entry, header;
  if (std::int16_t rc = ReadStoredHeader(record, entry, header); rc != 0) return rc;
  const auto saved = info_;
  const bool wasDirty = infoDirty_;
  if (int rc = SettleActiveCount(); rc != 0) return static_cast<std::int16_t>(rc);
  const std::uint32_t offset = loadedOffset_;
  const std::uint32_t attributes = ViewOf(header).U32(kHdrAttribute);
  const std::uint64_t attributeAt = std::uint64_t{offset} + kHdrAttribute;
  const std::uint64_t entryAt = static_cast<std::uint64_t>(record) * kIndexSize;
  const std::string emptied = IndexBytes(kNoHeader, kNoHeader);
  const std::string marked = U32Bytes(attributes | kAttrDeleted);
  auto done = [&] {
    headerWindow_.Patch(attributeAt, marked);
    ChangeAttributes(true, kAttrDeleted);
    PatchIndexWindow(record, emptied);
    return std::int16_t{0};
  };
  auto notDone = [&](int rc) {
    ForgetCounts();
    info_ = saved;
    infoDirty_ = wasDirty;
    return static_cast<std::int16_t>(rc);
  };
  if ((attributes & kAttrDeleted) != 0) return done();  // another program deleted it meanwhile
  if (int rc = WriteAt(indexFile_.file, entryAt, emptied); rc != 0) return notDone(rc);
  int rc = WriteAt(headerFile_.file, attributeAt, marked);
  if (rc == 0) {
    ByteRecord info = InfoRecord();
    std::uint32_t active = Info().U32(kInfoActiveMsgs);
    info.PutU32(kInfoActiveMsgs, active > 0 ? active - 1 : 0);
    info.PutU32(kInfoModCounter, Info().U32(kInfoModCounter) + 1);
    infoDirty_ = true;
    rc = CommitInfo();
    if (rc == 0) {
      RememberCounts(indexFile_.file.Size());
      return done();
    }
    if (WriteAt(headerFile_.file, attributeAt, U32Bytes(attributes)) != 0) {
      notDone(rc);
      return done();
    }
  }
  if (WriteAt(indexFile_.file, entryAt, entry) != 0) {
    notDone(rc);
    return done();
  }
  return notDone(rc);
}

void JamArea::PatchIndexWindow(std::int64_t record, const std::string& bytes) {
  if (indexFirst_ >= 0 && record >= indexFirst_ &&
      static_cast<std::size_t>(record - indexFirst_) * kIndexSize + kIndexSize <= indexWindow_.size())
    indexWindow_.replace(static_cast<std::size_t>(record - indexFirst_) * kIndexSize, kIndexSize, bytes);
}

std::int16_t JamArea::UpdateMessage() {
  if (!found_ || loaded_ != current_ || composing_ || readError_ != 0) return kNoMessage;
  if ((Header().U32(kHdrAttribute) ^ loadedAttributes_) == 0) return 0;  // nothing changed
  if (readOnly_) return kDosAccessDenied;
  // The attribute word is all this change writes: the block is not needed.
  if (!TakeLock(false)) {
    Unlock();
    return kLockFailed;
  }
  std::int16_t rc = UpdateLocked();
  Unlock();
  return rc;
}

// Only the bits this run changed are written over what is stored now, so a
// flag another program set meanwhile stays.
std::int16_t JamArea::UpdateLocked() {
  std::int64_t record = 0;
  std::string entry, header;
  if (std::int16_t rc = ReadStoredHeader(record, entry, header); rc != 0) return rc;
  const std::uint32_t offset = loadedOffset_;
  const std::uint32_t stored = ViewOf(header).U32(kHdrAttribute);
  if (stored & kAttrDeleted) return kNoMessage;
  const std::uint32_t now = Header().U32(kHdrAttribute);
  const std::uint32_t changed = now ^ loadedAttributes_;
  const std::string merged = U32Bytes((stored & ~changed) | (now & changed));
  const std::uint64_t attributeAt = std::uint64_t{offset} + kHdrAttribute;
  if (int rc = WriteAt(headerFile_.file, attributeAt, merged); rc != 0) return static_cast<std::int16_t>(rc);
  headerWindow_.Patch(attributeAt, merged);
  loadedAttributes_ = now;
  return 0;
}

// ---------------------------------------------------------------- last-read records

std::int32_t JamArea::FindLastReadRecord(File& file, std::int32_t user, std::string& record) {
  for (std::int64_t first = 0;; first += kLastReadBlock) {
    std::string block;
    if (ReadAt(file, static_cast<std::uint64_t>(first) * kLastReadSize, kLastReadBlock * kLastReadSize, block) != 0)
      return -1;
    const std::size_t records = block.size() / kLastReadSize;
    std::int32_t match = -1;
    for (std::size_t k = 0; k < records; ++k) {
      if (ViewOf(block).I32(k * kLastReadSize + kLrUserId) != user) continue;
      match = static_cast<std::int32_t>(first + static_cast<std::int64_t>(k));
      record = block.substr(k * kLastReadSize, kLastReadSize);
    }
    if (match >= 0) return match;
    if (records < kLastReadBlock) return -1;
  }
}

std::int32_t JamArea::GetLastRead(std::int32_t user) {
  File file;
  if (int rc = file.Open(FileName("jlr"), OpenMode::ReadOnly); rc != 0) {
    lastError_ = static_cast<std::int16_t>(rc);
    return 0;
  }
  std::string record;
  std::int32_t k = FindLastReadRecord(file, user, record);
  lastError_ = static_cast<std::int16_t>(file.Close());
  return k < 0 ? 0 : ViewOf(record).I32(kLrHighRead);
}

void JamArea::SetLastRead(std::int32_t user, std::int32_t value) {
  File file;
  if (int rc = file.OpenOrCreate(FileName("jlr")); rc != 0) {
    lastError_ = static_cast<std::int16_t>(rc);
    return;
  }
  std::string record;
  std::int32_t k = FindLastReadRecord(file, user, record);
  int rc = 0;
  if (k >= 0) {
    rc = WriteAt(file, static_cast<std::uint64_t>(k) * kLastReadSize + kLrHighRead,
                 U32Bytes(static_cast<std::uint32_t>(value)));
  } else {
    std::int64_t size = file.Size();
    if (size < 0 || size % static_cast<std::int64_t>(kLastReadSize) != 0) {
      rc = kDamaged;  // a record appended after a torn one would be misread
    } else {
      record.assign(kLastReadSize, '\0');
      ByteRecord fields = RecordOf(record);
      fields.PutU32(kLrUserId, static_cast<std::uint32_t>(user));
      fields.PutU32(kLrLastRead, static_cast<std::uint32_t>(value));
      fields.PutU32(kLrHighRead, static_cast<std::uint32_t>(value));
      rc = WriteAt(file, static_cast<std::uint64_t>(size), record);
    }
  }
  int closed = file.Close();
  lastError_ = static_cast<std::int16_t>(rc != 0 ? rc : closed);
}

}  // namespace ossmek

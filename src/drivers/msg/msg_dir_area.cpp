#include "drivers/msg/msg_dir_area.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "area/date_time.h"
#include "area/text_utils.h"
#include "drivers/file_helpers.h"
#include "platform/directory.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/path.h"

namespace ossmek {

namespace {

constexpr char kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kSoftReturn = 141;
constexpr char kKludgeStart = 1;
constexpr int kMaxCreateAttempts = 1000;
constexpr std::int32_t kMaxNumber = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMaxLastReadUser = (kMaxNumber - 2) / 2;
constexpr std::uint16_t kControlLineLimit = 128;

// Header offsets.
constexpr std::uint16_t kFromOffset = 0;
constexpr std::uint16_t kToOffset = 36;
constexpr std::uint16_t kSubjectOffset = 72;
constexpr std::uint16_t kDateTimeOffset = 144;
constexpr std::uint16_t kTimeTextOffset = 155;
constexpr std::uint16_t kDestNodeOffset = 166;
constexpr std::uint16_t kOrigNodeOffset = 168;
constexpr std::uint16_t kCostOffset = 170;
constexpr std::uint16_t kOrigNetOffset = 172;
constexpr std::uint16_t kDestNetOffset = 174;
constexpr std::uint16_t kDateWrittenOffset = 176;
constexpr std::uint16_t kDateArrivedOffset = 180;
constexpr std::uint16_t kReplyToOffset = 184;
constexpr std::uint16_t kAttributeOffset = 186;
constexpr std::uint16_t kNextReplyOffset = 188;

// Attribute bits.
constexpr std::uint16_t kPrivate = 0x0001;
constexpr std::uint16_t kCrash = 0x0002;
constexpr std::uint16_t kReceived = 0x0004;
constexpr std::uint16_t kSent = 0x0008;
constexpr std::uint16_t kFileAttach = 0x0010;
constexpr std::uint16_t kKillSent = 0x0080;
constexpr std::uint16_t kLocal = 0x0100;
constexpr std::uint16_t kFileRequest = 0x0800;
constexpr std::uint16_t kReturnReceiptRequest = 0x1000;
constexpr std::uint16_t kIsReturnReceipt = 0x2000;
constexpr std::uint16_t kAuditRequest = 0x4000;

// Characters from..to (1-based, inclusive) of s; missing ones read as blanks.
Text Chars(const Text& s, std::size_t from, std::size_t to) {
  Text out;
  for (std::size_t i = from; i <= to; ++i) out += i <= s.size() ? s[i - 1] : ' ';
  return out;
}

Text MonthDigits(const Text& name) { return TwoDigits(MonthOfAbbrev(name)); }

Text BlanksToZeros(Text s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ') s[i] = '0';
  }
  return s;
}

// Zone of an address word: the number before its ':' (0 without one).
std::uint16_t ZoneOfWord(const Text& word) {
  std::size_t colon = word.find(':');
  if (colon == Text::npos) return 0;
  return static_cast<std::uint16_t>(TextToLong(word.substr(0, colon)));
}

Text Word(const Text& line, int n) { return TrimChar(ExtractWord(line, n), ' '); }

bool HasMsgExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = LowerChar(c);
  return ext == ".msg";
}

// The message number a directory entry stands for; 0 when it is no message.
std::int32_t NumberOfEntry(const std::string& name) {
  if (!HasMsgExtension(name)) return 0;
  std::string stem = name.substr(0, name.find('.'));
  if (stem.size() > Text::kMax) return 0;
  std::int32_t value = 0;
  if (!TryTextToLong(Text(stem), value)) return 0;
  return value > 0 ? value : 0;  // numbers are positive; 0 and below mean no message
}

bool IsCanonicalName(const std::string& name, std::int32_t number) {
  return name.substr(0, name.find('.')) == LongToText(number).str();
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies everything from the current position of `from` to its end.
int CopyRest(File& from, File& to) {
  std::vector<std::uint8_t> chunk(65536);
  for (;;) {
    std::size_t got = 0;
    if (int rc = from.Read(chunk.data(), chunk.size(), got); rc != 0) return rc;
    if (got == 0) return 0;
    if (int rc = to.Write(chunk.data(), got); rc != 0) return rc;
  }
}

}  // namespace

MsgDirArea::MsgDirArea() : buffer_(new std::uint8_t[kBufferSize]()) {}

MsgDirArea::~MsgDirArea() = default;

// ---------------------------------------------------------------- life cycle

void MsgDirArea::SetPath(const Text& path) {
  // The whole path is kept: a cut path could name another area's directory.
  path_ = path;
  AddBackslash(path_);
  resolvedDir_ = ResolvePath(DirectoryName());
  listingValid_ = false;
}

std::string MsgDirArea::DirectoryName() const {
  std::string dir = path_.str();
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  if (dir.empty()) return path_.empty() ? "." : "/";
  return dir;
}

// ---------------------------------------------------------------- header access

ByteView MsgDirArea::HeaderView() const { return ByteView(buffer_.get(), kBufferSize); }
ByteRecord MsgDirArea::HeaderRecord() { return ByteRecord(buffer_.get(), kBufferSize); }

std::uint16_t MsgDirArea::HeaderWord(std::uint16_t offset) const { return HeaderView().U16(offset); }

std::uint8_t MsgDirArea::HeaderByte(std::uint16_t offset) const { return HeaderView().U8(offset); }

Text MsgDirArea::HeaderText(std::uint16_t offset, std::uint16_t maxLen) const {
  return HeaderView().FixedString(offset, maxLen);
}

void MsgDirArea::PutHeaderWord(std::uint16_t offset, std::uint16_t value) { HeaderRecord().PutU16(offset, value); }

void MsgDirArea::PutHeaderText(std::uint16_t offset, std::uint16_t fieldSize, const Text& text) {
  HeaderRecord().PutFixedString(offset, fieldSize, text.view());
}

void MsgDirArea::PutPackedMsbFirst(std::uint16_t offset, std::uint32_t packed) {
  ByteRecord header = HeaderRecord();
  for (int i = 0; i < 4; ++i) header.PutU8(offset + i, static_cast<std::uint8_t>(packed >> (24 - 8 * i)));
}

void MsgDirArea::SetAttribute(std::uint16_t bit, bool on) {
  std::uint16_t word = HeaderWord(kAttributeOffset);
  PutHeaderWord(kAttributeOffset, static_cast<std::uint16_t>(on ? (word | bit) : (word & ~bit)));
}

// ---------------------------------------------------------------- composing

void MsgDirArea::NewMessage() {
  std::memset(buffer_.get(), 0, kBufferSize);
  pos_ = kHeaderSize;
  limit_ = 0;
  loaded_ = 0;
  dest_ = FtnAddress{};
  orig_ = FtnAddress{};
}

void MsgDirArea::EndUnterminatedLine() {
  if (pos_ > kHeaderSize && pos_ <= kBufferSize && buffer_[pos_ - 1] != kCarriageReturn) {
    WriteChar(kCarriageReturn);
  }
}

void MsgDirArea::WriteIntlLine() {
  EndUnterminatedLine();
  WriteLine(Text("\x01" "INTL ") + FormatAddress(dest_) + " " + FormatAddress(orig_));
}

void MsgDirArea::SetDest(const FtnAddress& addr) {
  dest_ = addr;
  PutHeaderWord(kDestNetOffset, addr.net);
  PutHeaderWord(kDestNodeOffset, addr.node);
  if (addr.point != 0) {
    EndUnterminatedLine();
    WriteLine(Text("\x01" "TOPT ") + LongToText(addr.point));
  }
  if (orig_.zone != 0) WriteIntlLine();
}

void MsgDirArea::SetOrig(const FtnAddress& addr) {
  orig_ = addr;
  PutHeaderWord(kOrigNetOffset, addr.net);
  PutHeaderWord(kOrigNodeOffset, addr.node);
  if (addr.point != 0) {
    EndUnterminatedLine();
    WriteLine(Text("\x01" "FMPT ") + LongToText(addr.point));
  }
  if (dest_.zone != 0) WriteIntlLine();
}

void MsgDirArea::SetFrom(const Text& name) { PutHeaderText(kFromOffset, 36, name); }
void MsgDirArea::SetTo(const Text& name) { PutHeaderText(kToOffset, 36, name); }
void MsgDirArea::SetSubject(const Text& subject) { PutHeaderText(kSubjectOffset, 72, subject); }
void MsgDirArea::SetCost(std::uint16_t cost) { PutHeaderWord(kCostOffset, cost); }

void MsgDirArea::SetReplyTo(std::int32_t num) {
  PutHeaderWord(kReplyToOffset, static_cast<std::uint16_t>(num));
}

void MsgDirArea::SetNextReply(std::int32_t num) {
  PutHeaderWord(kNextReplyOffset, static_cast<std::uint16_t>(num));
}

void MsgDirArea::SetDate(const Text& date) {
  date_ = date.substr(0, 8);
  // "DD Mon YY  " in bytes 144..154.
  Text field = Chars(date, 4, 5) + " " + MonthAbbrev(TextToLong(date.substr(0, 2))) + " " +
               Chars(date, 7, 8) + "  ";
  std::memcpy(&buffer_[kDateTimeOffset], field.c_str(), field.size());
}

void MsgDirArea::SetTime(const Text& time) {
  time_ = time.substr(0, 5);
  // HH:MM:SS in bytes 155..162: a time without seconds gets ":00"; the field ends at 163.
  Text clock = (time.substr(0, 8) + ":00").substr(0, 8);
  std::memset(&buffer_[kTimeTextOffset], 0, 9);
  std::memcpy(&buffer_[kTimeTextOffset], clock.c_str(), clock.size());
}

void MsgDirArea::SetLocal(bool on) { SetAttribute(kLocal, on); }
void MsgDirArea::SetReceived(bool on) { SetAttribute(kReceived, on); }
void MsgDirArea::SetPrivate(bool on) { SetAttribute(kPrivate, on); }
void MsgDirArea::SetCrash(bool on) { SetAttribute(kCrash, on); }
void MsgDirArea::SetKillSent(bool on) { SetAttribute(kKillSent, on); }
void MsgDirArea::SetSent(bool on) { SetAttribute(kSent, on); }
void MsgDirArea::SetFileAttach(bool on) { SetAttribute(kFileAttach, on); }
void MsgDirArea::SetReturnReceiptRequest(bool on) { SetAttribute(kReturnReceiptRequest, on); }
void MsgDirArea::SetAuditRequest(bool on) { SetAttribute(kAuditRequest, on); }
void MsgDirArea::SetIsReturnReceipt(bool on) { SetAttribute(kIsReturnReceipt, on); }
void MsgDirArea::SetFileRequest(bool on) { SetAttribute(kFileRequest, on); }

void MsgDirArea::WriteText(const Text& s) {
  for (char c : s.view()) WriteChar(c);
}

void MsgDirArea::WriteChar(char c) {
  if (pos_ >= 0 && pos_ < kBufferSize) buffer_[pos_++] = static_cast<std::uint8_t>(c);
}

void MsgDirArea::WriteLine(const Text& s) {
  WriteText(s);
  WriteChar(kCarriageReturn);
}

std::uint32_t MsgDirArea::PackedDateWritten() const {
  auto number = [](const Text& s, std::size_t pos) {
    return static_cast<std::uint16_t>(TextToLong(s.substr(pos, 2)));
  };
  DateTimeRec rec;
  std::uint16_t yy = number(date_, 6);
  rec.Year = static_cast<std::uint16_t>(yy <= 79 ? 2000 + yy : 1900 + yy);
  rec.Month = number(date_, 0);
  rec.Day = number(date_, 3);
  rec.Hour = number(time_, 0);
  rec.Min = number(time_, 3);
  rec.Sec = 0;
  return PackDateTime(rec);
}

std::int16_t MsgDirArea::SaveNew() {
  RefreshListing();
  std::int32_t number = entries_.empty() ? 1 : std::max<std::int32_t>(1, entries_.back().number);
  if (number == kMaxNumber) return kNumbersExhausted;
  ++number;

  PutPackedMsbFirst(kDateArrivedOffset, NowPacked());
  PutPackedMsbFirst(kDateWrittenOffset, PackedDateWritten());

  // Never replace a message: when another program took the number meanwhile, take the next.
  File file;
  int rc = 0;
  bool collided = false;
  for (int attempt = 0;; ++attempt) {
    rc = file.CreateExclusive(NewFileName(number));
    if (rc != kDosFileExists) break;
    collided = true;
    if (number == kMaxNumber || attempt + 1 >= kMaxCreateAttempts) return kNumbersExhausted;
    ++number;
  }
  if (rc != 0) return static_cast<std::int16_t>(rc);

  std::int32_t count = std::clamp(pos_, kHeaderSize, kBufferSize);
  const std::uint8_t terminator = 0;
  std::string created = file.Path();
  rc = file.Write(buffer_.get(), static_cast<std::size_t>(count));
  if (rc == 0) rc = file.Write(&terminator, 1);
  int closeRc = file.Close();
  if (rc == 0) rc = closeRc;
  if (rc != 0) {
    // A partial message must not stay under the number.
    EraseFile(created);
    listingValid_ = false;
    return static_cast<std::int16_t>(rc);
  }

  // Another program's new file is not in the list: list again at the next seek.
  bool fresh = listingValid_ && !collided;
  // Without a collision the number is one above the highest listed: the list stays sorted.
  if (fresh) entries_.push_back(MsgFileEntry{number, BaseName(created)});
  NoteOwnChange(fresh);
  current_ = number;
  loaded_ = number;
  limit_ = count;
  return 0;
}

// ---------------------------------------------------------------- reading

char MsgDirArea::ReadChar() {
  if (pos_ >= 0 && pos_ < limit_ && buffer_[pos_] != 0) return static_cast<char>(buffer_[pos_++]);
  atEnd_ = true;
  return 0;
}

Text MsgDirArea::ReadLine(std::uint16_t maxLen) { return ReadLineFrom(*this, lineWrapped_, maxLen, true); }

Text MsgDirArea::GetFrom() { return HeaderText(kFromOffset, 35); }
Text MsgDirArea::GetTo() { return HeaderText(kToOffset, 35); }
Text MsgDirArea::GetSubject() { return HeaderText(kSubjectOffset, 71); }
std::uint16_t MsgDirArea::GetCost() { return HeaderWord(kCostOffset); }
std::int32_t MsgDirArea::GetReplyTo() { return HeaderWord(kReplyToOffset); }
std::int32_t MsgDirArea::GetNextReply() { return HeaderWord(kNextReplyOffset); }

bool MsgDirArea::IsLocal() { return HasAttribute(kLocal); }
bool MsgDirArea::IsCrash() { return HasAttribute(kCrash); }
bool MsgDirArea::IsKillSent() { return HasAttribute(kKillSent); }
bool MsgDirArea::IsSent() { return HasAttribute(kSent); }
bool MsgDirArea::IsFileAttach() { return HasAttribute(kFileAttach); }
bool MsgDirArea::IsReturnReceiptRequest() { return HasAttribute(kReturnReceiptRequest); }
bool MsgDirArea::IsAuditRequest() { return HasAttribute(kAuditRequest); }
bool MsgDirArea::IsReturnReceipt() { return HasAttribute(kIsReturnReceipt); }
bool MsgDirArea::IsFileRequest() { return HasAttribute(kFileRequest); }
bool MsgDirArea::IsReceived() { return HasAttribute(kReceived); }
bool MsgDirArea::IsPrivate() { return HasAttribute(kPrivate); }

bool MsgDirArea::IsDeleted() {
  if (current_ <= 0) return true;
  File probe;
  int rc = probe.Open(FileNameOf(current_), OpenMode::ReadOnly);
  probe.Close();
  return rc == kDosFileNotFound || rc == kDosPathNotFound;
}

void MsgDirArea::ReadMessage() {
  lineWrapped_ = false;
  std::memset(buffer_.get(), 0, kBufferSize);
  readError_ = 0;
  std::int32_t got = 0;
  if (current_ <= 0) {
    readError_ = kFileMissing;
  } else {
    FileHandle handle;
    if (!BindFile(handle, FileNameOf(current_))) {
      readError_ = LastIoError();
    } else if (!OpenExisting(handle, 1, OpenMode::ReadOnly)) {
      std::int16_t err = LastIoError();
      readError_ = (err == kDosFileNotFound || err == kDosPathNotFound) ? kFileMissing : err;
    } else {
      std::uint16_t count = 0;
      if (ReadRecords(handle, buffer_.get(), kBufferSize, count)) got = count;
      else readError_ = LastIoError();
    }
    CloseHandle(handle);
  }

  atEnd_ = false;
  pos_ = kHeaderSize;
  dest_ = FtnAddress{defaultZone_, HeaderWord(kDestNetOffset), HeaderWord(kDestNodeOffset), 0};
  orig_ = FtnAddress{defaultZone_, HeaderWord(kOrigNetOffset), HeaderWord(kOrigNodeOffset), 0};

  if (readError_ != 0) {
    // Nothing of another message may show through a failed read.
    date_.clear();
    time_.clear();
    limit_ = 0;
    loaded_ = 0;
    return;
  }

  if (!ParseHeaderDate()) {
    date_ = "09-06-89";
    time_ = "19:76";
  }
  limit_ = got;
  if (got > kHeaderSize) {
    const void* nul = std::memchr(&buffer_[kHeaderSize], 0, static_cast<std::size_t>(got - kHeaderSize));
    if (nul != nullptr) limit_ = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(nul) - buffer_.get());
  }
  ParseControlLines();
  pos_ = kHeaderSize;
  atEnd_ = false;
  lineWrapped_ = false;
  loaded_ = current_;
}

// Only lines that start with ^A are control lines; the rest of the text is stepped
// over without reading it character by character.
void MsgDirArea::ParseControlLines() {
  std::int32_t lineStart = kHeaderSize;
  while (lineStart < limit_) {
    std::int32_t first = lineStart;
    while (first < limit_ && (buffer_[first] == kLineFeed || buffer_[first] == kSoftReturn)) ++first;
    if (first >= limit_) break;
    const void* cr = std::memchr(&buffer_[first], kCarriageReturn, static_cast<std::size_t>(limit_ - first));
    std::int32_t lineEnd =
        cr == nullptr ? limit_ : static_cast<std::int32_t>(static_cast<const std::uint8_t*>(cr) - buffer_.get());
    if (buffer_[first] == kKludgeStart) {
      pos_ = first;
      atEnd_ = false;
      lineWrapped_ = false;
      // A control line longer than the limit is read up to it; the rest is skipped.
      ParseControlLine(ReadLineFrom(*this, lineWrapped_, kControlLineLimit, true));
    }
    lineStart = lineEnd + 1;
  }
}

void MsgDirArea::SkipLineStart() {
  if (pos_ >= 0 && pos_ < limit_ && buffer_[pos_] == kLineFeed) ++pos_;
  if (pos_ >= 0 && pos_ < limit_ && buffer_[pos_] == kKludgeStart) ++pos_;
}

void MsgDirArea::ParseControlLine(const Text& line) {
  Text rest = line;
  if (!rest.empty() && rest[0] == static_cast<char>(kLineFeed)) rest = rest.substr(1);
  // Ordinary text that happens to start with "INTL" must not move the addresses.
  if (rest.empty() || rest[0] != kKludgeStart) return;
  rest = rest.substr(1);
  ParseIntl(rest);
  ParsePointLines(rest);
}

void MsgDirArea::ParseIntl(const Text& line) {
  if (UpperText(line.substr(0, 4)) != "INTL") return;
  dest_.zone = ZoneOfWord(Word(line, 2));
  orig_.zone = ZoneOfWord(Word(line, 3));
}

void MsgDirArea::ParsePointLines(const Text& line) {
  Text keyword = UpperText(line.substr(0, 4));
  if (keyword != "TOPT" && keyword != "FMPT") return;
  std::int32_t point = 0;
  if (!TryTextToLong(Word(line, 2), point)) return;
  (keyword == "TOPT" ? dest_ : orig_).point = static_cast<std::uint16_t>(point);
}

bool MsgDirArea::ParseHeaderDate() {
  Text s = PadRight(HeaderText(kDateTimeOffset, 20), ' ', 20);
  auto at = [&](std::size_t i) { return s[i - 1]; };
  Text date, time;
  if (at(3) == ' ') {  // DD Mon YY HH:MM
    time = at(11) == ' ' ? Chars(s, 12, 16) : Chars(s, 11, 15);
    date = MonthDigits(Chars(s, 4, 6)) + "-" + Chars(s, 1, 2) + "-" + Chars(s, 8, 9);
  } else if (at(4) == ' ') {  // Www DD Mon YY HH:MM
    time = Chars(s, 15, 19);
    date = MonthDigits(Chars(s, 8, 10)) + "-" + Chars(s, 5, 6) + "-" + Chars(s, 12, 13);
  } else if (at(3) == '-') {  // DD-MM-YYYY HH:MM
    time = Chars(s, 12, 16);
    date = Chars(s, 4, 6) + Chars(s, 1, 3) + Chars(s, 9, 10);
  } else {
    return false;
  }
  time_ = BlanksToZeros(time);
  date_ = BlanksToZeros(date);
  return date_.size() == 8 && time_.size() == 5;
}

void MsgDirArea::RewindText() {
  pos_ = kHeaderSize;
  atEnd_ = false;
  lineWrapped_ = false;
}

// ---------------------------------------------------------------- numbering

void MsgDirArea::ListDirectory() {
  resolvedDir_ = ResolvePath(DirectoryName());
  // The stamp is taken before the listing: a change during it shows at the next seek.
  bool young = false;
  std::uint64_t stamp = DirectoryStamp(resolvedDir_, young);
  entries_.clear();
  for (const DirEntry& entry : FindFiles(resolvedDir_ + "/*.MSG", false)) {
    std::int32_t number = NumberOfEntry(entry.name);
    if (number > 0) entries_.push_back(MsgFileEntry{number, entry.name});
  }
  std::sort(entries_.begin(), entries_.end(), [](const MsgFileEntry& a, const MsgFileEntry& b) {
    if (a.number != b.number) return a.number < b.number;
    bool canonicalA = IsCanonicalName(a.name, a.number);
    bool canonicalB = IsCanonicalName(b.name, b.number);
    if (canonicalA != canonicalB) return canonicalA;
    return a.name < b.name;
  });
  listingStamp_ = stamp;
  listingValid_ = stamp != 0;
  listingYoung_ = young;
}

bool MsgDirArea::ListingIsCurrent() const {
  return listingValid_ && DirectoryStamp(resolvedDir_) == listingStamp_;
}

void MsgDirArea::RefreshListing() {
  if (!ListingIsCurrent()) ListDirectory();
}

// After a change of our own: the list was updated alongside when it was current.
void MsgDirArea::NoteOwnChange(bool listWasCurrent) {
  if (!listWasCurrent) {
    listingValid_ = false;
    return;
  }
  listingStamp_ = DirectoryStamp(resolvedDir_);
  listingValid_ = listingStamp_ != 0;
}

std::vector<MsgDirArea::MsgFileEntry>::const_iterator MsgDirArea::FirstEntryOf(std::int32_t number) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), number,
                             [](const MsgFileEntry& e, std::int32_t n) { return e.number < n; });
  return (it != entries_.end() && it->number == number) ? it : entries_.end();
}

std::string MsgDirArea::FileNameOf(std::int32_t number) const {
  auto it = FirstEntryOf(number);
  if (it != entries_.end()) return resolvedDir_ + "/" + it->name;
  return NewFileName(number);
}

// New files take the extension case the directory's message files use.
std::string MsgDirArea::NewFileName(std::int32_t number) const {
  std::string ext = ".msg";
  if (!entries_.empty()) {
    const std::string& newest = entries_.back().name;
    ext = newest.substr(newest.size() - 4);
  }
  return resolvedDir_ + "/" + LongToText(number).str() + ext;
}

void MsgDirArea::SeekNext() {
  if (current_ == kMaxNumber) {
    current_ = 0;
    return;
  }
  std::int32_t target = current_ + 1;
  RefreshListing();
  auto next = [&] {
    return std::lower_bound(entries_.begin(), entries_.end(), target,
                            [](const MsgFileEntry& e, std::int32_t n) { return e.number < n; });
  };
  auto it = next();
  if (it == entries_.end() && listingYoung_) {
    // Before ending a walk, make sure a message just written by another program is not missed.
    ListDirectory();
    it = next();
  }
  current_ = it == entries_.end() ? 0 : it->number;
}

void MsgDirArea::SeekPrev() {
  if (current_ <= 1) {  // every message number is positive
    current_ = 0;
    return;
  }
  std::int32_t target = current_ - 1;
  RefreshListing();
  auto it = std::upper_bound(entries_.begin(), entries_.end(), target,
                             [](std::int32_t n, const MsgFileEntry& e) { return n < e.number; });
  current_ = it == entries_.begin() ? 0 : std::prev(it)->number;
}

void MsgDirArea::SeekFrom(std::int32_t num) {
  current_ = num > 1 ? num - 1 : 0;
  SeekNext();
}

std::int32_t MsgDirArea::HighestMsgNum() {
  RefreshListing();
  return entries_.empty() ? 1 : std::max<std::int32_t>(1, entries_.back().number);
}

std::int32_t MsgDirArea::MessageCount() {
  RefreshListing();
  return static_cast<std::int32_t>(entries_.size());
}

// ---------------------------------------------------------------- personal search

void MsgDirArea::PersonalFirst(const Text& name, const Text& alias) {
  personalName_ = UpperText(name.substr(0, 35));
  personalAlias_ = UpperText(alias.substr(0, 35));
  current_ = 0;
  PersonalNext();
}

void MsgDirArea::PersonalNext() {
  SeekNext();
  while (current_ != 0) {
    ReadMessage();
    Text to = UpperText(GetTo());
    // An empty name matches nobody: a file that could not be read has an empty To.
    bool named = !to.empty() && (to == personalName_ || to == personalAlias_);
    if (readError_ == 0 && named && !IsReceived()) return;
    SeekNext();
  }
}

// ---------------------------------------------------------------- maintenance

std::int16_t MsgDirArea::DeleteMessage() {
  if (current_ <= 0) return kDosFileNotFound;
  bool listWasCurrent = ListingIsCurrent();
  auto it = FirstEntryOf(current_);
  int rc = EraseFile(FileNameOf(current_));
  if (rc != 0) return static_cast<std::int16_t>(rc);
  if (listWasCurrent && it != entries_.end()) entries_.erase(it);
  else listWasCurrent = false;
  NoteOwnChange(listWasCurrent);
  return 0;
}

// Rewrites the message with the header of the buffer, through a temporary file
// and a rename, so that a failed write leaves the old message in place. The text
// is copied from the file as stored: the buffer may hold only part of it.
std::int16_t MsgDirArea::UpdateMessage() {
  if (current_ <= 0 || loaded_ != current_) return kFileMissing;
  File stored;
  int rc = stored.Open(FileNameOf(current_), OpenMode::ReadOnly);
  if (rc != 0) return static_cast<std::int16_t>(rc);
  std::string target = stored.Path();
  std::error_code ec;
  auto perms = std::filesystem::status(target, ec).permissions();
  constexpr auto kWriteBits = std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                              std::filesystem::perms::others_write;
  // A message nobody may write is read-only, as DOS would treat it.
  if (!ec && (perms & kWriteBits) == std::filesystem::perms::none) return kDosAccessDenied;
  bool listWasCurrent = ListingIsCurrent();

  std::string tempName = MakeTempName(resolvedDir_);
  if (tempName.empty()) return kIoWriteFailure;
  File temp;
  rc = temp.CreateExclusive(tempName);
  if (rc != 0) return static_cast<std::int16_t>(rc);
  std::string tempPath = temp.Path();
  rc = temp.Write(buffer_.get(), kHeaderSize);
  if (rc == 0) rc = stored.Seek(kHeaderSize);
  if (rc == 0) rc = CopyRest(stored, temp);
  stored.Close();
  int closeRc = temp.Close();
  if (rc == 0) rc = closeRc;

  if (rc == 0) {
    if (!ec) std::filesystem::permissions(tempPath, perms, ec);
    ec.clear();
    std::filesystem::rename(tempPath, target, ec);
    if (ec) rc = DosCodeFromErrno(ec.value());
  }
  if (rc != 0) {
    std::filesystem::remove(tempPath, ec);  // our own temporary file
    listingValid_ = false;
    return static_cast<std::int16_t>(rc);
  }
  NoteOwnChange(listWasCurrent);
  return 0;
}

std::int32_t MsgDirArea::GetLastRead(std::int32_t user) {
  if (user < 0 || user > kMaxLastReadUser) return 0;
  std::string name = path_.str() + "LastRead";
  std::int32_t offset = 2 * user;
  if (FileSizeOf(name) < offset + 2) return 0;
  std::uint8_t bytes[2] = {0, 0};
  if (ReadFileAt(name, bytes, 2, offset) != 0) return 0;
  return bytes[0] | (bytes[1] << 8);
}

void MsgDirArea::SetLastRead(std::int32_t user, std::int32_t value) {
  if (user < 0 || user > kMaxLastReadUser) return;
  std::string name = path_.str() + "LastRead";
  std::int32_t offset = 2 * user;
  if (FileSizeOf(name) < offset + 2 && ExtendFile(name, offset + 2) != 0) return;
  std::uint8_t bytes[2] = {0, 0};
  if (ReadFileAt(name, bytes, 2, offset) != 0) return;
  bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  WriteFileAt(name, bytes, 2, offset);
}

}  // namespace ossmek

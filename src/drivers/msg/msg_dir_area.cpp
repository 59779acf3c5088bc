#include "drivers/msg/msg_dir_area.h"

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>

#include "area/charset.h"
#include "area/control_line_fields.h"
#include "area/date_time.h"
#include "area/text_utils.h"
#include "drivers/file_helpers.h"
#include "platform/directory.h"
#include "platform/clock.h"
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
constexpr std::size_t kInitialBuffer = 8192;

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
constexpr std::uint16_t kNextReplyOffset = 188;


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

bool NumberOfWord(std::string_view word, bool afterSemicolon, std::int32_t& value) {
  value = 0;
  if (afterSemicolon || word.empty() || word.size() > Text::kMax) return false;
  return TryTextToLong(Text(word), value);
}

// Zone of an address word: the number before its ':' (0 without one).
std::uint16_t ZoneOfWord(std::string_view word, bool afterSemicolon) {
  std::size_t colon = word.find(':');
  if (colon == std::string_view::npos) return 0;
  std::int32_t zone = 0;
  NumberOfWord(word.substr(0, colon), afterSemicolon, zone);
  return static_cast<std::uint16_t>(zone);
}


bool useUnnamedFiles = true;

// A name for the new file while it is written: no *.MSG name, so no tosser
// takes it for a message, and unique within the run and beside other runs.
std::string TemporaryName(int attempt) {
  static std::atomic<unsigned> serial{0};
  static const std::uint32_t pid = ProcessId();
  return "ossmek-" + std::to_string(pid) + "-" + std::to_string(serial++) + "-" + std::to_string(attempt) +
         ".tmp";
}

// The header's span holds nothing but zeros (or nothing at all): no message
// has such a header, whatever another program writes.
bool HoldsNoMessage(const std::uint8_t* head, std::size_t got) {
  return std::all_of(head, head + got, [](std::uint8_t b) { return b == 0; });
}

// Last changed before the system started: no program that runs now is still writing it.
bool ChangedBefore(const FileStatus& status, std::int64_t bootTime) {
  return std::max(status.modifiedNs, status.changedNs) < bootTime;
}

// A file a power failure left where a copy was linked but its data never
// reached the disk: no message in it, and changed before the start.
bool LeftByPowerFailure(const Directory& dir, const std::string& name, std::int64_t bootTime) {
  FileStatus status;
  if (dir.StatusOf(name, status) != 0 || !status.regular || !status.writable) return false;
  if (!ChangedBefore(status, bootTime)) return false;
  if (status.size == 0) return true;
  File file;
  FileStatus opened;
  std::uint8_t head[MsgDirArea::kHeaderSize];
  std::size_t got = 0;
  if (file.OpenAt(dir, name, OpenMode::ReadOnly, &opened) != 0 || opened.identity != status.identity) return false;
  return file.Read(head, sizeof head, got) == 0 && got > 0 && HoldsNoMessage(head, got);
}

}  // namespace

MsgDirArea::MsgDirArea(RunBases& bases) : bases_(bases), buffer_(kInitialBuffer, 0) {}

void MsgDirArea::SetUnnamedFilesForTesting(bool use) { useUnnamedFiles = use; }

MsgDirArea::~MsgDirArea() = default;

// ---------------------------------------------------------------- life cycle

void MsgDirArea::SetPath(const Text& path) {
  // The whole path is kept: a cut path could name another area's directory.
  path_ = path;
  AddBackslash(path_);
  dir_.Close();
  listing_.reset();
}

// The directory is found and opened once; every file is reached through it.
bool MsgDirArea::EnsureOpen() {
  if (dir_.IsOpen()) return true;
  openError_ = static_cast<std::int16_t>(dir_.Open(ResolvePath(DirectoryName())));
  if (openError_ != 0) return false;
  listing_ = MsgListing::For(dir_);
  return true;
}

// An area whose directory is missing cannot be scanned: the scan warns.
std::int16_t MsgDirArea::OpenArea() { return EnsureOpen() ? 0 : openError_; }

std::int16_t MsgDirArea::CloseArea() {
  dir_.Close();
  listing_.reset();
  return 0;
}

bool MsgDirArea::AreaExists() { return EnsureOpen(); }

// A message written into an area whose directory is missing creates it.
std::int16_t MsgDirArea::CreateArea(std::uint16_t, std::uint16_t) {
  return static_cast<std::int16_t>(MakeDirectories(ResolvePath(DirectoryName())));
}

std::string MsgDirArea::DirectoryName() const {
  std::string dir = path_.str();
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  if (dir.empty()) return path_.empty() ? "." : "/";
  return dir;
}

// ---------------------------------------------------------------- header access

ByteView MsgDirArea::HeaderView() const { return ByteView(buffer_.data(), kHeaderSize); }
ByteRecord MsgDirArea::HeaderRecord() { return ByteRecord(buffer_.data(), kHeaderSize); }

std::uint16_t MsgDirArea::HeaderWord(std::uint16_t offset) const { return HeaderView().U16(offset); }

std::uint8_t MsgDirArea::HeaderByte(std::uint16_t offset) const { return HeaderView().U8(offset); }

Text MsgDirArea::HeaderText(std::uint16_t offset, std::uint16_t maxLen) const {
  return HeaderView().FixedString(offset, maxLen);
}

void MsgDirArea::PutHeaderWord(std::uint16_t offset, std::uint16_t value) { HeaderRecord().PutU16(offset, value); }

void MsgDirArea::PutHeaderText(std::uint16_t offset, std::uint16_t fieldSize, const Text& text) {
  HeaderRecord().PutFixedString(offset, fieldSize, text.view());
}

// The Opus layout other *.MSG software reads: the DOS date word, then the time word.
void MsgDirArea::PutOpusDate(std::uint16_t offset, std::uint32_t packed) {
  ByteRecord header = HeaderRecord();
  header.PutU16(offset, static_cast<std::uint16_t>(packed >> 16));
  header.PutU16(offset + 2, static_cast<std::uint16_t>(packed & 0xFFFF));
}


// ---------------------------------------------------------------- composing

void MsgDirArea::NewMessage() {
  std::memset(buffer_.data(), 0, kHeaderSize);
  pos_ = kHeaderSize;
  limit_ = 0;
  loaded_ = 0;
  overflow_ = false;
  readName_.clear();
  dest_ = FtnAddress{};
  orig_ = FtnAddress{};
}

void MsgDirArea::EndUnterminatedLine() {
  if (pos_ > kHeaderSize && static_cast<std::size_t>(pos_) <= buffer_.size() && buffer_[pos_ - 1] != kCarriageReturn) {
    WriteChar(kCarriageReturn);
  }
}

// Points go in FMPT and TOPT only: the INTL line names the two nodes.
void MsgDirArea::WriteIntlLine() {
  EndUnterminatedLine();
  FtnAddress dest = dest_, orig = orig_;
  dest.point = 0;
  orig.point = 0;
  WriteLine(Text("\x01" "INTL ") + FormatAddress(dest) + " " + FormatAddress(orig));
}

// Address lines belong to netmail: echomail travels without them.
void MsgDirArea::SetDest(const FtnAddress& addr) {
  dest_ = addr;
  PutHeaderWord(kDestNetOffset, addr.net);
  PutHeaderWord(kDestNodeOffset, addr.node);
  if (!WritesAddressLines()) return;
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
  if (!WritesAddressLines()) return;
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
  std::memcpy(&buffer_[kDateTimeOffset], field.c_str(), std::min<std::size_t>(field.size(), 11));
}

void MsgDirArea::SetTime(const Text& time) {
  time_ = time.substr(0, 5);
  // HH:MM:SS in bytes 155..162: a time without seconds gets ":00"; the field ends at 163.
  Text clock = (time.substr(0, 8) + ":00").substr(0, 8);
  std::memset(&buffer_[kTimeTextOffset], 0, 9);
  std::memcpy(&buffer_[kTimeTextOffset], clock.c_str(), clock.size());
}


// The whole piece at once where it fits; WriteChar's rules otherwise.
void MsgDirArea::WriteText(const Text& s) {
  std::size_t end = static_cast<std::size_t>(pos_) + s.size();
  if (pos_ >= 0 && static_cast<std::size_t>(pos_) <= buffer_.size() && end < static_cast<std::size_t>(kMaxFileSize) &&
      Reserve(end)) {
    std::memcpy(buffer_.data() + pos_, s.view().data(), s.size());
    pos_ = static_cast<std::int32_t>(end);
    return;
  }
  for (char c : s.view()) WriteChar(c);
}

bool MsgDirArea::Reserve(std::size_t size) {
  if (size <= buffer_.size()) return true;
  if (size > static_cast<std::size_t>(kMaxFileSize) + 1) return false;
  buffer_.resize(std::max(size, std::min(buffer_.size() * 2, static_cast<std::size_t>(kMaxFileSize) + 1)));
  return true;
}

// The text grows as long as it needs; only a position beyond what was written is refused.
void MsgDirArea::WriteChar(char c) {
  if (pos_ < 0 || static_cast<std::size_t>(pos_) > buffer_.size()) return;
  if (pos_ >= kMaxFileSize || !Reserve(static_cast<std::size_t>(pos_) + 1)) {
    overflow_ = true;
    return;
  }
  buffer_[pos_++] = static_cast<std::uint8_t>(c);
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
  rec.Year = YearOfTwoDigits(yy);
  rec.Month = number(date_, 0);
  rec.Day = number(date_, 3);
  rec.Hour = number(time_, 0);
  rec.Min = number(time_, 3);
  // The seconds are those of the text time field (HH:MM:SS), in 2-second steps.
  const Text clock(std::string_view(reinterpret_cast<const char*>(&buffer_[kTimeTextOffset]), 8));
  rec.Sec = number(clock, 6);
  return PackDateTime(rec);
}

// New numbers stand above every file and above a tosser's high-water mark:
// a number at or below the mark would never be exported.
std::int32_t MsgDirArea::NewNumberFloor() {
  std::int32_t floor = std::max<std::int32_t>(1, listing_->HighestFile());
  if (const MsgFileEntry* first = listing_->Find(1)) {
    // The mark is read afresh: the tosser rewrites it in place.
    File file;
    std::uint8_t head[kHeaderSize + 1] = {};
    std::size_t got = 0;
    if (file.OpenAt(dir_, first->Name(), OpenMode::ReadOnly) == 0 && file.Read(head, sizeof head, got) == 0) {
      HighWaterMark mark = HighWaterMarkOf(head, got);
      if (mark.present) floor = std::max(floor, mark.number);
    }
  }
  return floor;
}

// Gives the written file the first free number from `number` on through
// `give`, never replacing a file another program made meanwhile.
std::int16_t MsgDirArea::TakeFreeNumber(const std::function<int(const std::string&)>& give, std::int32_t& number,
                                        std::string& name) {
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    name = NewName(number);
    int rc = give(name);
    if (rc == 0) return 0;
    if (rc != kDosFileExists) return static_cast<std::int16_t>(rc);
    if (number == kMaxNumber) break;
    ++number;
  }
  return CodeOf(Failure::NumbersExhausted);
}

// Written as a file without a name, which the link then names: one step in
// the directory, and a killed run leaves nothing behind.
std::int16_t MsgDirArea::StoreUnnamed(std::size_t bytes, std::int32_t& number, std::string& name,
                                      FileStatus& written) {
  File file;
  int rc = file.CreateUnnamedAt(dir_);
  if (rc == 0) rc = file.Write(buffer_.data(), bytes);
  if (rc == 0) rc = file.Status(written, StatusTimes::Unwanted);
  if (rc == 0) rc = TakeFreeNumber([&](const std::string& n) { return dir_.LinkNoReplace(file, n); }, number, name);
  int closeRc = file.Close();
  if (rc == 0 && closeRc != 0) {
    (void)dir_.Remove(name);  // our own new file, which may not hold all it should
    rc = closeRc;
  }
  return static_cast<std::int16_t>(rc);
}

// Where the file system has no unnamed files: written under a temporary
// name (no *.MSG name) and renamed to its number.
std::int16_t MsgDirArea::StoreNamed(std::size_t bytes, std::int32_t& number, std::string& name, FileStatus& written) {
  File file;
  std::string tempName;
  int rc = kDosFileExists;
  for (int attempt = 0; rc == kDosFileExists && attempt < kMaxCreateAttempts; ++attempt) {
    tempName = TemporaryName(attempt);
    rc = file.CreateAt(dir_, tempName);
  }
  if (rc != 0) return static_cast<std::int16_t>(rc);
  rc = file.Write(buffer_.data(), bytes);
  if (rc == 0) rc = file.Status(written, StatusTimes::Unwanted);
  int closeRc = file.Close();
  if (rc == 0) rc = closeRc;
  if (rc == 0) rc = TakeFreeNumber([&](const std::string& n) { return dir_.RenameNoReplace(tempName, n); }, number, name);
  if (rc != 0) (void)dir_.Remove(tempName);  // our own temporary file; nothing else is touched
  return static_cast<std::int16_t>(rc);
}

// The whole file is written before it gets its number, so a message appears
// whole or not at all.
std::int16_t MsgDirArea::SaveNew() {
  if (!EnsureOpen()) return kDosPathNotFound;
  if (overflow_) return kIoWriteFailure;  // never store a cut message
  RemoveStrays();
  listing_->Refresh(dir_);
  std::int32_t number = NewNumberFloor();
  if (number == kMaxNumber) return CodeOf(Failure::NumbersExhausted);
  ++number;

  PutOpusDate(kDateArrivedOffset, NowPacked());
  PutOpusDate(kDateWrittenOffset, PackedDateWritten());
  std::int32_t count = std::clamp(pos_, kHeaderSize, static_cast<std::int32_t>(buffer_.size()));
  if (!Reserve(static_cast<std::size_t>(count) + 1)) return kHeapOverflow;
  buffer_[count] = 0;  // the text's terminator, written in the same call
  const std::size_t bytes = static_cast<std::size_t>(count) + 1;

  FileStatus written;
  std::string name;
  std::int32_t first = number;
  std::int16_t rc = useUnnamedFiles ? StoreUnnamed(bytes, number, name, written)
                                     : static_cast<std::int16_t>(kDosInvalidFunction);
  if (rc != 0 && rc != CodeOf(Failure::NumbersExhausted)) {
    number = first;
    rc = StoreNamed(bytes, number, name, written);
  }
  if (rc != 0) {
    listing_->Invalidate();
    return rc;
  }

  // The list was current before the save: it stays current with the new file entered.
  listing_->TakeStamp(dir_);
  listing_->Added(number, name);
  current_ = number;
  loaded_ = number;
  limit_ = count;
  // The new message is the one "read" now: a write-back or delete goes to this file only.
  readName_ = name;
  readIdentity_ = written.identity;
  std::memcpy(readHeader_.data(), buffer_.data(), kHeaderSize);
  assert(listing_->Find(number) != nullptr && loaded_ == current_);
  AssertInvariants();
  return 0;
}

// ---------------------------------------------------------------- reading

char MsgDirArea::ReadChar() {
  if (pos_ >= 0 && pos_ < limit_ && buffer_[pos_] != 0) return static_cast<char>(buffer_[pos_++]);
  atEnd_ = true;
  return 0;
}

// A line that ends with its carriage return within maxLen and holds nothing
// to skip is taken in one piece; every other line goes through the common
// algorithm character by character.
Text MsgDirArea::ReadLine(std::uint16_t maxLen) {
  std::size_t limit = std::min<std::size_t>(maxLen, Text::kMax);
  if (pos_ >= kHeaderSize && pos_ < limit_) {
    const std::uint8_t* start = buffer_.data() + pos_;
    std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(limit_ - pos_), limit);
    const void* cr = std::memchr(start, kCarriageReturn, room);
    if (cr != nullptr) {
      std::size_t length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - start);
      bool plain = !(lineWrapped_ && length > 0 && start[0] == ' ');
      for (std::size_t i = 0; plain && i < length; ++i)
        plain = start[i] != kLineFeed && start[i] != kSoftReturn && start[i] != 0;
      if (plain) {
        pos_ += static_cast<std::int32_t>(length) + 1;
        lineWrapped_ = false;
        return Text(std::string_view(reinterpret_cast<const char*>(start), length));
      }
    }
  }
  return ReadLineFrom(*this, lineWrapped_, maxLen, true);
}

Text MsgDirArea::GetFrom() { return HeaderText(kFromOffset, 35); }
Text MsgDirArea::GetTo() { return HeaderText(kToOffset, 35); }
Text MsgDirArea::GetSubject() { return HeaderText(kSubjectOffset, 71); }
std::uint16_t MsgDirArea::GetCost() { return HeaderWord(kCostOffset); }
std::int32_t MsgDirArea::GetReplyTo() { return HeaderWord(kReplyToOffset); }
std::int32_t MsgDirArea::GetNextReply() { return HeaderWord(kNextReplyOffset); }


bool MsgDirArea::FileGone() {
  if (current_ <= 0 || !EnsureOpen()) return true;
  FileStatus status;
  int rc = dir_.StatusOf(NameOf(current_), status);
  return rc == kDosFileNotFound || rc == kDosPathNotFound;
}

// Reads the whole open file into the buffer, however long it is.
std::int16_t MsgDirArea::ReadFile(File& file, const FileStatus& status) {
  if (status.size > kMaxFileSize) return kHeapOverflow;
  readIdentity_ = status.identity;
  // The file as it is at this moment: as many bytes as its size tells.
  if (!Reserve(static_cast<std::size_t>(std::max<std::int64_t>(status.size, kHeaderSize)) + 1)) return kHeapOverflow;
  std::size_t got = 0;
  if (int rc = file.Read(buffer_.data(), static_cast<std::size_t>(status.size), got); rc != 0)
    return static_cast<std::int16_t>(rc);
  limit_ = static_cast<std::int32_t>(got);
  // Part of a header is a message another program is still writing (or a
  // broken one): nothing to run the rules on, copy or delete.
  if (got < kHeaderSize) return kIoReadPastEnd;
  // Nor is a header of zeros a power failure left (a copy whose data was lost).
  FileStatus times;
  if (HoldsNoMessage(buffer_.data(), kHeaderSize) && file.Status(times) == 0 && ChangedBefore(times, BootTimeNs()))
    return kIoReadPastEnd;
  return 0;
}

// The first change of the area in a run removes what a power failure left
// of copies (see the note at the top), before a number is chosen.
void MsgDirArea::RemoveStrays() {
  const std::int64_t bootTime = BootTimeNs();
  if (listing_->StraysSweptFor(bootTime) || ChangesForbidden()) return;
  listing_->StraysSwept(bootTime);
  if (bootTime <= 0) return;
  listing_->Refresh(dir_);
  std::vector<std::string> strays;
  for (const MsgFileEntry& entry : listing_->Entries())
    if (!entry.removed && LeftByPowerFailure(dir_, entry.Name(), bootTime)) strays.push_back(entry.Name());
  for (const std::string& name : strays) (void)dir_.Remove(name);  // one that fails stays for the next run
  if (!strays.empty()) listing_->Invalidate();
}

void MsgDirArea::ReadMessage() {
  lineWrapped_ = false;
  readError_ = 0;
  limit_ = 0;
  readName_.clear();
  readIdentity_ = FileIdentity{};
  if (current_ <= 0) {
    readError_ = CodeOf(Failure::FileMissing);
  } else if (!EnsureOpen()) {
    readError_ = kDosPathNotFound;
  } else {
    // Relative to the directory, never through a symlink, only a regular file.
    readName_ = NameOf(current_);
    File file;
    FileStatus status;
    int rc = file.OpenAt(dir_, readName_, OpenMode::ReadOnly, &status);
    if (rc == kDosFileNotFound || rc == kDosPathNotFound) readError_ = CodeOf(Failure::FileMissing);
    else if (rc != 0) readError_ = static_cast<std::int16_t>(rc);
    else readError_ = ReadFile(file, status);
  }
  if (readError_ != 0) limit_ = 0;
  if (limit_ < kHeaderSize) std::memset(buffer_.data() + limit_, 0, static_cast<std::size_t>(kHeaderSize - limit_) + 1);
  std::memcpy(readHeader_.data(), buffer_.data(), kHeaderSize);

  atEnd_ = false;
  pos_ = kHeaderSize;
  std::uint16_t zone = defaultZone_ != 0 ? defaultZone_ : bases_.primaryZone;
  dest_ = FtnAddress{zone, HeaderWord(kDestNetOffset), HeaderWord(kDestNodeOffset), 0};
  orig_ = FtnAddress{zone, HeaderWord(kOrigNetOffset), HeaderWord(kOrigNodeOffset), 0};

  if (readError_ != 0) {
    // Nothing of another message may show through a failed read.
    date_.clear();
    time_.clear();
    loaded_ = 0;
    AssertInvariants();
    return;
  }

  if (!ParseHeaderDate()) {
    date_ = "09-06-89";
    time_ = "19:76";
  }
  if (limit_ > kHeaderSize) {
    const void* nul = std::memchr(&buffer_[kHeaderSize], 0, static_cast<std::size_t>(limit_ - kHeaderSize));
    if (nul != nullptr) limit_ = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(nul) - buffer_.data());
  }
  ParseControlLines();
  pos_ = kHeaderSize;
  atEnd_ = false;
  lineWrapped_ = false;
  loaded_ = current_;
  assert(!readName_.empty() && limit_ >= kHeaderSize);
  AssertInvariants();
}

// What holds between operations: the buffer holds a whole header and the
// terminator after it, the image of the message lies inside the buffer, and
// a loaded message knows the file it came from.
void MsgDirArea::AssertInvariants() const {
  assert(buffer_.size() > static_cast<std::size_t>(kHeaderSize));
  assert(limit_ >= 0 && static_cast<std::size_t>(limit_) <= buffer_.size());
  assert(loaded_ == 0 || !readName_.empty());
}

// Only lines that start with ^A are control lines; they are parsed where they
// stand in the buffer, whatever their length.
void MsgDirArea::ParseControlLines() {
  if (limit_ <= kHeaderSize) return;
  const std::string_view text(reinterpret_cast<const char*>(buffer_.data()) + kHeaderSize,
                              static_cast<std::size_t>(limit_ - kHeaderSize));
  ForEachControlLine(text, [this](std::string_view line) {
    ParseIntl(line);
    ParsePointLines(line);
  });
}

void MsgDirArea::SkipLineStart() {
  if (pos_ >= 0 && pos_ < limit_ && buffer_[pos_] == kLineFeed) ++pos_;
  if (pos_ >= 0 && pos_ < limit_ && buffer_[pos_] == kKludgeStart) ++pos_;
}

void MsgDirArea::ParseIntl(std::string_view line) {
  if (!KeywordIs(line, "INTL")) return;
  bool semicolon = false;
  std::string_view destWord = WordOf(line, 2, semicolon);
  dest_.zone = ZoneOfWord(destWord, semicolon);
  std::string_view origWord = WordOf(line, 3, semicolon);
  orig_.zone = ZoneOfWord(origWord, semicolon);
}

void MsgDirArea::ParsePointLines(std::string_view line) {
  PointOfLine(line, "TOPT", dest_.point);
  PointOfLine(line, "FMPT", orig_.point);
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

// The usual form "DD Mon YY  HH:MM:SS" has the seconds after the minutes.
Text MsgDirArea::GetTimeWithSeconds() {
  const std::string_view field(reinterpret_cast<const char*>(&buffer_[kDateTimeOffset]), 19);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (time_.size() != 5 || field.substr(11, 5) != time_.view() || field[16] != ':' || !digit(field[17]) ||
      !digit(field[18]))
    return time_;
  return time_ + field.substr(16, 3);
}

// Reading from the position stops at the first NUL or the end of the file.
std::int32_t MsgDirArea::TextStopFrom(std::int32_t pos) const {
  if (pos < 0 || pos >= limit_) return pos;
  const auto* from = buffer_.data() + pos;
  const void* nul = std::memchr(from, 0, static_cast<std::size_t>(limit_ - pos));
  return nul == nullptr ? limit_ : pos + static_cast<std::int32_t>(static_cast<const std::uint8_t*>(nul) - from);
}

bool MsgDirArea::TextIsAscii() {
  RewindText();
  const std::int32_t stop = TextStopFrom(pos_);
  if (stop <= pos_) return true;
  return IsAscii(std::string_view(reinterpret_cast<const char*>(buffer_.data()) + pos_, static_cast<std::size_t>(stop - pos_)));
}

// The text ends at its first NUL, so none lies inside it.
std::optional<MessageArea::TextPiece> MsgDirArea::TextInOnePiece() {
  const std::int32_t stop = TextStopFrom(kHeaderSize);
  if (stop <= kHeaderSize) return TextPiece{};
  return TextPiece{std::string_view(reinterpret_cast<const char*>(buffer_.data()) + kHeaderSize,
                                    static_cast<std::size_t>(stop - kHeaderSize))};
}

void MsgDirArea::ReadToTextEnd() {
  pos_ = TextStopFrom(pos_);
  atEnd_ = true;
}

void MsgDirArea::RewindText() {
  pos_ = kHeaderSize;
  atEnd_ = false;
  lineWrapped_ = false;
}

// ---------------------------------------------------------------- numbering

std::string MsgDirArea::NameOf(std::int32_t number) const {
  if (listing_) {
    if (const MsgFileEntry* entry = listing_->Find(number)) return entry->Name();
  }
  return NewName(number);
}

// New files take the extension case the directory's message files use.
std::string MsgDirArea::NewName(std::int32_t number) const {
  std::string ext = listing_ ? listing_->ExtensionForNew() : ".msg";
  return std::to_string(number) + ext;
}

// The walk goes by the list taken (or kept) at SeekFrom, without a look at the
// directory per message; at its end one look makes sure that a message another
// program wrote meanwhile is not missed.
void MsgDirArea::SeekNext() {
  if (current_ == kMaxNumber || !EnsureOpen()) {
    current_ = 0;
    return;
  }
  std::int32_t target = current_ + 1;
  const MsgFileEntry* next = listing_->FirstFrom(target);
  if (next == nullptr && !listing_->IsCurrent(dir_)) {
    listing_->Refresh(dir_);
    next = listing_->FirstFrom(target);
  }
  current_ = next == nullptr ? 0 : next->number;
}

void MsgDirArea::SeekPrev() {
  if (current_ <= 1 || !EnsureOpen()) {  // every message number is positive
    current_ = 0;
    return;
  }
  const MsgFileEntry* prev = listing_->LastUpTo(current_ - 1);
  current_ = prev == nullptr ? 0 : prev->number;
}

void MsgDirArea::SeekFrom(std::int32_t num) {
  if (!EnsureOpen()) {
    current_ = 0;
    return;
  }
  listing_->Refresh(dir_);
  current_ = num > 1 ? num - 1 : 0;
  SeekNext();
}

std::int32_t MsgDirArea::HighestMsgNum() {
  if (!EnsureOpen()) return 1;
  listing_->Refresh(dir_);
  return std::max<std::int32_t>(1, listing_->HighestFile());
}

std::int64_t MsgDirArea::FixWalk() {
  std::vector<std::uint64_t> keys;
  if (EnsureOpen()) {
    listing_->Refresh(dir_);
    const std::vector<std::int32_t> numbers = listing_->Numbers();
    keys.reserve(numbers.size());  // grown by doubling it would hold up to twice the memory at its peak
    for (std::int32_t number : numbers) keys.push_back(static_cast<std::uint32_t>(number));
  }
  walk_.Fix(std::move(keys));
  return static_cast<std::int64_t>(walk_.Size());
}

std::int32_t MsgDirArea::MessageCount() {
  if (!EnsureOpen()) return 0;
  listing_->Refresh(dir_);
  return listing_->Count();
}

// ---------------------------------------------------------------- personal search

void MsgDirArea::PersonalFirst(const Text& name, const Text& alias) {
  personal_ = PersonalNames::Of(name, alias);
  current_ = 0;
  PersonalNext();
}

void MsgDirArea::PersonalNext() {
  SeekNext();
  while (current_ != 0) {
    ReadMessage();
    if (readError_ == 0 && personal_.Match(GetTo()) && !Has(Flag::Received)) return;
    SeekNext();
  }
}

// ---------------------------------------------------------------- maintenance

// Deletes the file of the current message, and only the one that was read:
// never a symlink, a file another program put in its place, or a read-only one.
std::int16_t MsgDirArea::DeleteMessage() {
  if (current_ <= 0 || !EnsureOpen()) return kDosFileNotFound;
  RemoveStrays();
  bool listWasCurrent = listing_->IsCurrent(dir_);
  std::string name = NameOf(current_);
  FileStatus status;
  if (int rc = dir_.StatusOf(name, status); rc != 0) return static_cast<std::int16_t>(rc);
  if (!status.regular) return kDosAccessDenied;
  if (loaded_ == current_ && (name != readName_ || status.identity != readIdentity_))
    return CodeOf(Failure::ChangedMeanwhile);
  // DOS refuses to delete a read-only file; Linux would unlink it.
  if (!status.writable) return kDosAccessDenied;
  if (int rc = dir_.Remove(name); rc != 0) return static_cast<std::int16_t>(rc);
  if (listWasCurrent) {
    listing_->TakeStamp(dir_);
    listing_->Removed(listing_->Find(current_));
  } else {
    listing_->Invalidate();
  }
  return 0;
}

// Writes back the header bytes the run changed, in place in the file as it
// is now: nothing is created, truncated or extended, owner and mode stay.
// Only when it is still the message that was read: the same file, with its
// header still as read (another program's change, say a Sent flag set
// meanwhile, is never overwritten).
std::int16_t MsgDirArea::UpdateMessage() {
  if (current_ <= 0 || loaded_ != current_ || !EnsureOpen()) return CodeOf(Failure::FileMissing);
  std::size_t first = 0;
  while (first < static_cast<std::size_t>(kHeaderSize) && buffer_[first] == readHeader_[first]) ++first;
  if (first == static_cast<std::size_t>(kHeaderSize)) return 0;  // nothing changed
  RemoveStrays();
  std::size_t last = kHeaderSize;
  while (buffer_[last - 1] == readHeader_[last - 1]) --last;
  assert(first < last);

  File file;
  FileStatus status;
  int rc = file.OpenAt(dir_, readName_, OpenMode::ReadWrite, &status);
  if (rc == kDosFileNotFound) return CodeOf(Failure::FileMissing);
  if (rc != 0) return static_cast<std::int16_t>(rc);
  if (status.identity != readIdentity_ || status.size < kHeaderSize) return CodeOf(Failure::ChangedMeanwhile);
  // A message nobody may write is read-only, as DOS would treat it (root could open it).
  if (!status.writable) return kDosAccessDenied;

  std::uint8_t stored[kHeaderSize];
  std::size_t got = 0;
  rc = file.ReadAt(stored, kHeaderSize, 0, got);
  if (rc != 0) return static_cast<std::int16_t>(rc);
  if (got != static_cast<std::size_t>(kHeaderSize) || std::memcmp(stored, readHeader_.data(), kHeaderSize) != 0)
    return CodeOf(Failure::ChangedMeanwhile);
  rc = file.WriteAt(buffer_.data() + first, last - first, static_cast<std::int64_t>(first));
  int closeRc = file.Close();
  if (rc == 0) rc = closeRc;
  if (rc != 0) return static_cast<std::int16_t>(rc);
  std::memcpy(readHeader_.data(), buffer_.data(), kHeaderSize);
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
  (void)WriteFileAt(name, bytes, 2, offset);  // the operation has no result to report
}

// ---------------------------------------------------------------- durability

std::function<int()> MsgDirArea::CommitOfChanges() {
  return [directory = ResolvePath(DirectoryName())] {
    Directory area;
    const int rc = area.Open(directory);
    return rc != 0 ? rc : area.SyncFileSystem();
  };
}

std::string MsgDirArea::StoredIdentity() {
  if (current_ <= 0 || loaded_ != current_) return std::string();
  return readName_ + " " + std::to_string(readIdentity_.device) + ":" + std::to_string(readIdentity_.inode);
}

}  // namespace ossmek

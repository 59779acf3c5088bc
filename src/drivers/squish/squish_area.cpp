#include "drivers/squish/squish_area.h"

#include <algorithm>
#include <cassert>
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

constexpr std::size_t kMaxText = 0x7FFF0000;  // the text position is a signed 32-bit number
constexpr std::uint16_t kHeaderLengthLimit = 357;

// Characters from..to (1-based, inclusive) of s as a number; 0 when they are none.
std::uint16_t NumberAt(const Text& s, std::size_t from) {
  return static_cast<std::uint16_t>(TextToLong(s.substr(from - 1, 2)));
}

std::uint64_t WalkKey(std::uint32_t offset, std::int32_t number) {
  return std::uint64_t{offset} << 32 | static_cast<std::uint32_t>(number);
}

}  // namespace

SquishArea::SquishArea(RunBases& bases) : bases_(bases), freeCache_(kFreeCacheSize) {}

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
  indexFile_.Bind(FileName(".sqi"));
  int rc = indexFile_.OpenExisting(1, OpenMode::ReadWrite);
  // A base nobody may write can still be read; changes then fail.
  if (rc == kDosAccessDenied) rc = indexFile_.OpenExisting(1, OpenMode::ReadOnly);
  if (rc != 0) return static_cast<std::int16_t>(rc);
  return 0;
}

std::int16_t SquishArea::OpenDataFile() {
  if (dataFile_.file.IsOpen()) return 0;
  dataFile_.Bind(FileName(".sqd"));
  int opened = dataFile_.OpenExisting(1, OpenMode::ReadWrite);
  if (opened == kDosAccessDenied) opened = dataFile_.OpenExisting(1, OpenMode::ReadOnly);
  if (opened != 0) return static_cast<std::int16_t>(opened);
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
  if (rc == 0) {
    RefreshIndex();
    FinishLeftChange();
  }
  return rc;
}

// A scan reads past what an interrupted change left, but other Squish
// programs refuse some of it: whoever opens the base next mends it.
// Saves not yet committed are committed, once their frames check out.
void SquishArea::FinishLeftChange() {
  if (ChangesForbidden() || dataFile_.file.IsReadOnly() || indexFile_.file.IsReadOnly() ||
      index_.HoldsPlaceholder() || ((ChangeMark() != kMarkSavesUnsure || SavesOfThisRun()) && LooksWhole()))
    return;
  int rc = AcquireLock();
  if (rc != 0) return;  // what it could not mend stays for the next change to meet
  if (baseChecked_ && ChangeMark() == kMarkSavesUnsure && !SavesOfThisRun()) rc = CommitSaves();
  if (int unlockRc = FlushAndUnlock(); rc == 0) rc = unlockRc;
  if (rc != 0) lastError_ = static_cast<std::int16_t>(rc);
}

void SquishArea::CloseFiles() {
  window_.Drop();
  (void)dataFile_.file.Close();  // read-only or written and unlocked already
  (void)indexFile_.file.Close();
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
    if (rc != 0) (void)EraseFile(created);  // no half-written base stays behind; the failure is the write's
  }
  if (rc != 0) return static_cast<std::int16_t>(rc);
  // Without its index the base does not open; creating it again makes the index then.
  if (rc = WriteFileHead(FileName(".sqi"), nullptr, 0); rc != 0) return static_cast<std::int16_t>(rc);
  // A missing last-read file reads as nothing read; the first pointer written makes it.
  (void)WriteFileHead(FileName(".sql"), nullptr, 0);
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
  const Standing standing = StandingOn();
  bool reloaded = false;
  int rc = index_.Refresh(indexFile_, BaseBytes(), Base().U32(kBaseCount), reloaded);
  if (rc != 0) lastError_ = static_cast<std::int16_t>(rc);
  if (index_.HoldsPlaceholder()) placeholderMet_ = true;
  if (reloaded) {
    window_.Drop();  // the frames may have changed too
    baseChecked_ = false;
    // Counts that disagree with the index are what a change cut off leaves:
    // a scan reads past it, and the next change mends it.
    // Saves not yet committed are left to the open that settles them.
    const std::uint32_t count = Base().U32(kBaseCount);
    const std::uint16_t mark = ChangeMark();
    if (!locked_ && !index_.HoldsPlaceholder() &&
        (index_.FileEntries() != count || Base().U32(kBaseHighest) != count || (mark != 0 && mark != kMarkSavesUnsure)))
      (void)RepairBase(false);
  }
  if (reloaded) StayOn(standing);  // others may have changed the base
  return reloaded;
}

SquishArea::Standing SquishArea::StandingOn() const {
  if (position_ < 1 || static_cast<std::size_t>(position_) > index_.Size()) return Standing{};
  const std::size_t at = static_cast<std::size_t>(position_) - 1;
  return Standing{true, index_.Offset(at), index_.Number(at), at};
}

// The same message is found by its frame as well as its number: a damaged
// index can hold the number twice, or out of order, and the walk must not go
// back to an earlier message or pass over later ones. A message that is gone
// leaves the position just before the one that followed it.
void SquishArea::StayOn(const Standing& was) {
  if (!was.standing) return;
  std::size_t at = index_.Locate(was.offset, was.number, was.at);
  if (at != SquishIndex::npos) {
    position_ = static_cast<std::int32_t>(at + 1);
    return;
  }
  at = index_.LowerBound(was.number);
  position_ = static_cast<std::int32_t>(std::min(at, was.at));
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
    (void)UnlockRange(dataFile_, 0, 1);  // the read's failure is the one to tell; closing gives the lock up anyway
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
    baseChecked_ = index_.Trusted() || (!placeholderMet_ && LooksWhole());
    if (!baseChecked_) {
      const int repairRc = RepairKeepingPosition();
      // The mend is stored by itself: the change then starts from a whole
      // base, and its own mark and index copy mean what they say.
      if (repairRc == 0 && changeAnnounced_) {
        if (int rc = StoreAnnouncedChange(); rc != 0) {
          index_.Invalidate();
          (void)UnlockRange(dataFile_, 0, 1);  // the store's failure is the one to tell
          locked_ = false;
          baseChanged_ = changeAnnounced_ = false;
          freeCacheValid_ = false;
          return rc;
        }
        changeAnnounced_ = baseChanged_ = false;
      }
      baseChecked_ = repairRc == 0;
      // A damaged base is not rebuilt, but a change on it must not drop the
      // entries past a count that is too low: it goes on with all of them.
      if (repairRc == kDamagedFrame && index_.Size() < index_.FileEntries()) (void)RepairBase(false);
    }
    if (baseChecked_) {
      index_.MarkTrusted();
      placeholderMet_ = false;
    }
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
  if (changeAnnounced_) {
    // A change that moved entries or frames: in steps, synced (squish_deleting.cpp).
    rc = StoreAnnouncedChange();
  } else if (baseChanged_ || index_.Changed()) {
    // The index before the base header: the header's count and chain ends
    // make a new message count, and a repair finds either order undone.
    rc = index_.Store(indexFile_, BaseBytes());
    if (rc == 0 && baseChanged_) rc = WriteBaseHeader();
  }
  if (rc != 0) {
    // A save whose frame is linked already is taken back; when that fails
    // too, the repair on the next lock keeps the message.
    if (saveUndo_.armed) (void)UndoSave();
    index_.Invalidate();  // the next lock reads what the files hold
    lastError_ = static_cast<std::int16_t>(rc);
  }
  saveUndo_.armed = false;
  if (rc == 0) ShareFreeCache();
  if (changeFailed_) {
    // What a failed change left is looked at again by the next lock.
    index_.Untrust();
    baseChecked_ = false;
    changeFailed_ = false;
  }
  // The change is on disk by now: a failure to let go is no failure of it,
  // and closing the file gives the lock up in any case.
  (void)UnlockRange(dataFile_, 0, 1);
  locked_ = false;
  baseChanged_ = false;
  changeAnnounced_ = false;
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

std::optional<DateTimeRec> SquishArea::StoredWritten() {
  return UnpackDateTime(std::uint32_t{Header().U16(kMsgDateWritten)} << 16 | Header().U16(kMsgDateWritten + 2));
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

std::int64_t SquishArea::FixWalk() {
  (void)EndDeleteBatch();  // a failure shows at the close
  RefreshIndex();
  std::vector<std::uint64_t> keys(index_.Size());
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = WalkKey(index_.Offset(i), index_.Number(i));
  walk_.Fix(std::move(keys));
  return static_cast<std::int64_t>(walk_.Size());
}

bool SquishArea::TakeIntoWalk() {
  if (position_ < 1 || static_cast<std::size_t>(position_) > index_.Size()) return false;
  const std::size_t at = static_cast<std::size_t>(position_) - 1;
  return walk_.Take(WalkKey(index_.Offset(at), index_.Number(at)));
}

void SquishArea::PersonalFirst(const Text& name, const Text& alias) {
  (void)EndDeleteBatch();
  window_.Drop();
  RefreshIndex();
  position_ = 0;
  personal_ = PersonalNames::Of(name, alias);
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
    if (readError_ == 0 && !Has(Flag::Received) && personal_.Match(GetTo())) return;
    ++position_;
  }
}

bool SquishArea::PersonalFound() {
  return position_ >= 1 && static_cast<std::size_t>(position_) <= index_.Size();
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
  rec.Year = YearOfTwoDigits(yy);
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

// ---------------------------------------------------------------- rewriting

std::int16_t SquishArea::UpdateMessage() {
  if (!recordIsRead_ || readOffset_ == 0) return kMessageGone;
  // Rewrites one after another share a batch's lock, as deletes do: the base
  // header and index are looked at once per batch, not once per message.
  bool ownLock = !locked_ || batching_;
  int rc = AcquireLock();
  if (rc == 0) rc = RewriteHeader();
  if (rc != 0) changeFailed_ = true;
  // One that changed the index (a hash, a delete before it) ends the batch:
  // the index is on disk when the update returns.
  if (ownLock && locked_ && rc == 0 && !index_.Changed()) {
    rc = KeepOrEndBatch(rc);
  } else if (ownLock && locked_) {
    const int endRc = batching_ ? EndDeleteBatch() : FlushAndUnlock();
    if (rc == 0) rc = endRc;
  }
  if (rc != 0) lastError_ = static_cast<std::int16_t>(rc);
  return static_cast<std::int16_t>(rc);
}

// Only the header bytes this run changed are carried into the header as it
// is on disk now: a change another program made meanwhile stays.
int SquishArea::RewriteHeader() {
  assert(locked_ && recordIsRead_);
  std::size_t p = index_.Locate(readOffset_, readNumber_, position_ > 0 ? static_cast<std::size_t>(position_) - 1 : 0);
  if (p == SquishIndex::npos) return kMessageGone;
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
  std::uint32_t hash = Has(Flag::Received) ? 0 : NameHash(GetTo().view());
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
  int rc = offset + 4 > FileSizeOf(name) ? ExtendFile(name, static_cast<std::int32_t>(offset + 4)) : 0;
  std::uint8_t bytes[4] = {};
  ByteRecord(bytes, 4).PutU32(0, static_cast<std::uint32_t>(value));
  if (rc == 0) rc = WriteFileAt(name, bytes, 4, static_cast<std::int32_t>(offset));
  if (rc != 0) lastError_ = static_cast<std::int16_t>(rc);
}

// ---------------------------------------------------------------- durability

std::function<int()> SquishArea::CommitOfChanges() {
  return [names = std::vector<std::string>{dataFile_.name, indexFile_.name}] { return SyncFilesByName(names); };
}

std::string SquishArea::StoredIdentity() {
  return readNumber_ > 0 ? std::to_string(readOffset_) + " " + std::to_string(readNumber_) : std::string();
}

}  // namespace ossmek

// Composing and storing a new message, deleting, and writing flags back.
//
// Write order, each change under the lock:
// - save: the text, past the end of the text file and of every text a header
//   points at; the header with its subfields, marked uncommitted in its
//   reserved word, at the end of the header file; the index record, which
//   makes the message exist; the information block.
// - delete: the emptied index record, the deleted bit in the header, the block.
// - flag write-back: the attribute word of the header, in place.
// No sync inside a change: each puts off one commit of the base to the end
// of the batch (fsync of the text, header and index files, then the marks
// of the batch's headers cleared), and a move deletes its source only after
// that commit.
//
// Crash notes. A kill between two writes leaves a prefix: a text or header
// no record leads to (the old base), or a record whose block was not written
// (the new one; the next change counts again). A power failure before the
// commit may keep any part of the batch's writes, in any order, the last cut
// at a sector: a record leading to no header or to zeros, a marked header
// cut short, a marked header whose text is missing or zeros. The next change
// takes each such message out (jam_repair.h); it was never committed, so its
// source is still in place. A header showing another's text is taken out
// too, and no new text goes where any header points, so a lost text's place
// is never given to another message. A lost emptied record, deleted bit or
// flag is the old base; the run state that says the change was done is
// committed after the base. After the commit's syncs nothing of the batch
// can be lost; a mark whose clearing is lost only has the next change check
// a whole message again.

#include <algorithm>
#include <cassert>
#include <string>

#include "area/date_time.h"
#include "area/text_utils.h"
#include "drivers/jam/jam_area.h"
#include "drivers/jam/jam_bytes.h"
#include "drivers/jam/jam_counts.h"
#include "drivers/jam/jam_kludges.h"
#include "platform/dos_error.h"

namespace ossmek {

using namespace jam;

namespace {

// The two-digit number at `pos` of a date or time text.
std::uint16_t NumberAt(const Text& text, std::size_t pos) {
  return static_cast<std::uint16_t>(TextToLong(text.substr(pos, 2)));
}

std::uint32_t MailKindBit(MailKind kind) {
  switch (kind) {
    case MailKind::Echomail: return kAttrTypeEcho;
    case MailKind::Netmail: return kAttrTypeNet;
    default: return kAttrTypeLocal;
  }
}

}  // namespace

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
  written.Year = YearOfTwoDigits(year);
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
  if (!subject_.empty() && Has(Flag::FileRequest)) AddSubfield(kFileRequest, subject_.view());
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
  assert(lockValid_ && lockDepth_ > 0);
  assert(ViewOf(record).U32(kHdrSubfieldLen) == record.size() - kHeaderSize);
  if (!HasSignature(Info())) return kDamaged;
  // A failed save writes nothing, not even the repaired count.
  const auto saved = info_;
  const bool wasDirty = infoDirty_;
  const std::int64_t textSize = textFile_.file.Size();
  const std::int64_t headerSize = headerFile_.file.Size();
  std::int64_t indexSize = indexFile_.file.Size();
  if (textSize < 0 || headerSize < 0 || indexSize < 0) return kDosInvalidHandle;
  if (headerSize < static_cast<std::int64_t>(kInfoSize)) return kDamaged;
  if (indexSize % kIndexSize != 0) {
    // Part of a record after the last whole one: what a save cut off in its
    // index write leaves (every writer appends under this lock). Cut back.
    const std::int64_t whole = indexSize - indexSize % static_cast<std::int64_t>(kIndexSize);
    if (indexFile_.file.Truncate(whole) != 0) return kDamaged;
    indexSize = whole;
  }
  const std::int64_t number = BaseNumber() + indexSize / static_cast<std::int64_t>(kIndexSize);
  if (number < 1 || number > kMaxNumber) return kBaseFull;
  auto failed = [&](int code) {
    DropCounts();
    info_ = saved;
    infoDirty_ = wasDirty;
    return static_cast<std::int16_t>(code);
  };
  if (int rc = SettleActiveCount(indexSize); rc != 0) return failed(rc);
  // Past every text a header points at: one whose text never reached the
  // disk must not come to show this one's.
  const std::uint64_t textAt = std::max(static_cast<std::uint64_t>(textSize), KnownTextEnd(bases_.knownCounts, Stem()));
  if (textAt + composed_.size() > kMaxOffset || static_cast<std::uint64_t>(headerSize) + record.size() > kMaxOffset)
    return failed(kBaseFull);

  ByteRecord header = RecordOf(record);
  header.PutU32(kHdrMsgNum, static_cast<std::uint32_t>(number));
  header.PutU32(kHdrTextOffset, static_cast<std::uint32_t>(textAt));
  header.PutU32(kHdrTextLen, static_cast<std::uint32_t>(composed_.size()));
  header.PutU16(kHdrReserved, kUncommitted);

  // Text, header, then the index record that makes the message exist; the
  // block with the counters last.
  // A failure before the index record leaves only unused bytes at the ends
  // of the files, which are cut back where that can be done. After it the
  // record is taken back; where that fails too, the message is whole and
  // there for every reader, and the save counts as done (the next change
  // counts the active messages again).
  auto cutBack = [&] {
    (void)headerFile_.file.Truncate(headerSize);
    (void)textFile_.file.Truncate(textSize);
  };
  int rc = WriteAt(textFile_.file, textAt, composed_);
  if (rc == 0) rc = WriteAt(headerFile_.file, static_cast<std::uint64_t>(headerSize), record);
  if (rc != 0) {
    cutBack();
    return failed(rc);
  }
  rc = WriteAt(indexFile_.file, static_cast<std::uint64_t>(indexSize),
               IndexBytes(NameCrc(to_.view()), static_cast<std::uint32_t>(headerSize)));
  const bool indexed = rc == 0;
  if (indexed) {
    ByteRecord info = InfoRecord();
    info.PutU32(kInfoActiveMsgs, Info().U32(kInfoActiveMsgs) + 1);
    info.PutU32(kInfoModCounter, Info().U32(kInfoModCounter) + 1);
    infoDirty_ = true;
    rc = CommitInfo();
  }
  if (rc != 0) {
    // A torn record that cannot be cut now is cut by the next save (above).
    if (indexFile_.file.Truncate(indexSize) != 0 && indexed) {
      failed(rc);
      return Stored(record, number, indexSize, headerSize);
    }
    cutBack();
    return failed(rc);
  }
  KeepCounts(indexSize + static_cast<std::int64_t>(kIndexSize), textAt + composed_.size());
  return Stored(record, number, indexSize, headerSize);
}

std::int16_t JamArea::Stored(std::string& record, std::int64_t number, std::int64_t indexSize,
                             std::int64_t headerAt) {
  DeferCommitOfBase(headerAt);
  // What a reader of this object sees is the message as committed.
  RecordOf(record).PutU16(kHdrReserved, 0);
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
  if (found_ && loaded_ == current_ && Has(Flag::Deleted)) return 0;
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
  assert(lockValid_ && lockDepth_ > 0);
  const auto saved = info_;
  const bool wasDirty = infoDirty_;
  auto notDone = [&](int rc) {
    DropCounts();
    info_ = saved;
    infoDirty_ = wasDirty;
    return static_cast<std::int16_t>(rc);
  };
  // Counted (and mended) first: the message may be one an unfinished save left.
  if (int rc = SettleActiveCount(-1); rc != 0) return notDone(rc);
  std::int64_t record = 0;
  std::string entry, header;
  if (std::int16_t rc = ReadStoredHeader(record, entry, header); rc != 0) return notDone(rc);
  const std::uint32_t offset = loadedOffset_;
  const std::uint32_t attributes = ViewOf(header).U32(kHdrAttribute);
  const std::uint64_t attributeAt = std::uint64_t{offset} + kHdrAttribute;
  const std::uint64_t entryAt = static_cast<std::uint64_t>(record) * kIndexSize;
  const std::string emptied = IndexBytes(kNoHeader, kNoHeader);
  const std::string marked = U32Bytes(attributes | kAttrDeleted);
  auto done = [&] {
    headerWindow_.Patch(attributeAt, marked);
    PutFlagWord(0, FlagWord(0) | kAttrDeleted);
    PatchIndexWindow(record, emptied);
    DeferCommitOfBase();
    return std::int16_t{0};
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
      KeepCounts(-1);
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
  assert(lockTaken_ && lockDepth_ > 0);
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
  DeferCommitOfBase();
  return 0;
}

}  // namespace ossmek

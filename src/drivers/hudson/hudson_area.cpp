// Write order and what a crash leaves (the repair is hudson_repair.h).
// Save, under the lock: text records appended at the end of MSGTXT.BBS, the
// header (carrying the save's mark, hudson_save_mark.h), the recipient
// entry, the index entry, the export list, MSGINFO.BBS. A header with no
// room for the mark has the text synced before it instead.
// Delete and flag write-back, in place: the header, the index entry, the
// recipient entry, the counters (opened by TotalMsgs alone). No sync inside
// a change: the files are synced once per base and batch (or at Unlock),
// MSGTXT.BBS first, MSGINFO.BBS last; then, under the lock, the marks of the
// headers saved since are cleared, unsynced (a mark left only has the next
// change check a whole text again).
// A kill leaves a prefix of these writes; a power failure any mix of the
// unsynced records, each whole, lost (zeros) or, the last, torn, with the
// files' lengths grown in the order written. The index entry is what makes a
// message: a header past it is cut, a lost header beside it makes a deleted
// record, a lost index or recipient entry beside a whole header is made again
// from it, a half delete is finished, and a header whose text is not in
// MSGTXT.BBS or is another's is marked deleted. So the next change finds the
// old base or the new one, and never refuses the shared base for it. Text
// lost under a whole header and index entry before the commit is told by the
// mark: a marked header whose text does not match its check value is marked
// deleted. Until the commit nothing that depends on the save (a source's
// delete, the run state) is made durable, so that source is still there.
#include "drivers/hudson/hudson_area.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "area/charset.h"
#include "area/control_line_fields.h"
#include "area/date_time.h"
#include "area/personal_names.h"
#include "area/deferred_commits.h"
#include "area/text_utils.h"
#include "drivers/file_helpers.h"
#include "drivers/hudson/hudson_fields.h"
#include "drivers/hudson/hudson_repair.h"
#include "drivers/hudson/hudson_save_mark.h"
#include "platform/dos_error.h"
#include "platform/file.h"

namespace ossmek {

using hudson::BaseFile;
using hudson::HeaderRecord;
using hudson::IndexEntry;
using hudson::IndexEntryFor;
using hudson::InfoRecord;
using hudson::ToIndexNameFor;

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kSoftReturn = static_cast<char>(141);
constexpr char kKludgeStart = 1;
constexpr std::size_t kMaxComposedChars = static_cast<std::size_t>(hudson::kMaxTextRecords) * hudson::kTextRecordChars;
constexpr std::int32_t kLastReadRecord = 400;
constexpr std::int32_t kMaxLastReadUser = std::numeric_limits<std::int32_t>::max() / kLastReadRecord - 2;
constexpr std::size_t kNameChars = 35;

}  // namespace

HudsonArea::HudsonArea(RunBases& bases) : bases_(bases) {}

// Saves still to be committed are handed on, so that the scan's end commits them.
HudsonArea::~HudsonArea() {
  if (unsynced_) DeferCommitOfBase();
}

// ---------------------------------------------------------------- life cycle

void HudsonArea::SetPath(const Text& path) {
  std::int32_t board = 0;
  board_ = TryTextToLong(path.substr(0, 3), board) && hudson::IsBoardNumber(board) ? board : 0;
  // The whole directory: a cut path could name another base.
  std::string directory = path.substr(3).str();
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') directory += '\\';
  base_.SetDirectory(directory);
  commitKey_.clear();
  CloseExportLists();
  window_.Attach(&base_, board_);
  opened_ = false;
  locked_ = false;
  checked_ = false;
}

std::int16_t HudsonArea::CreateArea(std::uint16_t, std::uint16_t) {
  return static_cast<std::int16_t>(base_.Create());
}

bool HudsonArea::OpenCreatesBase() {
  // As OpenArea decides: none of the files there yet, in a directory that exists.
  if (opened_ || !hudson::IsBoardNumber(board_) || base_.PresentFiles() != 0) return false;
  return base_.Directory().empty() || IsDirectory(base_.Directory());
}

std::int16_t HudsonArea::OpenArea() {
  if (opened_) return 0;
  // The 200 board counters must never be indexed with a number outside them.
  if (!hudson::IsBoardNumber(board_)) return kBadBoard;
  hudson::BaseState state = base_.Check();
  if (state == hudson::BaseState::Missing) {
    // Never created over: some of the files belong to a base, with messages of every board.
    if (base_.PresentFiles() != 0) return kPartialBase;
    if (std::int16_t rc = CreateArea(100, 100); rc != 0) return rc;
    state = base_.Check();
  }
  if (state == hudson::BaseState::Missing) return kPartialBase;
  if (state == hudson::BaseState::Disagree) return kSizesDisagree;
  if (int rc = base_.Open(); rc != 0) return static_cast<std::int16_t>(rc);
  if (base_.ReadInfo(info_) != 0) {
    static_cast<void>(base_.Close());
    return kInfoUnreadable;
  }
  opened_ = true;
  highestKnown_ = false;
  return 0;
}

std::int32_t HudsonArea::HighestMsgNum() {
  if (!highestKnown_ && opened_) {
    highestStored_ = LastStoredNumber(base_.MessageRecords());
    highestKnown_ = true;
  }
  return std::max(info_.HighMsg(), highestStored_);
}

std::int64_t HudsonArea::FixWalk() {
  walk_.Fix(0, opened_ ? base_.MessageRecords() : 0);
  return walk_.Size();
}

// The number in the last header record: the highest a packed or appended base
// holds, and still there when that message is deleted. A MSGINFO.BBS that
// says less was damaged; numbers below this one are never given again. A
// header its index entry contradicts is itself damaged and not taken.
std::uint16_t HudsonArea::LastStoredNumber(std::int64_t headers) {
  HeaderRecord last;
  std::uint8_t bytes[hudson::kIndexSize];
  if (headers <= 0 || base_.ReadOne(BaseFile::Header, headers - 1, last.data()) != 0 ||
      base_.ReadOne(BaseFile::Index, headers - 1, bytes) != 0)
    return 0;
  const IndexEntry entry = IndexEntry::Decode(bytes);
  const bool agrees = entry.number == last.MsgNum() || (entry.number == hudson::kDeletedNumber && last.IsDeleted());
  return agrees && last.MsgNum() != hudson::kDeletedNumber ? last.MsgNum() : 0;
}

std::int16_t HudsonArea::CloseArea() {
  peekedPos_ = -1;
  if (locked_) ReleaseLock();
  if (unsynced_) DeferCommitOfBase();
  unsynced_ = false;
  opened_ = false;
  checked_ = false;
  window_.Reset();
  CloseExportLists();
  return static_cast<std::int16_t>(base_.Close());
}

int HudsonArea::TakeLock() {
  if (!opened_) return kIoFileNotOpen;
  if (base_.Lock() != 0) return kLockFailed;
  // The counters as the last writer left them.
  if (base_.ReadInfo(info_) != 0) {
    static_cast<void>(base_.Unlock());
    return kInfoUnreadable;
  }
  locked_ = true;
  return 0;
}

int HudsonArea::TakeLockForChange(bool appending) {
  if (int rc = TakeLock(); rc != 0) return rc;
  if (int rc = RepairUnderLock(appending); rc != 0) {
    ReleaseLock();
    return rc;
  }
  return 0;
}

// Cheap unless something is wrong: when the counters are as this object's
// last change left them, nobody has changed the base since; a save, which
// appends, also wants the sizes as they were.
int HudsonArea::RepairUnderLock(bool appending) {
  const bool wasChecked = checked_ && !needsRecount_ && info_ == checkedInfo_ && (checkedForSave_ || !appending);
  if (wasChecked && !appending) return 0;
  hudson::SizeMark sizes = base_.Mark();
  if (wasChecked && sizes == checkedSizes_) return 0;
  const hudson::BaseShape shape = hudson::ShapeOf(sizes);
  if (shape.foreign) return kSizesDisagree;
  hudson::Mended mended;
  const std::int64_t textRecords = sizes.sizes[static_cast<int>(BaseFile::Text)] / hudson::kTextRecordSize;
  if (int rc = hudson::MendRecords(base_, shape.records, textRecords, appending, mended); rc != 0) return rc;
  bool recount = needsRecount_ || mended.changed;
  const bool cut = shape.leftovers || shape.textTorn || mended.records < shape.records;
  if (cut) {
    if (int rc = hudson::CutLeftovers(base_, mended); rc != 0) return rc;
    recount = recount || shape.leftovers;
  }
  lastStored_ = LastStoredNumber(mended.records);
  recount = recount || hudson::CountersImplausible(info_, mended.records, lastStored_);
  if (recount) {
    InfoRecord counted = info_;
    if (int rc = hudson::Recount(base_, mended.records, counted); rc != 0) return rc;
    if (!(counted == info_)) {
      if (int rc = base_.WriteInfo(counted); rc != 0) return rc;
      info_ = counted;
    }
    needsRecount_ = false;
  }
  checkedSizes_ = cut ? base_.Mark() : sizes;
  checkedInfo_ = info_;
  checked_ = true;
  checkedForSave_ = appending;
  // What follows may append: every parallel file ends at the same whole record.
  assert(!hudson::ShapeOf(checkedSizes_).leftovers && !hudson::ShapeOf(checkedSizes_).textTorn);
  return 0;
}

void HudsonArea::ReleaseLock() {
  static_cast<void>(base_.Unlock());
  locked_ = false;
}

bool HudsonArea::Lock() {
  if (!locked_) static_cast<void>(TakeLockForChange(true));
  return locked_;
}

bool HudsonArea::Unlock() {
  if (!locked_) return true;
  static_cast<void>(base_.WriteInfo(info_));
  // The saves made under the lock are committed before others may change the base.
  bool committed = true;
  if (unsynced_) {
    committed = CommitWritten() == 0;
    unsynced_ = false;
  }
  bool released = base_.Unlock() == 0;
  locked_ = false;
  return released && committed;
}

// ---------------------------------------------------------------- composing

void HudsonArea::NewMessage() {
  header_.Clear();
  header_.PutString(HeaderRecord::kPostTime, HeaderRecord::kPostTimeField, "00:00");
  header_.PutString(HeaderRecord::kPostDate, HeaderRecord::kPostDateField, "00-00-00");
  for (std::size_t field : {HeaderRecord::kWhoTo, HeaderRecord::kWhoFrom})
    header_.PutString(field, HeaderRecord::kNameField, "* Blank *");
  header_.PutString(HeaderRecord::kSubject, HeaderRecord::kSubjectField, "* Blank *");
  asRead_ = header_;
  haveRead_ = false;
  readPos_ = -1;
  readError_ = 0;
  composed_.clear();
  composeOverflow_ = false;
  lastWasCR_ = true;
  echoed_ = false;
  origPoint_ = destPoint_ = 0;
  pointsParsed_ = true;
  text_.clear();
  textLoaded_ = false;
  textPos_ = 0;
  atEnd_ = false;
}

void HudsonArea::EndUnterminatedLine() {
  if (!lastWasCR_) WriteChar(kCarriageReturn);
}

void HudsonArea::SetDest(const FtnAddress& addr) {
  header_.PutByte(HeaderRecord::kDestZone, static_cast<std::uint8_t>(addr.zone));
  header_.PutWord(HeaderRecord::kDestNet, addr.net);
  header_.PutWord(HeaderRecord::kDestNode, addr.node);
  destPoint_ = addr.point;
  if (addr.point != 0) {
    EndUnterminatedLine();
    WriteLine(Text("\x01" "TOPT ") + LongToText(addr.point));
  }
}

void HudsonArea::SetOrig(const FtnAddress& addr) {
  header_.PutByte(HeaderRecord::kOrigZone, static_cast<std::uint8_t>(addr.zone));
  header_.PutWord(HeaderRecord::kOrigNet, addr.net);
  header_.PutWord(HeaderRecord::kOrigNode, addr.node);
  origPoint_ = addr.point;
  if (addr.point != 0) {
    EndUnterminatedLine();
    WriteLine(Text("\x01" "FMPT ") + LongToText(addr.point));
  }
}

void HudsonArea::SetFrom(const Text& name) { header_.PutString(HeaderRecord::kWhoFrom, HeaderRecord::kNameField, name); }
void HudsonArea::SetTo(const Text& name) { header_.PutString(HeaderRecord::kWhoTo, HeaderRecord::kNameField, name); }
void HudsonArea::SetSubject(const Text& subject) {
  header_.PutString(HeaderRecord::kSubject, HeaderRecord::kSubjectField, subject);
}
void HudsonArea::SetCost(std::uint16_t cost) { header_.PutWord(HeaderRecord::kCost, cost); }
void HudsonArea::SetReplyTo(std::int32_t num) {
  header_.PutWord(HeaderRecord::kPrevReply, static_cast<std::uint16_t>(num));
}
void HudsonArea::SetNextReply(std::int32_t num) {
  header_.PutWord(HeaderRecord::kNextReply, static_cast<std::uint16_t>(num));
}

void HudsonArea::SetDate(const Text& date) {
  header_.PutString(HeaderRecord::kPostDate, HeaderRecord::kPostDateField, hudson::DateForm(date));
}

void HudsonArea::SetTime(const Text& time) {
  header_.PutString(HeaderRecord::kPostTime, HeaderRecord::kPostTimeField, hudson::TimeForm(time));
}

void HudsonArea::WriteText(const Text& s) {
  std::string_view text = s.view();
  if (text.empty()) return;
  // Past what the text file can ever hold the save is refused rather than cut.
  const std::size_t room = kMaxComposedChars - std::min(composed_.size(), kMaxComposedChars);
  if (text.size() > room) {
    composeOverflow_ = true;
    text = text.substr(0, room);
  }
  composed_.append(text);
  // The last character that is neither LF nor soft CR says whether a line is open.
  const std::size_t last = text.find_last_not_of(std::string_view("\n\x8D", 2));
  if (last != std::string_view::npos) lastWasCR_ = text[last] == kCarriageReturn;
}

void HudsonArea::WriteChar(char c) {
  // Past what the text file can ever hold the save is refused rather than cut.
  if (composed_.size() >= kMaxComposedChars) {
    composeOverflow_ = true;
    return;
  }
  composed_ += c;
  if (c == kCarriageReturn) lastWasCR_ = true;
  else if (c != kLineFeed && c != kSoftReturn) lastWasCR_ = false;
}

void HudsonArea::WriteLine(const Text& s) {
  WriteText(s);
  WriteChar(kCarriageReturn);
}

void HudsonArea::ApplyExportMarks() {
  const std::uint8_t exportBits = hudson::kAttrNetExport | hudson::kAttrNetmail | hudson::kAttrEchoExport;
  std::uint8_t attr = static_cast<std::uint8_t>(header_.Byte(HeaderRecord::kMsgAttr) & ~exportBits);
  if (kind_ == MailKind::Echomail && echoed_) attr |= hudson::kAttrEchoExport;
  if (kind_ == MailKind::Netmail) attr |= hudson::kAttrNetmail | (echoed_ ? hudson::kAttrNetExport : 0);
  header_.PutByte(HeaderRecord::kMsgAttr, attr);
}

int HudsonArea::CheckRecordCounts(const hudson::SizeMark& mark, std::int64_t& headers, std::int64_t& textRecords) {
  const auto& sizes = mark.sizes;
  for (int i = 0; i < hudson::kBaseFiles; ++i) {
    BaseFile file = static_cast<BaseFile>(i);
    if (sizes[i] < 0) return kIoFileNotOpen;
    // Appending after a torn record would put every later record off its place.
    if (file != BaseFile::Info && sizes[i] % hudson::RecordSizeOf(file) != 0) return kBaseDamaged;
  }
  auto records = [&](BaseFile file) { return sizes[static_cast<int>(file)] / hudson::RecordSizeOf(file); };
  headers = records(BaseFile::Header);
  textRecords = records(BaseFile::Text);
  if (sizes[static_cast<int>(BaseFile::Info)] != static_cast<std::int64_t>(hudson::kInfoSize) ||
      records(BaseFile::Index) != headers || records(BaseFile::ToIndex) != headers)
    return kSizesDisagree;
  return 0;
}

int HudsonArea::WriteMessageRecords(std::int64_t record, const HeaderRecord& header) {
  auto toIndex = hudson::ToIndexRecord(ToIndexNameFor(header).view());
  std::uint8_t index[hudson::kIndexSize];
  IndexEntryFor(header).Encode(index);
  int rc = base_.Write(BaseFile::Header, record, header.data(), 1);
  if (rc == 0) rc = base_.Write(BaseFile::ToIndex, record, toIndex.data(), 1);
  if (rc == 0) rc = base_.Write(BaseFile::Index, record, index, 1);
  return rc;
}

// The list stays open between saves; one look at its name per save tells
// whether it is still the file held.
int HudsonArea::OpenExportList(ExportList& list, std::int64_t& size) {
  FileStatus now;
  if (list.file.IsOpen() && StatusOfPath(list.file.Path(), now, StatusTimes::Unwanted) == 0 && now.regular &&
      now.identity == list.identity) {
    size = now.size;
    return 0;
  }
  (void)list.file.Close();  // only appended to: nothing to lose
  const std::string name = base_.CompanionName(kind_ == MailKind::Echomail ? "ECHOMAIL.BBS" : "NETMAIL.BBS");
  int rc = kDosAccessDenied;
  for (int attempt = 0; attempt < kRetryCount && rc == kDosAccessDenied; ++attempt) rc = list.file.OpenAppend(name);
  if (rc == 0) rc = list.file.Status(now, StatusTimes::Unwanted);
  if (rc != 0) {
    (void)list.file.Close();
    return rc;
  }
  list.identity = now.identity;
  size = now.size;
  return 0;
}

void HudsonArea::CloseExportLists() {
  for (ExportList* list : {&echoList_, &netList_}) (void)list->file.Close();
}

int HudsonArea::AppendExport(std::uint16_t record, std::int64_t& oldSize, std::string& exportPath) {
  ExportList& list = kind_ == MailKind::Echomail ? echoList_ : netList_;
  if (int rc = OpenExportList(list, oldSize); rc != 0) return rc;
  exportPath = list.file.Path();
  std::uint8_t bytes[2];
  ByteRecord(bytes, sizeof bytes).PutU16(0, record);
  // A torn record would shift every later one: start after the last whole one.
  if (oldSize % 2 != 0) return kBaseDamaged;
  return list.file.Write(bytes, sizeof bytes);
}

namespace {

// The data before the counters that make it count.
constexpr BaseFile kCommitOrder[] = {BaseFile::Text, BaseFile::Header, BaseFile::ToIndex, BaseFile::Index};
constexpr std::string_view kExportLists[] = {"ECHOMAIL.BBS", "NETMAIL.BBS"};

// Under the lock, once every file of the base is synced: a header that still
// holds its save's mark loses it. The batch's headers lie together at the
// end of MSGHDR.BBS: read once, written back from the first changed record
// to the last. The clear is not synced: a mark that stays only has the next
// change check a whole message's text again.
int ClearSaveMarks(hudson::HudsonBase& base, std::vector<std::int64_t> records) {
  if (records.empty()) return 0;
  std::sort(records.begin(), records.end());
  const std::int64_t from = records.front();
  const auto count = static_cast<std::uint32_t>(records.back() - from + 1);
  std::vector<std::uint8_t> span(std::size_t{count} * hudson::kHeaderSize);
  std::uint32_t got = 0;
  if (int rc = base.Read(BaseFile::Header, from, span.data(), count, got); rc != 0) return rc;
  std::int64_t first = -1, last = -1;
  for (std::int64_t record : records) {
    const std::int64_t at = record - from;
    if (at >= got) break;  // cut back by another program's pack
    HeaderRecord header;
    std::copy_n(span.data() + at * hudson::kHeaderSize, hudson::kHeaderSize, header.data());
    if (!hudson::ClearSaveMark(header)) continue;  // the base was rewritten since
    std::copy_n(header.data(), hudson::kHeaderSize, span.data() + at * hudson::kHeaderSize);
    if (first < 0) first = at;
    last = at;
  }
  if (first < 0) return 0;
  return base.Write(BaseFile::Header, from + first, span.data() + first * hudson::kHeaderSize,
                    static_cast<std::uint32_t>(last - first + 1));
}

// The same from a deferred commit, which outlives the area's handles.
int ClearSaveMarksIn(const std::string& directory, std::vector<std::int64_t> records) {
  if (records.empty()) return 0;
  hudson::HudsonBase base;
  base.SetDirectory(directory);
  if (base.Open() != 0) return 0;  // gone or read-only: the marks stay
  int rc = base.Lock();
  if (rc == 0) {
    rc = ClearSaveMarks(base, std::move(records));
    if (int unlocked = base.Unlock(); rc == 0) rc = unlocked;
  }
  if (int closed = base.Close(); rc == 0) rc = closed;
  return rc;
}

}  // namespace

int HudsonArea::CommitWritten() {
  int first = 0;
  auto keep = [&](int rc) {
    if (first == 0) first = rc;
  };
  for (BaseFile file : kCommitOrder) keep(base_.Commit(file));
  for (std::string_view list : kExportLists) keep(SyncFilesByName({base_.CompanionName(list)}));
  keep(base_.Commit(BaseFile::Info));
  // Every save into the base so far is durable now, this object's or not.
  if (first == 0) first = ClearSaveMarks(base_, bases_.commits.TakeSavedSinceCommit(CommitKey()));
  return first;
}

std::string HudsonArea::CommitKey() {
  if (!commit_) return std::string();
  if (commitKey_.empty()) {
    std::string directory = base_.Directory();
    while (directory.size() > 1 && (directory.back() == '\\' || directory.back() == '/')) directory.pop_back();
    commitKey_ = "Hudson base " + directory;
  }
  return commitKey_;
}

std::function<int()> HudsonArea::CommitOfChanges() {
  std::vector<std::string> names;
  for (BaseFile file : kCommitOrder) names.push_back(base_.NameOf(file));
  for (std::string_view list : kExportLists) names.push_back(base_.CompanionName(list));
  names.push_back(base_.NameOf(BaseFile::Info));
  return [bases = &bases_, names = std::move(names), key = CommitKey(), directory = base_.Directory()] {
    if (int rc = SyncFilesByName(names); rc != 0) return rc;
    return ClearSaveMarksIn(directory, bases->commits.TakeSavedSinceCommit(key));
  };
}

// The names are the same while the commit waits: one is enough.
void HudsonArea::DeferCommitOfBase() { bases_.commits.DeferCommitOfChanges(*this); }

std::string HudsonArea::StoredIdentity() {
  return haveRead_ ? std::to_string(readPos_) + " " + std::to_string(asRead_.MsgNum()) : std::string();
}

std::int16_t HudsonArea::SaveNew() {
  peekedPos_ = -1;
  if (!opened_) return kIoFileNotOpen;
  if (composeOverflow_) return kTextFileFull;
  if (!lastWasCR_) WriteChar(kCarriageReturn);
  const std::string records = hudson::TextRecords(composed_);
  const auto blocks = static_cast<std::uint32_t>(hudson::TextRecordCount(composed_.size()));
  if (blocks > 0xFFFF) return kTextFileFull;
  header_.PutWord(HeaderRecord::kNumBlocks, static_cast<std::uint16_t>(blocks));
  ApplyExportMarks();
  header_.PutByte(HeaderRecord::kBoard, static_cast<std::uint8_t>(board_));

  const bool wasLocked = locked_;
  if (!wasLocked) {
    if (int rc = TakeLockForChange(true); rc != 0) return static_cast<std::int16_t>(rc);
  }
  // Under the lock the sizes are as the check found them or this object's
  // saves left them; they are the ones a failed save cuts back to.
  int rc = 0;
  if (wasLocked && (!checked_ || needsRecount_)) rc = RepairUnderLock(true);
  const hudson::SizeMark mark = checkedSizes_;
  std::int64_t headers = 0, textRecords = 0;
  if (rc == 0) rc = CheckRecordCounts(mark, headers, textRecords);
  // Record numbers travel as 16 bits in the export files.
  if (rc == 0 && headers >= hudson::kDeletedNumber) rc = kNumbersExhausted;
  if (rc == 0 && textRecords + blocks > hudson::kMaxTextRecords) rc = kTextFileFull;
  const std::uint16_t high = rc == 0 ? std::max(info_.HighMsg(), lastStored_) : 0;
  // A new number must neither reach the deleted mark nor wrap to 0.
  if (rc == 0 && high >= hudson::kHighestNumber) rc = kNumbersExhausted;

  std::int64_t exportSize = -1;
  std::string exportPath;
  if (rc == 0) {
    const auto number = static_cast<std::uint16_t>(high + 1);
    header_.PutWord(HeaderRecord::kStartBlock, static_cast<std::uint16_t>(textRecords));
    header_.PutWord(HeaderRecord::kMsgNum, number);
    // The mark tells the repair, until the commit, to check that the text
    // reached the disk; with no room for it the text is synced first.
    const bool marked = commit_ && !SyncsSkipped() && hudson::PutSaveMark(header_, records);
    // The text and header before the index entry that makes the message visible.
    rc = base_.Write(BaseFile::Text, textRecords, records.data(), blocks);
    if (rc == 0 && commit_ && !marked) rc = base_.Commit(BaseFile::Text);
    if (rc == 0) rc = WriteMessageRecords(headers, header_);
    if (rc == 0 && echoed_ && kind_ != MailKind::Local)
      rc = AppendExport(static_cast<std::uint16_t>(headers), exportSize, exportPath);
    InfoRecord updated = info_;
    updated.SetHighMsg(number);
    updated.CountAdded(board_);
    // Writing the counters completes the save.
    if (rc == 0) rc = base_.WriteInfo(updated);
    if (rc == 0) {
      info_ = updated;
      // One commit for all saves under the caller's lock, or for all saves
      // into this base during the scan.
      if (marked) bases_.commits.NoteSavedSinceCommit(CommitKey(), headers);
      if (commit_ && wasLocked) unsynced_ = true;
      else if (commit_) DeferCommitOfBase();
    } else {
      // Not saved: nothing of it stays.
      if (base_.CutBack(mark) != 0) checked_ = false;
      if (exportSize >= 0 && !exportPath.empty()) {
        File exportFile;
        if (exportFile.Open(exportPath, OpenMode::ReadWrite) == 0 && exportFile.Size() > exportSize)
          static_cast<void>(exportFile.Truncate(exportSize));
      }
    }
  }
  if (rc == 0) {
    auto grow = [&](BaseFile file, std::int64_t records) {
      checkedSizes_.sizes[static_cast<int>(file)] += records * hudson::RecordSizeOf(file);
    };
    for (BaseFile file : {BaseFile::Header, BaseFile::Index, BaseFile::ToIndex}) grow(file, 1);
    grow(BaseFile::Text, blocks);
    assert(checkedSizes_ == base_.Mark());
    checkedInfo_ = info_;
    lastStored_ = header_.MsgNum();
  }
  if (!wasLocked) ReleaseLock();
  if (rc != 0) return static_cast<std::int16_t>(rc);

  idxPos_ = static_cast<std::int32_t>(headers);
  readPos_ = headers;
  asRead_ = header_;
  haveRead_ = true;
  readError_ = 0;
  text_ = composed_;
  textLoaded_ = true;
  pointsParsed_ = true;
  return 0;
}

// ---------------------------------------------------------------- navigation

void HudsonArea::AfterSeek(bool readOk) {
  if (!readOk) error_ = kIndexReadFailed;
  idxPos_ = static_cast<std::int32_t>(window_.Position());
}

// A message deleted in its header while its index entry still names it is a
// delete that stopped half way: it is deleted, and a forward seek passes over
// it rather than run the rules on it again. Its header is kept for the read
// that usually follows, so the check costs no extra read.
void HudsonArea::SkipHalfDeleted(bool readOk) {
  peekedPos_ = -1;
  while (readOk && window_.Found()) {
    const std::int64_t record = window_.Position();
    IndexEntry entry;
    if (!window_.EntryAt(record, entry) || base_.ReadOne(BaseFile::Header, record, peeked_.data()) != 0) break;
    if (!(peeked_.IsDeleted() && peeked_.MsgNum() == entry.number && peeked_.Board() == entry.board)) {
      peekedPos_ = record;
      break;
    }
    needsRecount_ = true;
    readOk = window_.SeekNext();
  }
  AfterSeek(readOk);
}

void HudsonArea::SeekFrom(std::int32_t num) {
  if (!opened_) {
    window_.Reset();
    return;
  }
  SkipHalfDeleted(window_.SeekFrom(num));
}

void HudsonArea::SeekNext() {
  if (!opened_) {
    window_.Reset();
    return;
  }
  SkipHalfDeleted(window_.SeekNext());
}

void HudsonArea::SeekPrev() {
  peekedPos_ = -1;
  if (!opened_) {
    window_.Reset();
    return;
  }
  AfterSeek(window_.SeekPrev());
}

// ---------------------------------------------------------------- reading

std::int64_t HudsonArea::TextRecordsInFile() {
  std::int64_t size = base_.SizeOf(BaseFile::Text);
  textRecordsSeen_ = size < 0 ? 0 : size / static_cast<std::int64_t>(hudson::kTextRecordSize);
  return textRecordsSeen_;
}

void HudsonArea::FailRead(std::int16_t code, std::uint16_t number) {
  readError_ = code;
  error_ = code;
  header_.Clear();
  header_.PutWord(HeaderRecord::kMsgNum, number);
  asRead_ = header_;
  haveRead_ = false;
  pointsParsed_ = true;
}

void HudsonArea::ReadMessage() {
  readError_ = 0;
  haveRead_ = false;
  readPos_ = -1;
  text_.clear();
  textLoaded_ = false;
  textPos_ = 0;
  atEnd_ = false;
  lineWrapped_ = false;
  origPoint_ = destPoint_ = 0;
  pointsParsed_ = false;
  if (!opened_) return FailRead(kIoFileNotOpen, 0);
  IndexEntry entry;
  if (idxPos_ < 0 || !window_.EntryAt(idxPos_, entry)) return FailRead(kIndexReadFailed, 0);
  HeaderRecord header;
  if (peekedPos_ == idxPos_) {
    header = peeked_;
  } else if (int rc = base_.ReadOne(BaseFile::Header, idxPos_, header.data()); rc != 0) {
    return FailRead(static_cast<std::int16_t>(rc), entry.number);
  }
  peekedPos_ = -1;
  // The header at this place must be the message the index names. When they
  // disagree only this message is passed over: a damaged entry must not move
  // the cursor past the board's later messages.
  bool sameNumber = entry.number == hudson::kDeletedNumber || header.MsgNum() == entry.number;
  if (!sameNumber || header.Board() != entry.board) {
    if (idxPos_ == window_.Position()) window_.PassOverCurrent();
    const bool headerIsBoards = header.Board() == board_ && header.MsgNum() <= HighestMsgNum();
    return FailRead(kRecordMismatch, headerIsBoards ? header.MsgNum() : 0);
  }
  // Deleted in its header but not in the index: a delete that stopped half way.
  if (header.IsDeleted() && entry.number != hudson::kDeletedNumber) needsRecount_ = true;
  std::int64_t textEnd = std::int64_t{header.Word(HeaderRecord::kStartBlock)} + header.Word(HeaderRecord::kNumBlocks);
  if (textEnd > textRecordsSeen_ && textEnd > TextRecordsInFile()) return FailRead(kTextShort, entry.number);
  header_ = header;
  asRead_ = header;
  haveRead_ = true;
  readPos_ = idxPos_;
  // A save whose text a power failure lost is not read as an empty message
  // or another's: the next change takes it out.
  if (hudson::HasSaveMark(header) && !LoadText()) FailRead(readError_, entry.number);
}

bool HudsonArea::LoadText() {
  if (textLoaded_) return true;
  textLoaded_ = true;
  text_.clear();
  if (!haveRead_) return false;
  std::uint32_t blocks = header_.Word(HeaderRecord::kNumBlocks);
  // The buffer only grows: most texts fit what an earlier one needed.
  const std::size_t bytes = static_cast<std::size_t>(blocks) * hudson::kTextRecordSize;
  if (textRecords_.size() < bytes) textRecords_.resize(bytes);
  std::uint32_t got = 0;
  int rc = base_.Read(BaseFile::Text, header_.Word(HeaderRecord::kStartBlock), textRecords_.data(), blocks, got);
  if (rc != 0 || got < blocks) {
    readError_ = error_ = rc != 0 ? kTextUnreachable : kTextShort;
  } else if (hudson::HasSaveMark(header_) &&
             !hudson::TextMatchesSaveMark(header_, std::string_view(reinterpret_cast<const char*>(textRecords_.data()), bytes))) {
    // A save whose text a power failure lost: the next change takes it out.
    readError_ = error_ = kTextShort;
  }
  // Every record: a long message keeps its end.
  hudson::TextOfRecords(textRecords_.data(), got, text_);
  return readError_ == 0;
}

void HudsonArea::RewindText() {
  lineWrapped_ = false;
  textPos_ = 0;
  atEnd_ = false;
  LoadText();
}

bool HudsonArea::TextIsAscii() {
  RewindText();
  return IsAscii(text_);
}

char HudsonArea::ReadChar() {
  if (textPos_ < text_.size()) return text_[textPos_++];
  atEnd_ = true;
  return 0;
}

Text HudsonArea::ReadLine(std::uint16_t maxLen) {
  // The usual line, shorter than the limit and ended by its carriage return,
  // is taken whole; anything else goes through the common reader.
  const std::size_t limit = std::min<std::size_t>(maxLen, Text::kMax);
  if (!lineWrapped_ && textPos_ < text_.size()) {
    std::string_view rest = std::string_view(text_).substr(textPos_, limit);
    std::size_t end = rest.find(kCarriageReturn);
    if (end != std::string_view::npos) {
      std::string_view line = rest.substr(0, end);
      if (std::memchr(line.data(), kLineFeed, line.size()) == nullptr &&
          std::memchr(line.data(), kSoftReturn, line.size()) == nullptr) {
        textPos_ += end + 1;
        atEnd_ = false;
        return Text(line);
      }
    }
  }
  LineSource source{*this};
  Text line = ReadLineFrom(source, lineWrapped_, maxLen, false);
  // Only a call that finds nothing left ends the text: a last line without
  // its carriage return is still a line.
  atEnd_ = source.ranOut && line.empty();
  return line;
}

void HudsonArea::SetTextPos(std::int32_t pos) {
  textPos_ = pos < 0 ? 0 : std::min(static_cast<std::size_t>(pos), text_.size());
}

// Points travel in the FMPT and TOPT control lines; the header has none.
void HudsonArea::ParsePoints() {
  if (pointsParsed_) return;
  pointsParsed_ = true;
  if (!LoadText() && text_.empty()) return;
  ForEachControlLine(text_, [this](std::string_view line) {
    PointOfLine(line, "FMPT", origPoint_);
    PointOfLine(line, "TOPT", destPoint_);
  });
}

Text HudsonArea::GetFrom() { return header_.String(HeaderRecord::kWhoFrom, HeaderRecord::kNameField); }
Text HudsonArea::GetTo() { return header_.WhoTo(); }
Text HudsonArea::GetSubject() { return header_.String(HeaderRecord::kSubject, HeaderRecord::kSubjectField); }
std::uint16_t HudsonArea::GetCost() { return header_.Word(HeaderRecord::kCost); }
Text HudsonArea::GetDate() { return header_.String(HeaderRecord::kPostDate, HeaderRecord::kPostDateField); }
Text HudsonArea::GetTime() { return header_.String(HeaderRecord::kPostTime, HeaderRecord::kPostTimeField); }
std::int32_t HudsonArea::GetReplyTo() { return header_.Word(HeaderRecord::kPrevReply); }
std::int32_t HudsonArea::GetNextReply() { return header_.Word(HeaderRecord::kNextReply); }

FtnAddress HudsonArea::GetOrig() {
  ParsePoints();
  return FtnAddress{header_.Byte(HeaderRecord::kOrigZone), header_.Word(HeaderRecord::kOrigNet),
                    header_.Word(HeaderRecord::kOrigNode), origPoint_};
}

FtnAddress HudsonArea::GetDest() {
  ParsePoints();
  return FtnAddress{header_.Byte(HeaderRecord::kDestZone), header_.Word(HeaderRecord::kDestNet),
                    header_.Word(HeaderRecord::kDestNode), destPoint_};
}

// ---------------------------------------------------------------- personal search

void HudsonArea::PersonalFirst(const Text& name, const Text& alias) {
  toCount_ = 0;
  toBase_ = 0;
  toIndex_ = 1;
  toFound_ = false;
  toNames_ = PersonalNames::Of(TrimChar(name, ' '), TrimChar(alias, ' '), kNameChars);
  PersonalNext();
}

void HudsonArea::PersonalNext() {
  ++toIndex_;
  toFound_ = false;
  for (;;) {
    if (toIndex_ > toCount_) {
      toBase_ += toCount_;
      toIndex_ = 1;
      std::uint32_t got = 0;
      if (!opened_ || base_.Read(BaseFile::ToIndex, toBase_, toRecords_.data(), kToIndexBlock, got) != 0) {
        if (opened_) error_ = kIndexReadFailed;
        got = 0;
      }
      toCount_ = got;
    }
    if (toCount_ == 0) return;
    // A message of another board is not this area's.
    if (toNames_.Match(hudson::ToIndexName(toRecords_.data() + (toIndex_ - 1) * hudson::kToIndexSize))) {
      idxPos_ = static_cast<std::int32_t>(toBase_ + toIndex_ - 1);
      ReadMessage();
      if (readError_ == 0 && header_.Board() == board_ && !Has(Flag::Deleted) && !Has(Flag::Received)) {
        toFound_ = true;
        return;
      }
    }
    ++toIndex_;
  }
}

// ---------------------------------------------------------------- maintenance

int HudsonArea::ReadFreshRecords(FreshRecords& fresh) {
  if (int rc = base_.ReadOne(BaseFile::Header, readPos_, fresh.header.data()); rc != 0) return rc;
  if (int rc = base_.ReadOne(BaseFile::Index, readPos_, fresh.index); rc != 0) return rc;
  IndexEntry entry = IndexEntry::Decode(fresh.index);
  // Another program may have packed the base since: never change a different message.
  const HeaderRecord& header = fresh.header;
  bool sameMessage = header.MsgNum() == asRead_.MsgNum() && header.Board() == asRead_.Board() &&
                     entry.board == header.Board() &&
                     (entry.number == header.MsgNum() || entry.number == hudson::kDeletedNumber);
  return sameMessage ? 0 : kRecordMismatch;
}

// Only the records whose contents change are written. The header goes
// first: once it says deleted, the message is deleted for every reader that
// checks it; the two index files follow. A change of the counters is opened
// by writing TotalMsgs alone, which leaves it unequal to the sum of the board
// counters until the board counter is written last: a run stopped anywhere
// between leaves that mark, and the next change recounts and finishes.
int HudsonArea::RewriteStored(const FreshRecords& fresh, const HeaderRecord& changed, const InfoRecord* counters) {
  assert(readPos_ >= 0 && changed.MsgNum() == fresh.header.MsgNum() && changed.Board() == fresh.header.Board());
  std::uint8_t index[hudson::kIndexSize];
  IndexEntryFor(changed).Encode(index);
  const Text name = ToIndexNameFor(changed);
  const bool headerChanged = !(changed == fresh.header);
  const bool indexChanged = std::memcmp(index, fresh.index, sizeof index) != 0;
  // What another program keeps there for an unchanged recipient stays; a
  // message the index now marks deleted (or no longer does) is marked there too.
  const bool nameChanged = indexChanged || name != ToIndexNameFor(fresh.header);
  int rc = 0;
  bool headerWritten = false, infoWritten = false, indexWritten = false;
  if (counters != nullptr) {
    InfoRecord opening = info_;
    opening.SetTotalMsgs(counters->TotalMsgs());
    if (!(opening == info_)) {
      rc = base_.WriteInfo(opening);
      infoWritten = rc == 0;
    }
  }
  if (rc == 0 && headerChanged) {
    rc = base_.Write(BaseFile::Header, readPos_, changed.data(), 1);
    headerWritten = rc == 0;
  }
  if (rc == 0 && indexChanged) {
    rc = base_.Write(BaseFile::Index, readPos_, index, 1);
    indexWritten = rc == 0;
  }
  if (rc == 0 && nameChanged) {
    const auto toIndex = hudson::ToIndexRecord(name.view());
    rc = base_.Write(BaseFile::ToIndex, readPos_, toIndex.data(), 1);
  }
  if (rc == 0 && counters != nullptr) {
    rc = base_.WriteInfo(*counters);
    infoWritten = infoWritten || rc == 0;
  }
  if (rc != 0) {
    // Put the message back as it was: counters and records must agree. When
    // that fails too, the next change recounts and finishes it.
    bool undone = true;
    if (indexWritten && base_.Write(BaseFile::Index, readPos_, fresh.index, 1) != 0) undone = false;
    if (headerWritten && base_.Write(BaseFile::Header, readPos_, fresh.header.data(), 1) != 0) undone = false;
    if (infoWritten && base_.WriteInfo(info_) != 0) undone = false;
    if (!undone) needsRecount_ = true;
  }
  return rc;
}

std::int16_t HudsonArea::DeleteMessage() {
  peekedPos_ = -1;
  if (!opened_ || !haveRead_) return kNoMessage;
  const bool wasLocked = locked_;
  if (!wasLocked) {
    if (int rc = TakeLockForChange(false); rc != 0)
      return rc == kInfoUnreadable ? kLockFailed : static_cast<std::int16_t>(rc);
  }
  FreshRecords fresh;
  int rc = ReadFreshRecords(fresh);
  HeaderRecord deleted = fresh.header;
  if (rc == 0) {
    bool wasDeleted = deleted.IsDeleted() || IndexEntry::Decode(fresh.index).number == hudson::kDeletedNumber;
    deleted.SetBit(HeaderRecord::kMsgAttr, hudson::kAttrDeleted, true);
    InfoRecord updated = info_;
    updated.CountRemoved(deleted.Board());
    rc = RewriteStored(fresh, deleted, wasDeleted ? nullptr : &updated);
    if (rc == 0 && !wasDeleted) info_ = updated;
    // Deleted in the header alone: whether the counters already know is not
    // to be told from here.
    const bool halfDone = fresh.header.IsDeleted() && IndexEntry::Decode(fresh.index).number != hudson::kDeletedNumber;
    if (rc == 0 && halfDone) {
      InfoRecord counted = info_;
      rc = hudson::Recount(base_, base_.MessageRecords(), counted);
      if (rc == 0 && !(counted == info_)) rc = base_.WriteInfo(counted);
      if (rc == 0) info_ = counted;
      else needsRecount_ = true;
    }
  }
  // In place: the sizes stay as checked.
  if (rc == 0) checkedInfo_ = info_;
  if (!wasLocked) ReleaseLock();
  if (rc != 0) return static_cast<std::int16_t>(rc);

  header_.SetBit(HeaderRecord::kMsgAttr, hudson::kAttrDeleted, true);
  asRead_.SetBit(HeaderRecord::kMsgAttr, hudson::kAttrDeleted, true);
  window_.MarkDeleted(readPos_, deleted.Board());
  return 0;
}

std::int16_t HudsonArea::UpdateMessage() {
  peekedPos_ = -1;
  if (!opened_ || !haveRead_) return kNoMessage;
  if (header_ == asRead_) return 0;
  const bool wasLocked = locked_;
  if (!wasLocked) {
    if (int rc = TakeLockForChange(false); rc != 0)
      return rc == kInfoUnreadable ? kLockFailed : static_cast<std::int16_t>(rc);
  }
  FreshRecords fresh;
  int rc = ReadFreshRecords(fresh);
  HeaderRecord merged = HeaderRecord::Merge(fresh.header, asRead_, header_);
  if (rc == 0) rc = RewriteStored(fresh, merged, nullptr);
  if (!wasLocked) ReleaseLock();
  if (rc != 0) return static_cast<std::int16_t>(rc);
  header_ = merged;
  asRead_ = merged;
  return 0;
}

std::int32_t HudsonArea::MessageCount() {
  InfoRecord info;
  if (opened_) return base_.ReadInfo(info) == 0 ? info.TotalMsgs() : 0;
  return ReadFileHead(base_.NameOf(BaseFile::Info), info.data(), hudson::kInfoSize) == 0 ? info.TotalMsgs() : 0;
}

std::string HudsonArea::LastReadName() const { return base_.CompanionName("LASTREAD.BBS"); }

bool HudsonArea::LastReadOffset(std::int32_t user, std::int32_t& offset) const {
  if (!hudson::IsBoardNumber(board_) || user < 0 || user > kMaxLastReadUser) return false;
  offset = kLastReadRecord * user;
  return true;
}

std::int32_t HudsonArea::GetLastRead(std::int32_t user) {
  std::int32_t offset = 0;
  if (!LastReadOffset(user, offset)) return 0;
  std::string name = LastReadName();
  if (FileSizeOf(name) < offset + kLastReadRecord) return 0;
  std::uint8_t bytes[2] = {0, 0};
  if (ReadFileAt(name, bytes, 2, offset + 2 * (board_ - 1)) != 0) return 0;
  return ByteView(bytes, 2).U16(0);
}

void HudsonArea::SetLastRead(std::int32_t user, std::int32_t value) {
  std::int32_t offset = 0;
  if (!LastReadOffset(user, offset)) return;
  std::string name = LastReadName();
  if (FileSizeOf(name) < offset + kLastReadRecord) {
    if (int rc = ExtendFile(name, offset + kLastReadRecord); rc != 0) {
      error_ = static_cast<std::int16_t>(rc);
      return;
    }
  }
  // Only this board's value: the other boards' pointers are other programs' to change.
  std::uint8_t bytes[2];
  ByteRecord(bytes, 2).PutU16(0, static_cast<std::uint16_t>(value));
  if (int rc = WriteFileAt(name, bytes, 2, offset + 2 * (board_ - 1)); rc != 0) error_ = static_cast<std::int16_t>(rc);
}

}  // namespace ossmek

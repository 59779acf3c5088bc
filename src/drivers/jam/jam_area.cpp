#include "drivers/jam/jam_area.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "area/date_time.h"
#include "area/deferred_commits.h"
#include "drivers/file_helpers.h"
#include "drivers/jam/jam_bytes.h"
#include "drivers/jam/jam_counts.h"
#include "drivers/jam/jam_repair.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/path.h"

namespace ossmek {

using namespace jam;

JamArea::JamArea(RunBases& bases) : bases_(bases), image_(kHeaderSize, '\0') {}

JamArea::~JamArea() = default;

// ---------------------------------------------------------------- life cycle

void JamArea::SetPath(const Text& path) {
  path_ = path;  // whole: a cut path could name another base
  stem_.clear();
  upperExtensions_ = false;
  if (!textFile_.file.IsOpen()) (void)headerFile_.file.Close();  // a header opened for another path, only read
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
  if (lockTaken_) (void)UnlockRange(headerFile_, 0, 1);  // closing the file releases it too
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
      (void)EraseFile(created);  // no half-written block may stay behind; the failure is the write's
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
  assert(!lockValid_ || lockTaken_);  // the block is only ever read under the lock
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

// Checked on the first change this process makes to the base, and again only
// after another program changed it (jam_counts.h): what an unfinished save
// left is mended (jam_repair.h) and the live messages counted. `indexBytes`
// is the index length when the change looked it up already (-1: a delete,
// which does not need it; another program's append without a counter shows
// at the next save).
int JamArea::SettleActiveCount(std::int64_t indexBytes) {
  assert(lockValid_);  // counted only under the lock, with the block just read
  const KnownCounts now{Info().U32(kInfoModCounter), Info().U32(kInfoActiveMsgs), indexBytes};
  if (CountsStillKnown(bases_.knownCounts, Stem(), now)) return 0;
  if (indexBytes < 0) indexBytes = indexFile_.file.Size();
  if (indexBytes < 0) return kDosInvalidHandle;
  MendedBase mended;
  int rc = MendUnfinishedSaves(indexFile_.file, headerFile_.file, textFile_.file, headerWindow_, indexBytes,
                               now.active, mended);
  if (mended.mended > 0) {
    DropWindows();  // the windows may hold what was mended
    DeferCommitOfBase();
  }
  if (rc != 0) return rc;
  if (mended.live != now.active) {
    InfoRecord().PutU32(kInfoActiveMsgs, mended.live);
    infoDirty_ = true;
  }
  KeepCounts(indexBytes, mended.textEnd);
  return 0;
}

void JamArea::KeepCounts(std::int64_t indexBytes, std::uint64_t textEnd) {
  RememberCounts(bases_.knownCounts, Stem(),
                 KnownCounts{Info().U32(kInfoModCounter), Info().U32(kInfoActiveMsgs), indexBytes, textEnd});
}

void JamArea::DropCounts() { ForgetCounts(bases_.knownCounts, Stem()); }

// ---------------------------------------------------------------- commit

namespace {

// Under the lock, once all the base's files are synced: a header that still
// holds the mark where it was saved loses it. The batch's headers lie
// together at the end of the file: read once, written back once. The clear
// is not synced: a mark that stays only has the next change check a whole
// message again.
int ClearUncommitted(const std::string& headerName, std::vector<std::int64_t> headers) {
  FileHandle file;
  file.name = headerName;
  if (file.file.Open(headerName, OpenMode::ReadWrite) != 0) return 0;  // gone or read-only: the marks stay
  int rc = LockRange(file, 0, 1);
  if (rc == 0) {
    std::sort(headers.begin(), headers.end());
    const auto from = static_cast<std::uint32_t>(headers.front());
    std::string span;
    rc = ReadAt(file.file, from, static_cast<std::size_t>(headers.back()) - from + kHeaderSize, span);
    std::size_t first = span.size(), last = 0;
    for (std::int64_t at : headers) {
      const std::size_t in = static_cast<std::size_t>(at) - from;
      if (rc != 0 || in + kHeaderSize > span.size()) break;
      const ByteView header(reinterpret_cast<const std::uint8_t*>(span.data()) + in, kHeaderSize);
      if (!HasSignature(header) || header.U16(kHdrReserved) != kUncommitted) continue;  // the base was rewritten
      RecordOf(span).PutU16(in + kHdrReserved, 0);
      first = std::min(first, in + kHdrReserved);
      last = std::max(last, in + kHdrReserved + 2);
    }
    if (rc == 0 && first < last)
      rc = WriteAt(file.file, std::uint64_t{from} + first, std::string_view(span).substr(first, last - first));
    (void)UnlockRange(file, 0, 1);
  }
  int closed = file.file.Close();
  return rc != 0 ? rc : closed;
}

}  // namespace

// One commit for every change to the base since the last: the text and
// header files before the index, as a save writes them; then the marks of
// the headers saved since are cleared.
void JamArea::DeferCommitOfBase(std::int64_t savedHeaderAt) {
  const std::string key = CommitKey();
  if (savedHeaderAt >= 0) bases_.commits.NoteSavedSinceCommit(key, savedHeaderAt);
  if (bases_.commits.CommitIsDeferred(key)) return;  // the names are the same as when it was put off
  bases_.commits.DeferCommit(key, CommitOfChanges());
}

std::string JamArea::CommitKey() { return "JAM base " + Stem(); }

std::function<int()> JamArea::CommitOfChanges() {
  return [bases = &bases_, key = CommitKey(),
          names = std::vector<std::string>{FileName("jdt"), FileName("jhr"), FileName("jdx")}] {
    if (int rc = SyncFilesByName(names); rc != 0) return rc;
    std::vector<std::int64_t> headers = bases->commits.TakeSavedSinceCommit(key);
    return headers.empty() ? 0 : ClearUncommitted(names[1], std::move(headers));
  };
}

// ---------------------------------------------------------------- header access

ByteView JamArea::Header() const { return ViewOf(image_); }
ByteRecord JamArea::HeaderRecord() { return RecordOf(image_); }

void JamArea::SetCost(std::uint16_t cost) { HeaderRecord().PutU32(kHdrCost, cost); }
void JamArea::SetReplyTo(std::int32_t num) { HeaderRecord().PutU32(kHdrReplyTo, static_cast<std::uint32_t>(num)); }
void JamArea::SetNextReply(std::int32_t num) { HeaderRecord().PutU32(kHdrFirstReply, static_cast<std::uint32_t>(num)); }

// ---------------------------------------------------------------- durability

// The first subfield that reads as a MSGID line, when its value reads back
// whole and unchanged as that line's; otherwise the text decides.
std::optional<Text> JamArea::HeldMsgId() {
  if (!found_ || loaded_ != current_ || readError_ != 0) return std::nullopt;
  constexpr std::string_view kFtsMsgId = "MSGID: ";
  constexpr std::size_t kLineRoom = Text::kMax - 8;  // the line's room after "^AMSGID: "
  std::optional<std::string_view> value;
  VisitSubfields(Header(), [&](const jam::Subfield& field) {
    if (value) return;
    if (field.id == jam::kMsgId)
      value = field.data;
    else if (field.id == jam::kFtsKludge && field.data.starts_with(kFtsMsgId))
      value = field.data.substr(kFtsMsgId.size());
  });
  if (!value || value->empty() || value->size() > kLineRoom) return std::nullopt;
  for (unsigned char c : *value)
    if (c < 0x20 || c == 0x8D) return std::nullopt;
  return Text(*value);
}

std::string JamArea::StoredIdentity() {
  if (!found_ || loaded_ != current_) return std::string();
  return std::to_string(loadedOffset_) + " " + std::to_string(Header().U32(jam::kHdrMsgNum));
}

}  // namespace ossmek

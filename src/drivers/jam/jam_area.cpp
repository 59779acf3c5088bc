#include "drivers/jam/jam_area.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "area/date_time.h"
#include "drivers/jam/jam_bytes.h"
#include "drivers/jam/jam_counts.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/path.h"

namespace ossmek {

using namespace jam;

JamArea::JamArea() : image_(kHeaderSize, '\0') {}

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

// Counted on the first change this process makes to the base, and again only
// after another program changed it (jam_counts.h). `indexBytes` is the index
// length when the change looked it up already (-1: a delete, which does not
// need it; another program's append without a counter shows at the next save).
int JamArea::SettleActiveCount(std::int64_t indexBytes) {
  assert(lockValid_);  // counted only under the lock, with the block just read
  const KnownCounts now{Info().U32(kInfoModCounter), Info().U32(kInfoActiveMsgs), indexBytes};
  if (CountsStillKnown(Stem(), now)) return 0;
  if (indexBytes < 0) indexBytes = indexFile_.file.Size();
  if (indexBytes < 0) return kDosInvalidHandle;
  std::uint32_t live = 0;
  int rc = CountLive(indexFile_.file, headerFile_.file, headerWindow_, indexBytes, false, live);
  // Records that lead to deleted or no headers are looked at only when the quick count disagrees.
  if (rc == 0 && live != now.active)
    rc = CountLive(indexFile_.file, headerFile_.file, headerWindow_, indexBytes, true, live);
  if (rc != 0) return rc;
  if (live != now.active) {
    InfoRecord().PutU32(kInfoActiveMsgs, live);
    infoDirty_ = true;
  }
  KeepCounts(indexBytes);
  return 0;
}

void JamArea::KeepCounts(std::int64_t indexBytes) {
  RememberCounts(Stem(), KnownCounts{Info().U32(kInfoModCounter), Info().U32(kInfoActiveMsgs), indexBytes});
}

void JamArea::DropCounts() { ForgetCounts(Stem()); }

// ---------------------------------------------------------------- header access

ByteView JamArea::Header() const { return ViewOf(image_); }
ByteRecord JamArea::HeaderRecord() { return RecordOf(image_); }

void JamArea::SetCost(std::uint16_t cost) { HeaderRecord().PutU32(kHdrCost, cost); }
void JamArea::SetReplyTo(std::int32_t num) { HeaderRecord().PutU32(kHdrReplyTo, static_cast<std::uint32_t>(num)); }
void JamArea::SetNextReply(std::int32_t num) { HeaderRecord().PutU32(kHdrFirstReply, static_cast<std::uint32_t>(num)); }

// ---------------------------------------------------------------- durability

std::function<int()> JamArea::CommitOfChanges() {
  return [names = std::vector<std::string>{textFile_.name, headerFile_.name, indexFile_.name}] {
    return SyncFilesByName(names);
  };
}

std::string JamArea::StoredIdentity() {
  if (!found_ || loaded_ != current_) return std::string();
  return std::to_string(loadedOffset_) + " " + std::to_string(Header().U32(jam::kHdrMsgNum));
}

}  // namespace ossmek

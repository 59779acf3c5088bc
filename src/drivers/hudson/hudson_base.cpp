/*
 * Finds, creates, opens and closes the five files of a base, and moves whole records between them
 * and memory by record number. File names come from one cached directory listing, so a file is
 * found however its letters are cased, and a file that is absent gets the spelling of those
 * present. The listing is dropped when the directory changes, on close and around creation.
 * Reading, writing, locking and syncing go through the handles that Open fills, so Open comes
 * first. Failures come back as codes, with 0 for success.
 */
#include "drivers/hudson/hudson_base.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/path.h"

namespace ossmek::hudson {

namespace {

// The table below is indexed by BaseFile, so its first kBaseFiles rows must keep that enum's
// order; the companions follow. The upper spelling must hold no lower-case letter, since Listed
// compares it with names it has raised to upper case.
struct FileName {
  std::string_view upper;
  std::string_view mixed;
};

// The names of the base and of the files beside it, and how the BBS
// programs of the time spelt them in mixed case.
constexpr FileName kNames[] = {
    {"MSGINFO.BBS", "MsgInfo.Bbs"},   {"MSGHDR.BBS", "MsgHdr.Bbs"},     {"MSGTXT.BBS", "MsgTxt.Bbs"},
    {"MSGIDX.BBS", "MsgIdx.Bbs"},     {"MSGTOIDX.BBS", "MsgToIdx.Bbs"}, {"LASTREAD.BBS", "LastRead.Bbs"},
    {"ECHOMAIL.BBS", "EchoMail.Bbs"}, {"NETMAIL.BBS", "NetMail.Bbs"},
};

constexpr std::uint16_t kRecordSizes[kBaseFiles] = {kInfoSize, kHeaderSize, kTextRecordSize, kIndexSize,
                                                    kToIndexSize};
// The record fills bytes 0 to 405, so the byte locked is 406: the record stays readable to others
// even on a system that enforces locks.
constexpr std::uint32_t kLockOffset = kInfoSize;

std::string_view UpperName(BaseFile file) { return kNames[static_cast<int>(file)].upper; }

// MsgHdr.Bbs is Mixed and MSGHDR.BBS Upper; a name without any letters counts as Lower.
NameCase CaseOf(const std::string& name) {
  bool upper = false, lower = false;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') upper = true;
    if (c >= 'a' && c <= 'z') lower = true;
  }
  if (upper && lower) return NameCase::Mixed;
  return upper ? NameCase::Upper : NameCase::Lower;
}

// Mixed case can't be derived from the upper-case name, so it is looked up; a name outside the
// table falls through to lower case.
std::string Spelt(std::string_view upperName, NameCase style) {
  switch (style) {
    case NameCase::Upper: return std::string(upperName);
    case NameCase::Mixed:
      for (const FileName& name : kNames)
        if (name.upper == upperName) return std::string(name.mixed);
      [[fallthrough]];
    default: {
      std::string lower(upperName);
      for (char& c : lower) c = LowerChar(c);
      return lower;
    }
  }
}

// MSGINFO.BBS with its record from the first byte: written beside it and
// linked into place, so no other program ever sees it empty.
int CreateInfoFile(const std::string& directory, const std::string& name) {
  const InfoRecord info = InfoRecord::NewBase();
  std::string tempName = MakeTempName(directory);
  if (!tempName.empty()) {
    File temp;
    int rc = temp.CreateExclusive(tempName);
    if (rc == 0) {
      std::string tempPath = temp.Path();
      rc = temp.Write(info.data(), kInfoSize);
      int closeRc = temp.Close();
      if (rc == 0) rc = closeRc;
      int linkRc = rc == 0 ? LinkFile(tempPath, name) : 0;
      // The temporary name goes whatever happened; after a successful link the record lives on
      // under its real name.
      static_cast<void>(UnlinkFile(tempPath));
      // When another program made the file first, its record stands and this counts as success.
      // Any other link failure goes on to creation in place, while a failed write or close ends
      // here.
      if (rc == 0 && (linkRc == 0 || linkRc == kDosFileExists)) return 0;
      if (rc != 0) return rc;
    }
  }
  // A file system without links: create it in place.
  File file;
  int rc = file.CreateExclusive(name);
  if (rc == kDosFileExists) return 0;
  if (rc != 0) return rc;
  rc = file.Write(info.data(), kInfoSize);
  std::string created = file.Path();
  int closeRc = file.Close();
  if (rc == 0) rc = closeRc;
  // A partly written record would have the wrong size and make ShapeOf call the base foreign, so
  // the file is removed.
  if (rc != 0) static_cast<void>(UnlinkFile(created));
  return rc;
}

}  // namespace

std::uint16_t RecordSizeOf(BaseFile file) { return kRecordSizes[static_cast<int>(file)]; }

// The names are appended to the directory as it stands, so it must already end in its separator.
void HudsonBase::SetDirectory(std::string directory) {
  static_cast<void>(Close());
  directory_ = std::move(directory);
  ForgetListing();
}

// The pointer returned points into the cached listing and is good only until that is forgotten.
const DirEntry* HudsonBase::Listed(std::string_view upperName) const {
  if (!listed_) {
    listing_ = FindFiles(directory_ + "*.BBS", false);
    listed_ = true;
  }
  // A name in exactly the case asked for wins, as in every other lookup.
  const DirEntry* found = nullptr;
  for (const DirEntry& entry : listing_) {
    if (entry.name == upperName) return &entry;
    if (found == nullptr && entry.name.size() == upperName.size() &&
        std::equal(entry.name.begin(), entry.name.end(), upperName.begin(),
                   [](char a, char b) { return UpperChar(a) == b; }))
      found = &entry;
  }
  return found;
}

NameCase HudsonBase::Case() const {
  // An open base keeps the spelling its files had when it was opened.
  if (open_) return openCase_;
  // The first base file present sets the style for the absent ones: with MsgHdr.Bbs there, a new
  // export list becomes EchoMail.Bbs.
  for (int i = 0; i < kBaseFiles; ++i)
    if (const DirEntry* entry = Listed(kNames[i].upper)) return CaseOf(entry->name);
  return NameCase::Lower;
}

std::string HudsonBase::CompanionName(std::string_view upperName) const {
  if (const DirEntry* entry = Listed(upperName)) return directory_ + entry->name;
  return directory_ + Spelt(upperName, Case());
}

std::string HudsonBase::NameOf(BaseFile file) const { return CompanionName(UpperName(file)); }

int HudsonBase::PresentFiles() const {
  int present = 0;
  for (int i = 0; i < kBaseFiles; ++i)
    if (Listed(kNames[i].upper) != nullptr) ++present;
  return present;
}

// Header and index files of 10 and 9 whole records give 9 records, with leftovers set because the
// header file is longer than 9 records. Text size never changes the count; it only shows whether
// the last text record is cut short.
BaseShape ShapeOf(const SizeMark& mark) {
  BaseShape shape;
  const auto& sizes = mark.sizes;
  auto records = [&](BaseFile file) { return sizes[static_cast<int>(file)] / RecordSizeOf(file); };
  shape.foreign = sizes[static_cast<int>(BaseFile::Info)] != static_cast<std::int64_t>(kInfoSize);
  // A recipient entry is made again from its header; a header without its
  // index entry was never a message.
  shape.records = std::max<std::int64_t>(std::min(records(BaseFile::Header), records(BaseFile::Index)), 0);
  for (BaseFile file : {BaseFile::Header, BaseFile::Index, BaseFile::ToIndex})
    if (sizes[static_cast<int>(file)] != shape.records * RecordSizeOf(file)) shape.leftovers = true;
  shape.textTorn = sizes[static_cast<int>(BaseFile::Text)] % static_cast<std::int64_t>(kTextRecordSize) != 0;
  return shape;
}

// Works from the listing's sizes, so the base needn't be open. Leftovers or a torn text still
// count as usable; only a wrong MSGINFO.BBS size makes the files disagree.
BaseState HudsonBase::Check() const {
  SizeMark mark;
  for (int i = 0; i < kBaseFiles; ++i) {
    const DirEntry* entry = Listed(kNames[i].upper);
    if (entry == nullptr) return BaseState::Missing;
    mark.sizes[i] = entry->size;
  }
  return ShapeOf(mark).foreign ? BaseState::Disagree : BaseState::Usable;
}

int HudsonBase::Create() {
  int present = PresentFiles();
  if (present == kBaseFiles) return 0;
  // The listing no longer holds whatever this creates or another program did.
  ForgetListing();
  if (present != 0) return kPartialBase;
  std::vector<std::string> created;
  // Only files this call made are listed for removal; one that another program created in the
  // meantime is left alone.
  auto undo = [&] {
    for (const std::string& path : created) static_cast<void>(UnlinkFile(path));
  };
  // MSGINFO.BBS is made last, so the base isn't complete until the other four exist.
  for (BaseFile file : {BaseFile::Header, BaseFile::Text, BaseFile::Index, BaseFile::ToIndex}) {
    File handle;
    int rc = handle.CreateExclusive(NameOf(file));
    if (rc == 0) created.push_back(handle.Path());
    if (rc == 0) rc = handle.Close();
    if (rc != 0 && rc != kDosFileExists) {
      undo();
      return rc;
    }
  }
  int rc = CreateInfoFile(directory_, NameOf(BaseFile::Info));
  if (rc != 0) undo();
  ForgetListing();
  return rc;
}

int HudsonBase::Open() {
  if (open_) return 0;
  for (int i = 0; i < kBaseFiles; ++i) {
    const BaseFile file = static_cast<BaseFile>(i);
    FileHandle& handle = files_[i];
    handle.name = NameOf(file);
    handle.recordSize = RecordSizeOf(file);
    int rc = RetriedWhileDenied([&] { return handle.file.Open(handle.name, OpenMode::ReadWrite); });
    if (rc != 0) {
      // A base is open with all five files or not at all.
      for (FileHandle& opened : files_) static_cast<void>(opened.file.Close());
      return rc;
    }
  }
  // Must run before open_ is set, because Case would then return the old openCase_ instead of
  // looking at the files.
  openCase_ = Case();
  open_ = true;
  return 0;
}

int HudsonBase::Close() {
  // A later open looks at the directory afresh.
  ForgetListing();
  int first = 0;
  for (FileHandle& handle : files_) {
    if (!handle.file.IsOpen()) continue;
    int rc = handle.file.Close();
    // The remaining files are still closed after a failure, and the first error is the one
    // reported.
    if (first == 0) first = rc;
  }
  open_ = false;
  return first;
}

int HudsonBase::Lock() { return LockRange(Handle(BaseFile::Info), kLockOffset, 1); }

int HudsonBase::Unlock() { return UnlockRange(Handle(BaseFile::Info), kLockOffset, 1); }

int HudsonBase::ReadInfo(InfoRecord& info) { return ReadOne(BaseFile::Info, 0, info.data()); }

int HudsonBase::WriteInfo(const InfoRecord& info) { return Write(BaseFile::Info, 0, info.data(), 1); }

// One positioned call per transfer: no seek first, and no file offset that
// another transfer of this object could have moved.
int HudsonBase::Read(BaseFile file, std::int64_t first, void* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  if (!open_) return kIoFileNotOpen;
  if (first < 0) return kIoReadPastEnd;
  const std::size_t recordSize = RecordSizeOf(file);
  std::size_t done = 0;
  int rc = Handle(file).file.ReadAt(buffer, recordSize * count, first * static_cast<std::int64_t>(recordSize), done);
  // Only whole records count: two and a half records read give 2. A short read needn't be an
  // error, so callers must look at got.
  got = static_cast<std::uint32_t>(done / recordSize);
  return rc;
}

// Here a missing or cut-off record is an error, so on 0 the buffer holds a full record.
int HudsonBase::ReadOne(BaseFile file, std::int64_t record, void* buffer) {
  std::uint32_t got = 0;
  int rc = Read(file, record, buffer, 1, got);
  if (rc == 0 && got != 1) rc = kIoReadPastEnd;
  return rc;
}

int HudsonBase::Write(BaseFile file, std::int64_t first, const void* buffer, std::uint32_t count) {
  if (!open_) return kIoFileNotOpen;
  if (first < 0) return kIoWriteFailure;
  const std::size_t recordSize = RecordSizeOf(file);
  return Handle(file).file.WriteAt(buffer, recordSize * count, first * static_cast<std::int64_t>(recordSize));
}

std::int64_t HudsonBase::SizeOf(BaseFile file) { return open_ ? Handle(file).file.Size() : -1; }

// Unlike ShapeOf, this counts recipient entries too: 10 headers, 10 index entries and 9 recipient
// entries give 9 here but 10 there. An unknown size gives 0.
std::int64_t HudsonBase::MessageRecords() {
  std::int64_t records = -1;
  for (BaseFile file : {BaseFile::Header, BaseFile::Index, BaseFile::ToIndex}) {
    const std::int64_t size = SizeOf(file);
    if (size < 0) return 0;
    const std::int64_t whole = size / RecordSizeOf(file);
    records = records < 0 ? whole : std::min(records, whole);
  }
  return records;
}

SizeMark HudsonBase::Mark() {
  SizeMark mark;
  for (int i = 0; i < kBaseFiles; ++i) mark.sizes[i] = SizeOf(static_cast<BaseFile>(i));
  return mark;
}

// Takes back what was appended since the mark. It only shortens files, skips those whose marked
// size is unknown (-1), and doesn't undo records rewritten in place.
int HudsonBase::CutBack(const SizeMark& mark) {
  int first = 0;
  for (int i = 0; i < kBaseFiles; ++i) {
    File& file = files_[i].file;
    if (mark.sizes[i] < 0 || !file.IsOpen() || file.Size() <= mark.sizes[i]) continue;
    int rc = file.Truncate(mark.sizes[i]);
    if (first == 0) first = rc;
  }
  return first;
}

// A file that isn't open has nothing to sync through this object and reports success.
int HudsonBase::Commit(BaseFile file) {
  File& handle = Handle(file).file;
  return handle.IsOpen() ? handle.Sync() : 0;
}

}  // namespace ossmek::hudson

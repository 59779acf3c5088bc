/*
 * Opens, locks, reads, writes and syncs the drivers' files and answers with DOS codes. A
 * FileHandle is bound to a name first, then opened or created, which also sets the record size
 * that later seeks and transfers multiply by. ReadFileAt, WriteFileAt and ExtendFile run that
 * whole sequence in one call with a record size of 1. The lock retry count and delay are shared by
 * all handles.
 */
#include "drivers/file_helpers.h"

#include <vector>

#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/dos_error.h"
#include "platform/path.h"

namespace ossmek {
namespace {

// Must fit 16 bits, as ExtendFile passes it to WriteRecords as a count.
constexpr std::size_t kExtendBlock = 8000;

int lockAttempts = kRetryCount;
int lockDelayMs = kLockRetryDelayMs;

bool HasWildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// Opens the bound file read/write, creating it when missing (record size 1).
int OpenOrCreateBound(FileHandle& handle) {
  handle.recordSize = 1;
  return RetriedWhileDenied([&] { return handle.file.OpenOrCreate(handle.name); });
}

// Both arguments are evaluated before the call, so a Close() given as `next` runs even when
// `first` already holds an error.
int FirstError(int first, int next) { return first != kDosOk ? first : next; }

// The field is public and may be set to 0; taking that as 1 keeps ReadRecords from dividing by
// zero.
std::size_t RecordBytes(const FileHandle& handle) { return handle.recordSize == 0 ? 1 : handle.recordSize; }

}  // namespace

// The result of the close is dropped: a caller who needs it closes the file before binding anew.
// The record size stays until the next open or create.
void FileHandle::Bind(std::string_view newName) {
  (void)file.Close();
  name = std::string(newName);
}

int FileHandle::OpenExisting(std::uint16_t size, OpenMode mode) {
  recordSize = size == 0 ? 1 : size;
  return RetriedWhileDenied([&] { return file.Open(name, mode); });
}

int FileHandle::Create(std::uint16_t size) {
  recordSize = size == 0 ? 1 : size;
  return file.Create(name);
}

int FileHandle::SeekRecord(std::int64_t record) {
  return file.Seek(record * static_cast<std::int64_t>(RecordBytes(*this)));
}

// `buffer` needs room for count * recordSize bytes. A torn record at the end is not counted: 300
// bytes read at record size 128 give a `got` of 2.
int FileHandle::ReadRecords(void* buffer, std::uint16_t count, std::uint16_t& got) {
  got = 0;
  std::size_t bytes = count * RecordBytes(*this);
  std::size_t read = 0;
  int rc = file.Read(buffer, bytes, read);
  got = static_cast<std::uint16_t>(read / RecordBytes(*this));
  return rc;
}

int FileHandle::WriteRecords(const void* buffer, std::uint16_t count) {
  return file.Write(buffer, count * RecordBytes(*this));
}

// Waits between attempts but not after the last, so 150 attempts 100 ms apart give up after about
// 15 seconds. Any answer other than a lock violation ends the loop at once.
int LockRange(FileHandle& handle, std::uint32_t offset, std::uint32_t length) {
  int result = kDosLockViolation;
  for (int attempt = 0; attempt < lockAttempts && result == kDosLockViolation; ++attempt) {
    result = handle.file.LockRange(offset, length);
    if (result == kDosLockViolation && attempt + 1 < lockAttempts) SleepMilliseconds(lockDelayMs);
  }
  // An "invalid function" answer counts as success, so the caller goes on without a lock;
  // UnlockRange treats it alike, which keeps the pair consistent.
  return result == kDosInvalidFunction ? kDosOk : result;
}

int UnlockRange(FileHandle& handle, std::uint32_t offset, std::uint32_t length) {
  int result = handle.file.UnlockRange(offset, length);
  return result == kDosInvalidFunction ? kDosOk : result;
}

void SetLockRetryForTesting(int attempts, int delayMs) {
  // At least one attempt, or LockRange would report a violation without having tried.
  lockAttempts = attempts < 1 ? 1 : attempts;
  lockDelayMs = delayMs < 0 ? 0 : delayMs;
}

int CommitFile(FileHandle& handle) { return handle.file.IsOpen() ? handle.file.Sync() : kDosOk; }

int SyncFilesByName(const std::vector<std::string>& names) {
  int first = kDosOk;
  for (const std::string& name : names) {
    File file;
    if (name.empty() || file.Open(name, OpenMode::ReadOnly) != kDosOk) continue;
    // A sync through this new handle also covers what other handles wrote to the file, so those
    // may be closed by now.
    int rc = file.Sync();
    const int closeRc = file.Close();
    if (rc == kDosOk) rc = closeRc;
    if (first == kDosOk) first = rc;
  }
  return first;
}

std::int32_t FileSizeOf(std::string_view name) {
  std::int64_t size = -1;
  if (HasWildcards(name)) {
    std::vector<DirEntry> found = FindFiles(name, true);
    if (!found.empty()) size = found.front().size;
  } else {
    FileStatus status;
    if (StatusOfPath(name, status) == kDosOk) size = status.directory ? 0 : status.size;
  }
  // Clamped, as a plain cast of a larger size could turn negative and pass for a missing file.
  return size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(size);
}

// A directory does not count for a plain name, though FileSizeOf gives 0 for it rather than -1.
bool FileExists(std::string_view name) {
  if (HasWildcards(name)) return !FindFiles(name, false).empty();
  FileStatus status;
  return StatusOfPath(name, status) == kDosOk && status.regular;
}

int ReadFileAt(std::string_view name, void* buffer, std::uint16_t count, std::int32_t offset) {
  if (!FileExists(name)) return kFileMissing;
  FileHandle handle;
  handle.Bind(name);
  if (int rc = handle.OpenExisting(1, OpenMode::ReadOnly); rc != kDosOk) return rc;
  int rc = handle.file.Seek(offset);
  if (rc == kDosOk) {
    std::uint16_t got = 0;
    rc = handle.ReadRecords(buffer, count, got);
  }
  return FirstError(rc, handle.file.Close());
}

int ReadFileHead(std::string_view name, void* buffer, std::uint16_t count) {
  return ReadFileAt(name, buffer, count, 0);
}

// A count of 0 writes nothing but still creates a missing file.
int WriteFileAt(std::string_view name, const void* buffer, std::uint16_t count, std::int32_t offset) {
  FileHandle handle;
  handle.Bind(name);
  if (int rc = OpenOrCreateBound(handle); rc != kDosOk) return rc;
  int rc = handle.file.Seek(offset);
  if (rc == kDosOk && count != 0) rc = handle.WriteRecords(buffer, count);
  return FirstError(rc, handle.file.Close());
}

int WriteFileHead(std::string_view name, const void* buffer, std::uint16_t count) {
  return WriteFileAt(name, buffer, count, 0);
}

// Appends zeros up to `size` and never shortens the file. From 0 to 20000 bytes the loop writes
// two blocks of 8000 and the last write the remaining 4000; that rest is never more than one
// block, so it fits the 16-bit count.
int ExtendFile(std::string_view name, std::int32_t size) {
  std::vector<char> zeros(kExtendBlock, 0);
  FileHandle handle;
  handle.Bind(name);
  if (int rc = OpenOrCreateBound(handle); rc != kDosOk) return rc;
  int rc = handle.file.SeekEnd();
  std::int64_t length = handle.file.Size();
  if (rc == kDosOk && length < 0) rc = kDosInvalidHandle;
  while (rc == kDosOk && length < static_cast<std::int64_t>(size) - static_cast<std::int64_t>(kExtendBlock)) {
    rc = handle.WriteRecords(zeros.data(), static_cast<std::uint16_t>(kExtendBlock));
    length += kExtendBlock;
  }
  if (rc == kDosOk && length < size) rc = handle.WriteRecords(zeros.data(), static_cast<std::uint16_t>(size - length));
  return FirstError(rc, handle.file.Close());
}

// Has a unique file created, takes its name and removes it again, so the caller gets a name under
// `directory` and creates the file itself. Only a name with a twin in other case leads to another
// attempt; a failed create, close or removal ends the search.
std::string MakeTempName(std::string_view directory) {
  std::string dosDir(directory);
  if (!dosDir.empty() && dosDir.back() != '\\' && dosDir.back() != '/') dosDir += '\\';
  std::string linuxDir = ResolvePath(dosDir);
  // Finding the name creates and removes a file.
  if (ChangesForbidden()) {
    (void)RefuseChange();
    return std::string();
  }
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    File file;
    if (file.CreateUnique(linuxDir + "OSXXXXXX") != kDosOk) return std::string();
    const std::string path = file.Path();
    // The last 8 characters are the file name: "OS" and the six that replaced the X's.
    std::string name = path.substr(path.size() - 8);
    // Names are looked up without regard to case: the name must have no twin.
    bool unique = FindFiles(dosDir + name, true).size() == 1;
    bool closed = file.Close() == kDosOk;
    // Removed before either result is judged, so that a failed close does not leave the file
    // behind.
    bool removed = UnlinkFile(path) == kDosOk;
    if (!closed || !removed) return std::string();
    if (unique) return dosDir + name;
  }
  return std::string();
}



}  // namespace ossmek

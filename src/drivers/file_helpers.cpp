#include "drivers/file_helpers.h"

#include <vector>

#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/dos_error.h"
#include "platform/path.h"

namespace ossmek {
namespace {

constexpr std::size_t kExtendBlock = 8000;

std::int16_t lastIoError = 0;
int lockAttempts = kRetryCount;
int lockDelayMs = kLockRetryDelayMs;

bool Record(int code) {
  lastIoError = static_cast<std::int16_t>(code);
  return code == kDosOk;
}

bool HasWildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// Opens the bound file read/write, creating it when missing (record size 1).
int OpenOrCreateBound(FileHandle& handle) {
  handle.recordSize = 1;
  int rc = RetriedWhileDenied([&] { return handle.file.OpenOrCreate(handle.name); });
  Record(rc);
  return rc;
}

int FirstError(int first, int next) { return first != kDosOk ? first : next; }

std::size_t RecordBytes(const FileHandle& handle) { return handle.recordSize == 0 ? 1 : handle.recordSize; }

}  // namespace

bool BindFile(FileHandle& handle, std::string_view name) {
  handle.file.Close();
  handle.name = std::string(name);
  return Record(kDosOk);
}

bool OpenExisting(FileHandle& handle, std::uint16_t recordSize, OpenMode mode) {
  handle.recordSize = recordSize == 0 ? 1 : recordSize;
  return Record(RetriedWhileDenied([&] { return handle.file.Open(handle.name, mode); }));
}

bool CreateBound(FileHandle& handle, std::uint16_t recordSize) {
  handle.recordSize = recordSize == 0 ? 1 : recordSize;
  return Record(handle.file.Create(handle.name));
}

bool SeekRecord(FileHandle& handle, std::int64_t record) {
  return Record(handle.file.Seek(record * static_cast<std::int64_t>(RecordBytes(handle))));
}

bool ReadRecords(FileHandle& handle, void* buffer, std::uint16_t count, std::uint16_t& got) {
  got = 0;
  std::size_t bytes = count * RecordBytes(handle);
  std::size_t read = 0;
  int rc = handle.file.Read(buffer, bytes, read);
  got = static_cast<std::uint16_t>(read / RecordBytes(handle));
  return Record(rc);
}

bool WriteRecords(FileHandle& handle, const void* buffer, std::uint16_t count) {
  std::size_t bytes = count * RecordBytes(handle);
  return Record(handle.file.Write(buffer, bytes));
}

void CloseHandle(FileHandle& handle) { handle.file.Close(); }

int LockRange(FileHandle& handle, std::uint32_t offset, std::uint32_t length) {
  int result = kDosLockViolation;
  for (int attempt = 0; attempt < lockAttempts && result == kDosLockViolation; ++attempt) {
    result = handle.file.LockRange(offset, length);
    if (result == kDosLockViolation && attempt + 1 < lockAttempts) SleepMilliseconds(lockDelayMs);
  }
  return result == kDosInvalidFunction ? kDosOk : result;
}

int UnlockRange(FileHandle& handle, std::uint32_t offset, std::uint32_t length) {
  int result = handle.file.UnlockRange(offset, length);
  return result == kDosInvalidFunction ? kDosOk : result;
}

void SetLockRetryForTesting(int attempts, int delayMs) {
  lockAttempts = attempts < 1 ? 1 : attempts;
  lockDelayMs = delayMs < 0 ? 0 : delayMs;
}

void CommitFile(FileHandle& handle) {
  if (handle.file.IsOpen()) handle.file.Sync();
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
  return size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(size);
}

bool FileExists(std::string_view name) {
  lastIoError = 0;
  if (HasWildcards(name)) return !FindFiles(name, false).empty();
  FileStatus status;
  return StatusOfPath(name, status) == kDosOk && status.regular;
}

int ReadFileAt(std::string_view name, void* buffer, std::uint16_t count, std::int32_t offset) {
  if (!FileExists(name)) return kFileMissing;
  FileHandle handle;
  if (!BindFile(handle, name)) return lastIoError;
  if (!OpenExisting(handle, 1, OpenMode::ReadOnly)) return lastIoError;
  int rc = handle.file.Seek(offset);
  if (rc == kDosOk) {
    std::uint16_t got = 0;
    ReadRecords(handle, buffer, count, got);
    rc = lastIoError;
  }
  return FirstError(rc, handle.file.Close());
}

int ReadFileHead(std::string_view name, void* buffer, std::uint16_t count) {
  return ReadFileAt(name, buffer, count, 0);
}

int WriteFileAt(std::string_view name, const void* buffer, std::uint16_t count, std::int32_t offset) {
  FileHandle handle;
  if (!BindFile(handle, name)) return lastIoError;
  if (int rc = OpenOrCreateBound(handle); rc != kDosOk) return rc;
  int rc = handle.file.Seek(offset);
  if (rc == kDosOk && count != 0) {
    WriteRecords(handle, buffer, count);
    rc = lastIoError;
  }
  return FirstError(rc, handle.file.Close());
}

int WriteFileHead(std::string_view name, const void* buffer, std::uint16_t count) {
  return WriteFileAt(name, buffer, count, 0);
}

int ExtendFile(std::string_view name, std::int32_t size) {
  std::vector<char> zeros(kExtendBlock, 0);
  FileHandle handle;
  if (!BindFile(handle, name)) return lastIoError;
  if (int rc = OpenOrCreateBound(handle); rc != kDosOk) return rc;
  int rc = handle.file.SeekEnd();
  std::int64_t length = handle.file.Size();
  if (rc == kDosOk && length < 0) rc = kDosInvalidHandle;
  while (rc == kDosOk && length < static_cast<std::int64_t>(size) - static_cast<std::int64_t>(kExtendBlock)) {
    if (!WriteRecords(handle, zeros.data(), static_cast<std::uint16_t>(kExtendBlock))) rc = lastIoError;
    length += kExtendBlock;
  }
  if (rc == kDosOk && length < size) {
    if (!WriteRecords(handle, zeros.data(), static_cast<std::uint16_t>(size - length))) rc = lastIoError;
  }
  return FirstError(rc, handle.file.Close());
}

std::string MakeTempName(std::string_view directory) {
  std::string dosDir(directory);
  if (!dosDir.empty() && dosDir.back() != '\\' && dosDir.back() != '/') dosDir += '\\';
  std::string linuxDir = ResolvePath(dosDir);
  // Finding the name creates and removes a file.
  if (ChangesForbidden()) {
    RefuseChange();
    return std::string();
  }
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    File file;
    if (file.CreateUnique(linuxDir + "OSXXXXXX") != kDosOk) return std::string();
    const std::string path = file.Path();
    std::string name = path.substr(path.size() - 8);
    // Names are looked up without regard to case: the name must have no twin.
    bool unique = FindFiles(dosDir + name, true).size() == 1;
    bool closed = file.Close() == kDosOk;
    bool removed = UnlinkFile(path) == kDosOk;
    if (!closed || !removed) return std::string();
    if (unique) return dosDir + name;
  }
  return std::string();
}

std::int16_t LastIoError() { return lastIoError; }

void SetLastIoError(std::int16_t code) { lastIoError = code; }

}  // namespace ossmek

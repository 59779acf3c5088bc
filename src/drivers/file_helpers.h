// File routines shared by the message-base drivers: opens retried on sharing
// conflicts, byte-range locks with retry and delay, commit, size and
// existence tests, and one-call reads and writes at an offset. Every result
// is a DOS code (0 = success); the platform does the I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "platform/file.h"

namespace ossmek {

constexpr int kRetryCount = kDeniedRetries;
constexpr int kLockRetryDelayMs = 100;
constexpr int kFileMissing = 8888;  // ReadFileAt/ReadFileHead: the file does not exist

// An untyped file bound to a name, with a record size; counts and positions
// given to the handle are in records.
struct FileHandle {
  File file;
  std::string name;
  std::uint16_t recordSize = 128;

  // Binds the handle to a name (a file still open on it is closed first).
  void Bind(std::string_view newName);
  // Opens the bound, existing file (deny-none), retried while the answer is 5.
  [[nodiscard]] int OpenExisting(std::uint16_t size, OpenMode mode);
  // Creates (or truncates) the bound file read/write with the record size.
  [[nodiscard]] int Create(std::uint16_t size);
  [[nodiscard]] int SeekRecord(std::int64_t record);
  [[nodiscard]] int ReadRecords(void* buffer, std::uint16_t count, std::uint16_t& got);
  [[nodiscard]] int WriteRecords(const void* buffer, std::uint16_t count);
};

// Open-file-description locks; 150 attempts 100 ms apart while the answer is 33.
[[nodiscard]] int LockRange(FileHandle& handle, std::uint32_t offset, std::uint32_t length);
[[nodiscard]] int UnlockRange(FileHandle& handle, std::uint32_t offset, std::uint32_t length);
// Tests shorten the lock retries; (kRetryCount, kLockRetryDelayMs) restores them.
void SetLockRetryForTesting(int attempts, int delayMs);
[[nodiscard]] int CommitFile(FileHandle& handle);  // fsync; 0 for a handle not open
// Syncs each named file in turn (a deferred commit: it outlives the
// handles); a name without a file (never written) is passed over. 0 or the
// code of the first failure; every file is still tried.
[[nodiscard]] int SyncFilesByName(const std::vector<std::string>& names);

std::int32_t FileSizeOf(std::string_view name);  // -1 when nothing is found
bool FileExists(std::string_view name);

[[nodiscard]] int ReadFileAt(std::string_view name, void* buffer, std::uint16_t count, std::int32_t offset);
[[nodiscard]] int ReadFileHead(std::string_view name, void* buffer, std::uint16_t count);
[[nodiscard]] int WriteFileAt(std::string_view name, const void* buffer, std::uint16_t count, std::int32_t offset);
[[nodiscard]] int WriteFileHead(std::string_view name, const void* buffer, std::uint16_t count);
[[nodiscard]] int ExtendFile(std::string_view name, std::int32_t size);
std::string MakeTempName(std::string_view directory);  // empty on failure

}  // namespace ossmek

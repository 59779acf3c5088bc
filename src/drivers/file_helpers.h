// File routines shared by the message-base drivers: opens, reads and writes
// retried on sharing conflicts, byte-range locks with retry and delay, commit,
// size and existence tests, and one-call reads and writes at an offset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace ossmek {

constexpr int kRetryCount = 150;
constexpr int kLockRetryDelayMs = 100;
constexpr int kFileMissing = 8888;  // ReadFileAt/ReadFileHead: the file does not exist

// An untyped file bound to a name, with a record size; counts and positions
// given to the handle are in records.
struct FileHandle {
  File file;
  std::string name;
  std::uint16_t recordSize = 128;
};

// Binds the handle to a name (a file still open on it is closed first).
bool BindFile(FileHandle& handle, std::string_view name);
// Opens the bound, existing file (deny-none). Retried while the answer is 5.
bool OpenExisting(FileHandle& handle, std::uint16_t recordSize, OpenMode mode);
// Creates (or truncates) the bound file read/write with the record size.
bool CreateBound(FileHandle& handle, std::uint16_t recordSize);
bool SeekRecord(FileHandle& handle, std::int64_t record);
bool ReadRecords(FileHandle& handle, void* buffer, std::uint16_t count, std::uint16_t& got);
bool WriteRecords(FileHandle& handle, const void* buffer, std::uint16_t count);
void CloseHandle(FileHandle& handle);

// Open-file-description locks; 150 attempts 100 ms apart while the answer is 33.
int LockRange(FileHandle& handle, std::uint32_t offset, std::uint32_t length);
int UnlockRange(FileHandle& handle, std::uint32_t offset, std::uint32_t length);
// Tests shorten the lock retries; (kRetryCount, kLockRetryDelayMs) restores them.
void SetLockRetryForTesting(int attempts, int delayMs);
void CommitFile(FileHandle& handle);

std::int32_t FileSizeOf(std::string_view name);  // -1 when nothing is found
bool FileExists(std::string_view name);

int ReadFileAt(std::string_view name, void* buffer, std::uint16_t count, std::int32_t offset);
int ReadFileHead(std::string_view name, void* buffer, std::uint16_t count);
int WriteFileAt(std::string_view name, const void* buffer, std::uint16_t count, std::int32_t offset);
int WriteFileHead(std::string_view name, const void* buffer, std::uint16_t count);
int ExtendFile(std::string_view name, std::int32_t size);
std::string MakeTempName(std::string_view directory);  // empty on failure

std::int16_t LastIoError();
void SetLastIoError(std::int16_t code);

}  // namespace ossmek

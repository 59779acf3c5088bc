// An untyped file bound to a name: the platform's one handle type. All results
// are DOS codes (0 = success). Sharing is deny-none (a plain open).
//
// This is the one door to the file system: every layer opens, reads, writes,
// locks, syncs, truncates, links, unlinks and renames through it (and through
// Directory), so the trial-run guard and the fault switch cover them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_error.h"

namespace ossmek {

class Directory;

// A DOS program met a sharing conflict as "access denied" and tried again.
// Opens, reads and writes that answer 5 are tried up to this many times.
constexpr int kDeniedRetries = 150;

enum class OpenMode { ReadOnly, ReadWrite };

// A trial run or a check must not change a byte, whatever a driver would do on
// its own (a Hudson board creates its base when it opens). While changes are
// forbidden, every operation that would create, write, truncate, remove, link
// or rename a file or make a directory is refused with 5 and counted. Locks
// change no byte and are taken; a sync has nothing to commit and does nothing.
void ForbidChanges(bool forbid);
bool ChangesForbidden();
std::uint64_t RefusedChanges();
// Counts a refusal and gives the code to return for it.
[[nodiscard]] int RefuseChange();
// SYNC OFF: every sync (of a file, a directory or a file system) does
// nothing, the barriers inside one change too.
void SkipSyncs(bool skip);
bool SyncsSkipped();
// How many syncs (of a file, a directory or a file system) the run asked the
// system for: what the group commit keeps low, counted for the benches.
std::uint64_t SyncCalls();
void CountSyncCall();

// Runs `operation` again while it answers 5, up to kDeniedRetries times in
// all; a refusal of the trial-run guard, or of a symlink, is final and is not
// tried again.
template <typename Operation>
[[nodiscard]] int RetriedWhileDenied(Operation operation) {
  constexpr int kDenied = 5;
  const std::uint64_t refused = RefusedChanges();
  int result = operation();
  for (int attempt = 1; attempt < kDeniedRetries && result == kDenied && RefusedChanges() == refused &&
                        !LastFailureWasRefusedSymlink();
       ++attempt)
    result = operation();
  return result;
}

// Which file a name stood for: two opens met the same file when these agree.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Asking for a file's times marks them as seen, and the kernel then gives the
// next write a fine-grained stamp: one more inode update per write. A look
// that needs no times leaves them out (they stay 0).
enum class StatusTimes { Wanted, Unwanted };

// What one look at a file tells.
struct FileStatus {
  FileIdentity identity;
  std::int64_t size = 0;
  bool regular = false;
  bool directory = false;
  bool writable = false;           // some write permission bit is set
  std::int64_t modifiedNs = 0;     // last change of the contents, ns since the epoch
  std::int64_t changedNs = 0;      // last change of contents or status, ns since the epoch
};

class File {
 public:
  File() = default;
  ~File();  // closes a file still open; never throws
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // The name is resolved case-insensitively at open time. Every open that may
  // create or write refuses a symlink as the last component with 5 (noted in
  // dos_error.h, so the reason line says why); directories above it may be
  // symlinks. Only a read-only Open follows one.
  [[nodiscard]] int Open(std::string_view name, OpenMode mode);
  [[nodiscard]] int Create(std::string_view name);           // create or truncate, read/write
  [[nodiscard]] int CreateExclusive(std::string_view name);  // fails with 80 ("file exists") when present
  // Read/write; creates the file when missing and never truncates, so a file
  // another program creates meanwhile keeps its contents.
  [[nodiscard]] int OpenOrCreate(std::string_view name);
  // The same for a file only its owner may read or write: one it creates gets
  // mode 0600 (an existing file keeps its mode).
  [[nodiscard]] int OpenOrCreatePrivate(std::string_view name);
  // Write-only, creating the file when missing; every write goes to the end
  // of the file as it is then, so writers sharing it never overwrite each other.
  [[nodiscard]] int OpenAppend(std::string_view name);
  // Inside the open directory `directoryFd`, without following a symlink and
  // without blocking on a FIFO; only a regular file opens (5 otherwise).
  // `status`, when given, receives the open file's status without its times.
  [[nodiscard]] int OpenAt(const Directory& directory, std::string_view name, OpenMode mode, FileStatus* status = nullptr);
  // Creates a new file inside the directory, never through a symlink; 80 when the name is taken.
  [[nodiscard]] int CreateAt(const Directory& directory, std::string_view name);
  // Creates a file without a name inside the directory (it gets one only by
  // Directory::LinkNoReplace); fails where the file system cannot.
  [[nodiscard]] int CreateUnnamedAt(const Directory& directory);
  // Creates a new file with a unique name from `pattern`, a Linux path whose
  // last six characters are "XXXXXX" (they are replaced; Path() tells the name).
  [[nodiscard]] int CreateUnique(std::string_view pattern);
  [[nodiscard]] int Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool IsReadOnly() const { return readOnly_; }
  const std::string& Path() const { return path_; }  // the resolved Linux path

  [[nodiscard]] int Seek(std::int64_t offset);
  [[nodiscard]] int SeekEnd();
  std::int64_t Tell() const;
  // -1 on failure; asks for no times. A file whose offset was never used (only
  // positioned transfers) is measured by a seek to its end, the cheapest look.
  std::int64_t Size() const;
  // Reads and writes retry an answer of 5 (kDeniedRetries) and interrupted calls.
  [[nodiscard]] int Read(void* buffer, std::size_t count, std::size_t& got);  // short read is no error
  [[nodiscard]] int Write(const void* buffer, std::size_t count);             // all or error (101 on ENOSPC/short)
  // Positioned: one call per transfer, and no file offset is used or moved.
  [[nodiscard]] int ReadAt(void* buffer, std::size_t count, std::int64_t offset, std::size_t& got);
  [[nodiscard]] int WriteAt(const void* buffer, std::size_t count, std::int64_t offset);
  [[nodiscard]] int Status(FileStatus& status, StatusTimes times = StatusTimes::Wanted) const;
  [[nodiscard]] int Truncate(std::int64_t size);
  [[nodiscard]] int Sync();  // commit: fsync (nothing to commit while changes are forbidden)
  // Commits the data and what reading it needs (the size), not the times:
  // fdatasync, as SQLite syncs its files on Linux. A rewrite in place then
  // costs no journal commit of the inode.
  [[nodiscard]] int SyncData();

  // One non-blocking attempt at an open-file-description lock on the byte
  // range: a write lock, or a read lock on a file opened read-only (it still
  // keeps writers out). 33 when it is held elsewhere, 1 where the file system
  // has no locks. A length of 0 locks nothing (and succeeds).
  [[nodiscard]] int LockRange(std::uint64_t offset, std::uint64_t length);
  [[nodiscard]] int UnlockRange(std::uint64_t offset, std::uint64_t length);

 private:
  friend class Directory;
  friend class TextFileReader;

  [[nodiscard]] int OpenAt(int directoryFd, std::string_view name, OpenMode mode, FileStatus* status);
  [[nodiscard]] int CreateAt(int directoryFd, std::string_view name);
  [[nodiscard]] int CreateUnnamedAt(int directoryFd);
  [[nodiscard]] int OpenOrCreate(std::string_view name, unsigned permissions);

  int fd_ = -1;
  bool readOnly_ = false;
  // The file offset is only kept for a caller that uses it (a seek, Tell,
  // Read or Write); before that, Size() may leave it at the end.
  void UseOffset() const;
  mutable bool offsetInUse_ = false;
  mutable bool offsetAtEnd_ = false;
  std::string path_;
};

// Whole-file and small conveniences (names resolved case-insensitively).
// Reads a file of any size whole. The result is 0 or the DOS code of the first
// failure; `openCode` is the code of opening alone, so a caller can tell a file
// it cannot open (openCode != 0) from one that failed while being read or
// closed (openCode 0, result != 0). `content` is empty after any failure.
[[nodiscard]] int ReadWholeFile(std::string_view name, std::string& content, int& openCode);
[[nodiscard]] int ReadWholeFile(std::string_view name, std::string& content);
// Deletes a file the way DOS does: a directory or a read-only file (one without
// any write permission bit) is refused with 5.
[[nodiscard]] int EraseFile(std::string_view name);
bool IsDirectory(std::string_view name);
// What one look at the named file tells, following a symlink; 2 or 3 when it is missing.
[[nodiscard]] int StatusOfPath(std::string_view name, FileStatus& status,
                               StatusTimes times = StatusTimes::Wanted);
// True when the name stands for anything at all (a file, a directory, ...).
bool PathExists(std::string_view name);
// Removes a name without DOS's read-only rule: for the program's own
// temporary files and for undoing files it has just created.
[[nodiscard]] int UnlinkFile(std::string_view name);
// Gives the file `from` the further name `to` (a hard link); 80 when `to`
// exists, which is then left as it is.
[[nodiscard]] int LinkFile(std::string_view from, std::string_view to);
// This process's number, for names of temporary files that no other running
// program forms.
std::uint32_t ProcessId();
// Renames `from` to `to` in one step, replacing a file `to` (both names as
// the program forms them, resolved case-insensitively).
[[nodiscard]] int RenameFile(std::string_view from, std::string_view to);
// What appending to `name` would meet, found without opening or creating
// anything: 0 for an existing file that may be written, 2 for a missing one
// that may be created, 3 when its directory is missing, 5 otherwise (a
// symlink among them: an append does not write through one).
[[nodiscard]] int ProbeAppend(std::string_view name);

}  // namespace ossmek

// A test-only recorder inside the platform's file operations: once a test
// arms it, every change the process makes under a root directory is kept in
// order, with what is needed to make it again elsewhere, so a test can build
// the states a power failure may leave. Compiled into every build and off
// unless a test arms it; off, an operation pays one predictable branch.
//
// Files are told apart by number, not by name: a file made without a name
// and linked later, renamed or unlinked while open stays the same file. A
// file gets its number at the first open that may write it; an open that made
// the file starts a new one (the kernel may reuse an inode number freed
// before). Paths are relative to the root; changes outside it are left out.
// SQLite's files are written through the platform too (state/platform_vfs.h).
//
// Every platform function that changes a file, a name or a directory, or
// syncs one, tells the recorder after it succeeded (change_recorder_detail);
// a new one must too. The power-failure table replays each recording and
// compares it with the tree the run left, so a change left out shows there.
// The recorder, like the fault switch, is for a program of one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ossmek {

enum class ChangeKind : std::uint8_t {
  Open,            // `file` opened for writing at `path`; `created` when the open made it, `truncated` when it emptied it
  Write,           // `bytes` written to `file` at `offset`
  Truncate,        // `file` cut or grown to `offset` bytes
  SyncFile,        // fsync of `file`
  SyncDirectory,   // fsync of the directory `path`
  SyncFileSystem,  // syncfs: everything written so far is durable
  Link,            // a further name `target` for `path`, or for `file` when `path` is empty
  Unlink,          // the name `path` removed
  Rename,          // `path` renamed to `target`, replacing a file there
  MakeDirectory,   // the directory `path` made
};

struct RecordedChange {
  ChangeKind kind = ChangeKind::Open;
  std::uint64_t file = 0;  // the file's number in this recording; 0 for changes by name
  std::string path;
  std::string target;
  std::int64_t offset = 0;
  std::string bytes;
  bool created = false;
  bool truncated = false;
  unsigned permissions = 0;  // Open: the file's mode bits once open
};

// Starts a recording of the changes under `root` (the previous one is dropped).
void ArmChangeRecorder(std::string_view root);
void DisarmChangeRecorder();  // stops recording; what was recorded stays
const std::vector<RecordedChange>& RecordedChanges();

namespace change_recorder_detail {

extern bool armed;

// The platform's side: each is called after the operation succeeded, but
// this one before a write, for where it will go.
std::int64_t OffsetOfNextWrite(int fd);
void Opened(int fd, const std::string& path, bool existedBefore, bool truncated);
void OpenedAt(int fd, int directoryFd, const std::string& name, bool existedBefore);
void Wrote(int fd, const void* bytes, std::size_t count, std::int64_t offset);
void Truncated(int fd, std::int64_t size);
void SyncedFile(int fd);
void SyncedDirectory(int directoryFd);
void SyncedFileSystem();
void Linked(const std::string& from, const std::string& to);
void LinkedAt(int fd, int directoryFd, const std::string& to);
void Unlinked(const std::string& path);
void UnlinkedAt(int directoryFd, const std::string& name);
void Renamed(const std::string& from, const std::string& to);
void RenamedAt(int directoryFd, const std::string& from, const std::string& to);
void MadeDirectories(const std::vector<std::string>& made);  // each made, outermost first

}  // namespace change_recorder_detail

inline bool ChangeRecorderArmed() { return __builtin_expect(change_recorder_detail::armed, 0); }

}  // namespace ossmek

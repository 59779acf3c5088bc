// Directory search with DOS wild cards, compared without regard to case.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace ossmek {

struct DirEntry {
  std::string name;  // the name as stored on disk
  std::int64_t size = 0;
  bool isDirectory = false;
};

// DOS wild-card match: '*' any run, '?' one character, "*.*" matches every
// name (also names without a dot); case-insensitive.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Lists the entries matching the last component of `pattern` (which may hold
// wild cards) in the directory named by the rest. Directories are returned
// only when includeDirectories is true; "." and ".." never. Missing or
// unreadable directory: empty result.
std::vector<DirEntry> FindFiles(std::string_view pattern, bool includeDirectories);

// The directory's change stamp (mtime and inode, nanoseconds folded in, with
// size and link count for file systems whose clock is coarse), to tell when a
// cached listing is stale. 0 when the directory cannot be read. Two changes
// within one tick of a coarse file-system clock can share a stamp, so a driver
// should also drop its listing after its own creates and deletes.
std::uint64_t DirectoryStamp(std::string_view directory);
// The same from the same look at the directory; `young` tells whether it
// changed so lately (within a few seconds) that a further change made now
// might leave the stamp as it is. False when the stamp is 0.
std::uint64_t DirectoryStamp(std::string_view directory, bool& young);

// An open directory: the files in it are looked at, opened, named and
// removed relative to it, so that each operation costs no path look-up and a
// symlink is never followed. Results are DOS codes.
class Directory {
 public:
  Directory() = default;
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // The path as on disk; 3 when it is no directory. Files are made and
  // written in it, so a symlink as its last component is followed only when
  // root or this run's user made the link (5 otherwise, noted in dos_error.h);
  // directories above it may be symlinks.
  [[nodiscard]] int Open(std::string_view path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // The change stamp of DirectoryStamp from the open directory (0 on failure).
  std::uint64_t Stamp() const;
  FileIdentity Identity() const;
  // Every regular file's name, in directory order; symlinks and special
  // files are left out. A name is valid only during its call.
  void ForEachRegularFile(const std::function<void(std::string_view)>& visit) const;
  // Without following a symlink; the times come with it.
  [[nodiscard]] int StatusOf(std::string_view name, FileStatus& status) const;
  [[nodiscard]] int Remove(std::string_view name) const;
  // Makes the directory's entries durable (fsync of the directory): a name
  // made, renamed or removed in it survives a power failure once this returned.
  [[nodiscard]] int Sync() const;
  // Makes durable every change of the file system the directory lies on
  // (data, sizes and names of all its files: syncfs), where one sync per
  // file would cost a disk flush each. Nothing to do while changes are forbidden.
  [[nodiscard]] int SyncFileSystem() const;
  // Gives the file `from` the name `to` without ever replacing a file: 80 when
  // `to` is taken, and `from` then keeps its name.
  [[nodiscard]] int RenameNoReplace(std::string_view from, std::string_view to) const;
  // Gives a file made by File::CreateUnnamedAt the name `to`, never
  // replacing a file: 80 when `to` is taken.
  [[nodiscard]] int LinkNoReplace(const File& file, std::string_view to) const;

 private:
  friend class File;

  int fd_ = -1;
  FileIdentity identity_;
};

// Who may use a directory the program makes: everyone the umask allows, or
// (for the program's own state) its owner alone, mode 0700.
enum class DirectoryAccess { Shared, OwnerOnly };

// Creates the directory and any missing parents (0 when it exists afterwards).
// The access applies to the last directory; parents are made shared.
[[nodiscard]] int MakeDirectories(std::string_view path, DirectoryAccess access = DirectoryAccess::Shared);

}  // namespace ossmek

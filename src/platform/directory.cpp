#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/change_recorder.h"
#include "platform/dos_error.h"
#include "platform/fault_switch.h"

#include "platform/ascii.h"
#include "platform/path.h"

namespace ossmek {
namespace {

// A later change within this time may get the same time stamp on a coarse
// file-system clock (FAT keeps two seconds).
constexpr std::int64_t kYoungNanoseconds = 3'000'000'000;

// A time stamp ahead of the clock gives a negative age and therefore also counts as young.
bool ChangedLately(const timespec& changed) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t age = (static_cast<std::int64_t>(now.tv_sec) - changed.tv_sec) * 1'000'000'000 +
                     (now.tv_nsec - changed.tv_nsec);
  return age < kYoungNanoseconds;
}

std::uint64_t StampOfStatus(const struct stat& st);

// The clock is read only for a caller that asks whether the change is young.
std::uint64_t StampOf(std::string_view directory, bool* young) {
  if (young != nullptr) *young = false;
  struct stat st;
  // Called once per seek: a name already spelled as on disk is taken as it is.
  std::string path(directory);
  // Names with a backslash, and names stat does not find, take the slower way through ResolvePath.
  bool asWritten = !path.empty() && path.find('\\') == std::string::npos && ::stat(path.c_str(), &st) == 0;
  if (!asWritten) {
    path = ResolvePath(directory);
    if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return 0;
  }
  if (!S_ISDIR(st.st_mode)) return 0;
  if (young != nullptr) *young = ChangedLately(st.st_mtim);
  return StampOfStatus(st);
}

std::uint64_t StampOfStatus(const struct stat& st) {
  // Size and link count change with entries on file systems whose clock is coarse.
  std::uint64_t stamp = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000007ULL;
  stamp ^= static_cast<std::uint64_t>(st.st_mtim.tv_nsec) * 0x9E3779B97F4A7C15ULL;
  stamp ^= static_cast<std::uint64_t>(st.st_ctim.tv_nsec) * 0xC2B2AE3D27D4EB4FULL;
  stamp ^= static_cast<std::uint64_t>(st.st_ino) << 17;
  stamp ^= static_cast<std::uint64_t>(st.st_size) * 0x165667B19E3779F9ULL;
  stamp ^= static_cast<std::uint64_t>(st.st_nlink) << 40;
  // 0 is what callers get for a directory that cannot be read, so a real stamp that happens to
  // come out as 0 becomes 1.
  return stamp == 0 ? 1 : stamp;
}

// '*' any run (also empty), '?' exactly one character.
bool GlobMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  // Only the latest star is retried, each time taking one more character. With "*ab" and "aab",
  // the star first takes nothing and "b" fails against the second "a"; it then takes one "a" and
  // the rest matches.
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || UpperChar(pattern[p]) == UpperChar(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsDirectoryPath(std::string_view path) {
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// For the change recorder: the directories of `path` not there yet, outermost first.
std::vector<std::string> MissingDirectories(std::string_view path) {
  std::vector<std::string> missing;
  std::filesystem::path at = std::filesystem::path(std::string(path)).lexically_normal();
  if (!at.has_filename()) at = at.parent_path();
  for (; !at.empty() && !IsDirectoryPath(at.string()); at = at.parent_path()) {
    missing.insert(missing.begin(), at.string());
    if (at == at.parent_path()) break;
  }
  return missing;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name)) return true;
  // "README.*" fails the plain match against "README", and then "README" without its last two
  // characters of pattern succeeds. "*." finds "README" the same way but not "A.B".
  bool nameHasDot = name.find('.') != std::string_view::npos;
  // As in DOS: "NAME.*" also finds "NAME", and "NAME." finds only names without an extension.
  if (pattern.ends_with(".*")) return !nameHasDot && GlobMatch(pattern.substr(0, pattern.size() - 2), name);
  if (pattern.ends_with('.') && !nameHasDot) return GlobMatch(pattern.substr(0, pattern.size() - 1), name);
  return false;
}

std::vector<DirEntry> FindFiles(std::string_view pattern, bool includeDirectories) {
  std::vector<DirEntry> found;
  std::size_t slash = pattern.find_last_of("/\\");
  std::string_view mask = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
  std::string dir = slash == 0 ? std::string("/") : std::string(".");
  if (slash != 0 && slash != std::string_view::npos) {
    std::string resolved = ResolvePath(pattern.substr(0, slash));
    if (!resolved.empty()) dir = std::move(resolved);
  }
  // A pattern ending in a slash names no entries and finds nothing.
  if (mask.empty()) return found;
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return found;
  int dirFd = ::dirfd(handle);
  while (dirent* entry = ::readdir(handle)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !WildcardMatch(mask, name)) continue;
    struct stat st;
    // Links are followed here, so a link to a file is listed with its target's size and a dangling
    // one is skipped.
    if (::fstatat(dirFd, entry->d_name, &st, 0) != 0) continue;
    bool isDir = S_ISDIR(st.st_mode);
    // Devices, pipes and sockets are left out even when directories are wanted.
    if (isDir ? !includeDirectories : !S_ISREG(st.st_mode)) continue;
    found.push_back({std::string(name), isDir ? 0 : static_cast<std::int64_t>(st.st_size), isDir});
  }
  ::closedir(handle);
  return found;
}

std::uint64_t DirectoryStamp(std::string_view directory) { return StampOf(directory, nullptr); }

std::uint64_t DirectoryStamp(std::string_view directory, bool& young) { return StampOf(directory, &young); }

Directory::~Directory() { Close(); }

namespace {

int OpenDirectoryDescriptor(const std::string& name, int flags) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A link the operator could have made: one of root or of this run's user.
// One that another local user made (in a directory that user may write) is
// not followed, as the kernel's protected_symlinks rule does in sticky
// directories.
bool MadeByOperator(const struct stat& link) {
  return S_ISLNK(link.st_mode) && (link.st_uid == 0 || link.st_uid == ::geteuid());
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the directory a symlink names when the operator made the link. The
// link is looked at again after the open, so that one swapped in between is
// found out; -1 with `refused` set when it is not to be followed.
int OpenThroughOperatorLink(const std::string& name, bool& refused) {
  refused = false;
  struct stat before;
  if (::lstat(name.c_str(), &before) != 0 || !S_ISLNK(before.st_mode)) return -1;
  refused = !MadeByOperator(before);
  if (refused) return -1;
  const int fd = OpenDirectoryDescriptor(name, 0);
  if (fd < 0) return -1;
  struct stat after, named, opened;
  refused = ::lstat(name.c_str(), &after) != 0 || !MadeByOperator(after) || !SameFile(before, after) ||
            ::stat(name.c_str(), &named) != 0 || ::fstat(fd, &opened) != 0 || !SameFile(named, opened);
  if (refused) ::close(fd);
  return refused ? -1 : fd;
}

}  // namespace

int Directory::Open(std::string_view path) {
  Close();
  std::string name(path.empty() ? "." : path);
  ForgetRefusedSymlink();
  fd_ = OpenDirectoryDescriptor(name, O_NOFOLLOW);
  if (fd_ < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    const int err = errno;
    bool refused = false;
    fd_ = OpenThroughOperatorLink(name, refused);
    if (refused) return DosCodeForRefusedSymlink();
    if (fd_ < 0) errno = err;
  }
  if (fd_ >= 0) {
    struct stat st;
    if (::fstat(fd_, &st) == 0) identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return kDosOk;
  }
  return errno == ENOENT || errno == ENOTDIR ? kDosPathNotFound : DosCodeFromErrno(errno);
}

void Directory::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Open and the destructor both call Close, so the number is forgotten here; closing it twice
  // could hit an unrelated file that has since received it.
  fd_ = -1;
  identity_ = {};
}

std::uint64_t Directory::Stamp() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return StampOfStatus(st);
}

FileIdentity Directory::Identity() const { return fd_ >= 0 ? identity_ : FileIdentity{}; }

void Directory::ForEachRegularFile(const std::function<void(std::string_view)>& visit) const {
  if (fd_ < 0) return;
  // Reading through a new descriptor gives each listing its own position, starting at the first
  // entry, and lets closedir close it without touching fd_.
  int listFd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* handle = ::fdopendir(listFd);
  if (handle == nullptr) {
    ::close(listFd);
    return;
  }
  while (dirent* entry = ::readdir(handle)) {
    // A symbolic link is not visited, even when it leads to a regular file.
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {  // only file systems that do not say need a look
      struct stat st;
      regular = ::fstatat(listFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) visit(entry->d_name);
  }
  ::closedir(handle);
}

int Directory::StatusOf(std::string_view name, FileStatus& status) const {
  status = FileStatus{};
  if (fd_ < 0) return kIoFileNotOpen;
  struct stat st;
  if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DosCodeFromErrno(errno);
  status.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  status.size = st.st_size;
  status.regular = S_ISREG(st.st_mode);
  status.writable = (st.st_mode & 0222) != 0;
  status.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  status.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return kDosOk;
}

int Directory::Remove(std::string_view name) const {
  if (fd_ < 0) return kIoFileNotOpen;
  if (ChangesForbidden()) return RefuseChange();
  if (int err = FaultAt(FileOp::Unlink); err != 0) return DosCodeFromErrno(err);
  const std::string target(name);
  if (::unlinkat(fd_, target.c_str(), 0) != 0) return DosCodeFromErrno(errno);
  if (ChangeRecorderArmed()) change_recorder_detail::UnlinkedAt(fd_, target);
  return kDosOk;
}

int Directory::Sync() const {
  if (fd_ < 0) return kIoFileNotOpen;
  if (ChangesForbidden() || SyncsSkipped()) return kDosOk;  // nothing changed, or nothing asked for
  if (int err = FaultAt(FileOp::Sync); err != 0) return DosCodeFromWriteErrno(err);
  CountSyncCall();
  if (::fsync(fd_) != 0) return DosCodeFromWriteErrno(errno);
  if (ChangeRecorderArmed()) change_recorder_detail::SyncedDirectory(fd_);
  return kDosOk;
}

int Directory::SyncFileSystem() const {
  if (fd_ < 0) return kIoFileNotOpen;
  if (ChangesForbidden() || SyncsSkipped()) return kDosOk;
  if (int err = FaultAt(FileOp::Sync); err != 0) return DosCodeFromWriteErrno(err);
  CountSyncCall();
  if (::syncfs(fd_) != 0) return DosCodeFromWriteErrno(errno);
  if (ChangeRecorderArmed()) change_recorder_detail::SyncedFileSystem();
  return kDosOk;
}

int Directory::RenameNoReplace(std::string_view from, std::string_view to) const {
  if (fd_ < 0) return kIoFileNotOpen;
  if (ChangesForbidden()) return RefuseChange();
  if (int err = FaultAt(FileOp::Rename); err != 0) return DosCodeFromWriteErrno(err);
  std::string source(from), target(to);
  if (::renameat2(fd_, source.c_str(), fd_, target.c_str(), RENAME_NOREPLACE) == 0) {
    if (ChangeRecorderArmed()) change_recorder_detail::RenamedAt(fd_, source, target);
    return kDosOk;
  }
  if (errno == EEXIST) return kDosFileExists;
  if (errno != EINVAL && errno != ENOSYS) return DosCodeFromErrno(errno);
  // A file system without the no-replace rename: a hard link never replaces either.
  if (::linkat(fd_, source.c_str(), fd_, target.c_str(), 0) != 0)
    return errno == EEXIST ? kDosFileExists : DosCodeFromErrno(errno);
  ::unlinkat(fd_, source.c_str(), 0);
  if (ChangeRecorderArmed()) change_recorder_detail::RenamedAt(fd_, source, target);
  return kDosOk;
}

int Directory::LinkNoReplace(const File& file, std::string_view to) const {
  if (fd_ < 0 || !file.IsOpen()) return kIoFileNotOpen;
  if (ChangesForbidden()) return RefuseChange();
  if (int err = FaultAt(FileOp::Link); err != 0) return DosCodeFromWriteErrno(err);
  std::string target(to);
  std::string source = "/proc/self/fd/" + std::to_string(file.fd_);
  if (::linkat(AT_FDCWD, source.c_str(), fd_, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    if (ChangeRecorderArmed()) change_recorder_detail::LinkedAt(file.fd_, fd_, target);
    return kDosOk;
  }
  return errno == EEXIST ? kDosFileExists : DosCodeFromErrno(errno);
}

// The file's side of opening relative to a directory: it needs no more of
// the directory than its descriptor.
int File::OpenAt(const Directory& directory, std::string_view name, OpenMode mode, FileStatus* status) {
  return OpenAt(directory.fd_, name, mode, status);
}

int File::CreateAt(const Directory& directory, std::string_view name) { return CreateAt(directory.fd_, name); }

int File::CreateUnnamedAt(const Directory& directory) { return CreateUnnamedAt(directory.fd_); }

int MakeDirectories(std::string_view path, DirectoryAccess access) {
  if (ChangesForbidden()) return IsDirectoryPath(path) ? kDosOk : RefuseChange();
  if (IsDirectoryPath(path)) return kDosOk;
  if (int err = FaultAt(FileOp::Open); err != 0) return DosCodeFromErrno(err);
  const std::vector<std::string> missing = ChangeRecorderArmed() ? MissingDirectories(path) : std::vector<std::string>();
  std::error_code ec;
  std::filesystem::path made = std::filesystem::path(std::string(path)).lexically_normal();
  if (!made.has_filename()) made = made.parent_path();  // "a/b/" names "a/b"
  if (access == DirectoryAccess::OwnerOnly) {
    // Only the last directory is the program's own; parents get the usual mode.
    if (made.has_parent_path()) std::filesystem::create_directories(made.parent_path(), ec);
    if (!ec && ::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) ec.assign(errno, std::generic_category());
  } else {
    std::filesystem::create_directories(made, ec);
  }
  if (ec) return DosCodeFromErrno(ec.value());
  if (!IsDirectoryPath(path)) return kDosPathNotFound;
  if (!missing.empty()) change_recorder_detail::MadeDirectories(missing);
  return kDosOk;
}

}  // namespace ossmek

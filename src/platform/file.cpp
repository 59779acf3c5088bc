#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/change_recorder.h"
#include "platform/dos_error.h"
#include "platform/fault_switch.h"
#include "platform/path.h"

namespace ossmek {
namespace {

// Takes the text before the last slash as the directory: "a/b.txt" gives "a", "/b.txt" gives "/"
// and a bare "b.txt" gives ".". The stat follows symlinks, so a link to a directory counts as one.
bool DirectoryOfExists(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only ENOENT needs the extra stat, to choose between 2 and 3. The errno comes in by value because
// that stat may overwrite it.
int OpenErrorCode(int err, const std::string& path) {
  if (err == ENOENT) return DosCodeFromErrno(err, DirectoryOfExists(path));
  return DosCodeFromErrno(err);
}

bool IsSymlink(int directoryFd, const char* name) {
  struct stat st;
  return ::fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// An open that does not follow a symlink at the last component answers ELOOP
// for one (and for a loop among the directories above, which stays as it was).
int NoFollowErrorCode(int err, int directoryFd, const char* name, int parentCode) {
  if (err == ELOOP && IsSymlink(directoryFd, name)) return DosCodeForRefusedSymlink();
  return parentCode;
}

// Opens that create or write never follow a symlink at the last component: a
// local user who may write the directory could otherwise point them at any file.
constexpr int kWriting = O_NOFOLLOW;

// Opened without blocking: a FIFO planted under the name of a list or log
// would otherwise hold the run (and every run after it, waiting its turn)
// until someone opened its other end. Later reads and writes block as usual.
int OpenDescriptor(const std::string& path, int flags, int& fd, mode_t permissions = 0666) {
  ForgetRefusedSymlink();
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, permissions);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    return NoFollowErrorCode(err, AT_FDCWD, path.c_str(), OpenErrorCode(err, path));
  }
  if (const int status = ::fcntl(fd, F_GETFL); status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // DOS cannot open a directory as a file
    ::close(fd);
    fd = -1;
    return kDosAccessDenied;
  }
  return kDosOk;
}

bool changesForbidden = false;
bool syncsSkipped = false;
std::uint64_t refusedChanges = 0;
std::uint64_t syncCalls = 0;

// For the change recorder only: whether an open that may create found the file there.
bool NameTaken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Tells the recorder of a file opened for writing.
int Recorded(int rc, int fd, const std::string& path, bool existedBefore, bool truncated) {
  if (rc == kDosOk && ChangeRecorderArmed()) change_recorder_detail::Opened(fd, path, existedBefore, truncated);
  return rc;
}

}  // namespace

void ForbidChanges(bool forbid) { changesForbidden = forbid; }
void SkipSyncs(bool skip) { syncsSkipped = skip; }
bool SyncsSkipped() { return syncsSkipped; }
bool ChangesForbidden() { return changesForbidden; }
std::uint64_t RefusedChanges() { return refusedChanges; }
std::uint64_t SyncCalls() { return syncCalls; }
void CountSyncCall() { ++syncCalls; }

int RefuseChange() {
  ForgetRefusedSymlink();
  ++refusedChanges;
  return kDosAccessDenied;
}

namespace {

// A file that cannot be made anyway fails as it would; any other is refused.
int RefuseCreate(const std::string& path) {
  return DirectoryOfExists(path) ? RefuseChange() : kDosPathNotFound;
}

// A fault armed for an open fails it with the code the errno would give.
int OpenFault(const std::string& path) {
  int err = FaultAt(FileOp::Open);
  return err == 0 ? kDosOk : OpenErrorCode(err, path);
}

// Moves a whole transfer through `step` (one read or write system call at a
// given done count): interrupted calls are repeated, and an answer of 5 up to
// kDeniedRetries times. `mapError` turns errno into the code; `atEnd` is the
// result when a call moves nothing (0 for reads: a short read is no error).
template <typename Step>
int TransferAll(std::size_t count, std::size_t& done, int (*mapError)(int), int atEnd, Step step) {
  // Counts denials over the whole transfer: progress in between does not reset it, so a descriptor
  // that keeps being denied cannot hold the loop for ever.
  int denied = 0;
  while (done < count) {
    ssize_t n = step(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = mapError(errno);
      if (code == kDosAccessDenied && ++denied < kDeniedRetries) continue;
      return code;
    }
    if (n == 0) return atEnd;
    done += static_cast<std::size_t>(n);
  }
  return kDosOk;
}

int ReadErrorCode(int err) { return DosCodeFromErrno(err); }

// F_OFD_SETLK ties the lock to the open file description, not the process, so two Files of one
// process that opened the same file conflict too. It does not wait: a range held elsewhere fails
// at once, which gives 33.
int LockAt(int fd, short type, std::uint64_t offset, std::uint64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  // The kernel rejects this kind of lock with EINVAL unless l_pid is 0.
  lock.l_pid = 0;
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? kDosOk : DosCodeFromLockErrno(errno);
}

}  // namespace

File::~File() { (void)Close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_),
      readOnly_(other.readOnly_),
      offsetInUse_(other.offsetInUse_),
      offsetAtEnd_(other.offsetAtEnd_),
      path_(std::move(other.path_)) {
  // Without this both objects would close the same number, which may by then belong to another
  // file.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = other.fd_;
    readOnly_ = other.readOnly_;
    offsetInUse_ = other.offsetInUse_;
    offsetAtEnd_ = other.offsetAtEnd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

int File::Open(std::string_view name, OpenMode mode) {
  (void)Close();  // a file still open is let go
  readOnly_ = mode == OpenMode::ReadOnly;
  int flags = mode == OpenMode::ReadOnly ? O_RDONLY : O_RDWR | kWriting;
  if (int err = FaultAt(FileOp::Open); err != 0) {
    path_ = ResolvePath(name);
    return OpenErrorCode(err, path_);
  }
  // A name already spelled as on disk needs no look-up: the exact case wins anyway.
  const bool recorded = !readOnly_;
  if (!name.empty() && name.find('\\') == std::string_view::npos) {
    path_ = std::string(name);
    int rc = OpenDescriptor(path_, flags, fd_);
    if (rc != kDosFileNotFound && rc != kDosPathNotFound) return recorded ? Recorded(rc, fd_, path_, true, false) : rc;
  }
  path_ = ResolvePath(name);
  const int rc = OpenDescriptor(path_, flags, fd_);
  return recorded ? Recorded(rc, fd_, path_, true, false) : rc;
}

int File::Create(std::string_view name) {
  (void)Close();  // a file still open is let go
  readOnly_ = false;
  path_ = ResolvePath(name);
  if (changesForbidden) return RefuseCreate(path_);
  if (int rc = OpenFault(path_); rc != kDosOk) return rc;
  const bool existed = ChangeRecorderArmed() && NameTaken(path_);
  const int rc = OpenDescriptor(path_, O_RDWR | O_CREAT | O_TRUNC | kWriting, fd_);
  return Recorded(rc, fd_, path_, existed, true);
}

int File::CreateExclusive(std::string_view name) {
  (void)Close();  // a file still open is let go
  readOnly_ = false;
  path_ = ResolvePath(name);
  if (changesForbidden) return ::access(path_.c_str(), F_OK) == 0 ? kDosFileExists : RefuseCreate(path_);
  if (int rc = OpenFault(path_); rc != kDosOk) return rc;
  const int rc = OpenDescriptor(path_, O_RDWR | O_CREAT | O_EXCL | kWriting, fd_);
  return Recorded(rc, fd_, path_, false, false);
}

int File::OpenOrCreate(std::string_view name) { return OpenOrCreate(name, 0666); }

int File::OpenOrCreatePrivate(std::string_view name) { return OpenOrCreate(name, 0600); }

int File::OpenOrCreate(std::string_view name, unsigned permissions) {
  (void)Close();  // a file still open is let go
  readOnly_ = false;
  path_ = ResolvePath(name);
  if (int rc = OpenFault(path_); rc != kDosOk) return rc;
  if (changesForbidden) {
    // An existing file still opens (its writes are refused); none is made.
    int rc = OpenDescriptor(path_, O_RDWR | kWriting, fd_);
    return rc == kDosFileNotFound ? RefuseCreate(path_) : rc;
  }
  const bool existed = ChangeRecorderArmed() && NameTaken(path_);
  const int rc = OpenDescriptor(path_, O_RDWR | O_CREAT | kWriting, fd_, permissions);
  return Recorded(rc, fd_, path_, existed, false);
}

int File::OpenAppend(std::string_view name) {
  (void)Close();  // a file still open is let go
  readOnly_ = false;
  path_ = ResolvePath(name);
  if (changesForbidden) return RefuseCreate(path_);
  if (int rc = OpenFault(path_); rc != kDosOk) return rc;
  const bool existed = ChangeRecorderArmed() && NameTaken(path_);
  const int rc = OpenDescriptor(path_, O_WRONLY | O_APPEND | O_CREAT | kWriting, fd_);
  return Recorded(rc, fd_, path_, existed, false);
}

namespace {

constexpr unsigned kStatusFields = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE;

std::int64_t Nanoseconds(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// One look at `path` under `directoryFd` (the descriptor itself with
// AT_EMPTY_PATH); errno on failure, `status` then untouched.
int LookAt(int directoryFd, const char* path, int flags, StatusTimes times, FileStatus& status) {
  struct statx sx;
  const unsigned mask = kStatusFields | (times == StatusTimes::Wanted ? STATX_MTIME | STATX_CTIME : 0u);
  if (::statx(directoryFd, path, flags, mask, &sx) != 0) return errno;
  status.identity = {static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino};
  status.size = static_cast<std::int64_t>(sx.stx_size);
  status.regular = S_ISREG(sx.stx_mode);
  status.directory = S_ISDIR(sx.stx_mode);
  // True when owner, group or others may write, so mode 0444 gives false and 0644 true. It does
  // not tell whether this process may write.
  status.writable = (sx.stx_mode & 0222) != 0;
  status.modifiedNs = times == StatusTimes::Wanted ? Nanoseconds(sx.stx_mtime) : 0;
  status.changedNs = times == StatusTimes::Wanted ? Nanoseconds(sx.stx_ctime) : 0;
  return 0;
}

}  // namespace

int File::CreateUnique(std::string_view pattern) {
  (void)Close();  // a file still open is let go
  readOnly_ = false;
  path_ = std::string(pattern);
  if (changesForbidden) return RefuseCreate(path_);
  if (int err = FaultAt(FileOp::Open); err != 0) return DosCodeFromErrno(err);
  fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  return fd_ < 0 ? OpenErrorCode(errno, path_) : Recorded(kDosOk, fd_, path_, false, false);
}

int File::OpenAt(int directoryFd, std::string_view name, OpenMode mode, FileStatus* status) {
  (void)Close();  // a file still open is let go
  readOnly_ = mode == OpenMode::ReadOnly;
  path_ = std::string(name);
  if (int err = FaultAt(FileOp::Open); err != 0) return DosCodeFromErrno(err);
  int flags = (mode == OpenMode::ReadOnly ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  ForgetRefusedSymlink();
  do {
    fd_ = ::openat(directoryFd, path_.c_str(), flags);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    const int err = errno;
    return NoFollowErrorCode(err, directoryFd, path_.c_str(), err == ELOOP ? kDosAccessDenied : DosCodeFromErrno(err));
  }
  FileStatus seen;
  if (LookAt(fd_, "", AT_EMPTY_PATH, StatusTimes::Unwanted, seen) != 0 || !seen.regular) {
    ::close(fd_);
    fd_ = -1;
    return kDosAccessDenied;
  }
  if (status != nullptr) *status = seen;
  if (!readOnly_ && ChangeRecorderArmed()) change_recorder_detail::OpenedAt(fd_, directoryFd, path_, true);
  return kDosOk;
}

int File::CreateAt(int directoryFd, std::string_view name) {
  (void)Close();  // a file still open is let go
  readOnly_ = false;
  path_ = std::string(name);
  if (changesForbidden) return RefuseChange();
  if (int err = FaultAt(FileOp::Open); err != 0) return DosCodeFromErrno(err);
  ForgetRefusedSymlink();
  do {
    fd_ = ::openat(directoryFd, path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ >= 0) {
    if (ChangeRecorderArmed()) change_recorder_detail::OpenedAt(fd_, directoryFd, path_, false);
    return kDosOk;
  }
  const int err = errno;
  return NoFollowErrorCode(err, directoryFd, path_.c_str(), DosCodeFromErrno(err));
}

int File::CreateUnnamedAt(int directoryFd) {
  (void)Close();  // a file still open is let go
  readOnly_ = false;
  path_.clear();
  if (changesForbidden) return RefuseChange();
  if (int err = FaultAt(FileOp::Open); err != 0) return DosCodeFromErrno(err);
  do {
    fd_ = ::openat(directoryFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return DosCodeFromErrno(errno);
  if (ChangeRecorderArmed()) change_recorder_detail::OpenedAt(fd_, directoryFd, "", false);
  return kDosOk;
}

int File::Close() {
  if (fd_ < 0) return kIoFileNotOpen;
  // Write errors the system put off may first show up here, hence the write mapping.
  int result = ::close(fd_) == 0 ? kDosOk : DosCodeFromWriteErrno(errno);
  fd_ = -1;
  offsetInUse_ = offsetAtEnd_ = false;
  return result;
}

// A file opened starts at offset 0: that is where a first user finds it.
void File::UseOffset() const {
  if (offsetInUse_) return;
  offsetInUse_ = true;
  // Size may have moved the offset before anyone used it. After Open and Size on a 500-byte file
  // the offset is 500; the first Read comes through here, goes back to 0 and reads from the start.
  if (offsetAtEnd_) (void)::lseek(fd_, 0, SEEK_SET);
}

int File::Seek(std::int64_t offset) {
  if (fd_ < 0) return kIoFileNotOpen;
  UseOffset();
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ? DosCodeFromErrno(errno) : kDosOk;
}

int File::SeekEnd() {
  if (fd_ < 0) return kIoFileNotOpen;
  UseOffset();
  return ::lseek(fd_, 0, SEEK_END) < 0 ? DosCodeFromErrno(errno) : kDosOk;
}

std::int64_t File::Tell() const {
  if (fd_ < 0) return -1;
  UseOffset();
  return ::lseek(fd_, 0, SEEK_CUR);
}

std::int64_t File::Size() const {
  if (fd_ < 0) return -1;
  // While nobody relies on the offset, a seek to the end yields the size, and the flag records the
  // move for UseOffset. Once the offset is in use it must stay put, so statx answers instead.
  if (!offsetInUse_) {
    offsetAtEnd_ = true;
    return ::lseek(fd_, 0, SEEK_END);
  }
  struct statx sx;
  if (::statx(fd_, "", AT_EMPTY_PATH, STATX_SIZE, &sx) != 0) return -1;
  return static_cast<std::int64_t>(sx.stx_size);
}

int File::Read(void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return kIoFileNotOpen;
  UseOffset();
  if (int err = FaultAt(FileOp::Read); err != 0) return DosCodeFromErrno(err);
  char* out = static_cast<char*>(buffer);
  // got is the running count itself, so it holds the bytes that did arrive even when an error code
  // comes back. At the end of the file it is less than count and the code is 0.
  return TransferAll(count, got, ReadErrorCode, kDosOk,
                     [&](std::size_t done) { return ::read(fd_, out + done, count - done); });
}

int File::Write(const void* buffer, std::size_t count) {
  if (fd_ < 0) return kIoFileNotOpen;
  UseOffset();
  if (changesForbidden) return RefuseChange();
  if (int err = FaultAt(FileOp::Write); err != 0) return DosCodeFromWriteErrno(err);
  const char* in = static_cast<const char*>(buffer);
  const std::int64_t at = ChangeRecorderArmed() ? change_recorder_detail::OffsetOfNextWrite(fd_) : 0;
  std::size_t done = 0;
  const int rc = TransferAll(count, done, DosCodeFromWriteErrno, kIoWriteFailure,
                             [&](std::size_t done) { return ::write(fd_, in + done, count - done); });
  if (ChangeRecorderArmed() && done > 0) change_recorder_detail::Wrote(fd_, in, done, at);
  return rc;
}

int File::ReadAt(void* buffer, std::size_t count, std::int64_t offset, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return kIoFileNotOpen;
  if (offset < 0) return kIoReadPastEnd;
  if (int err = FaultAt(FileOp::Read); err != 0) return DosCodeFromErrno(err);
  char* out = static_cast<char*>(buffer);
  // pread takes its own position and leaves the descriptor's offset alone, so UseOffset is not
  // needed. A resumed transfer adds done: offset 100 with 40 bytes read goes on at 140.
  return TransferAll(count, got, ReadErrorCode, kDosOk, [&](std::size_t done) {
    return ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
  });
}

int File::WriteAt(const void* buffer, std::size_t count, std::int64_t offset) {
  if (fd_ < 0) return kIoFileNotOpen;
  if (offset < 0) return kIoWriteFailure;
  if (changesForbidden) return RefuseChange();
  if (int err = FaultAt(FileOp::Write); err != 0) return DosCodeFromWriteErrno(err);
  const char* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  const int rc = TransferAll(count, done, DosCodeFromWriteErrno, kIoWriteFailure, [&](std::size_t done) {
    return ::pwrite(fd_, in + done, count - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
  });
  if (ChangeRecorderArmed() && done > 0) change_recorder_detail::Wrote(fd_, in, done, offset);
  return rc;
}

int File::Status(FileStatus& status, StatusTimes times) const {
  status = FileStatus{};
  if (fd_ < 0) return kIoFileNotOpen;
  if (int err = LookAt(fd_, "", AT_EMPTY_PATH, times, status); err != 0) return DosCodeFromErrno(err);
  return kDosOk;
}

int File::Truncate(std::int64_t size) {
  if (fd_ < 0) return kIoFileNotOpen;
  if (changesForbidden) return RefuseChange();
  if (int err = FaultAt(FileOp::Truncate); err != 0) return DosCodeFromWriteErrno(err);
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return DosCodeFromWriteErrno(errno);
  if (ChangeRecorderArmed()) change_recorder_detail::Truncated(fd_, size);
  return kDosOk;
}

int File::Sync() {
  if (fd_ < 0) return kIoFileNotOpen;
  if (changesForbidden || syncsSkipped) return kDosOk;  // nothing written, or nothing asked for
  if (int err = FaultAt(FileOp::Sync); err != 0) return DosCodeFromWriteErrno(err);
  CountSyncCall();
  if (::fsync(fd_) != 0) return DosCodeFromWriteErrno(errno);
  if (ChangeRecorderArmed()) change_recorder_detail::SyncedFile(fd_);
  return kDosOk;
}

int File::SyncData() {
  if (fd_ < 0) return kIoFileNotOpen;
  if (changesForbidden || syncsSkipped) return kDosOk;
  if (int err = FaultAt(FileOp::Sync); err != 0) return DosCodeFromWriteErrno(err);
  CountSyncCall();
  if (::fdatasync(fd_) != 0) return DosCodeFromWriteErrno(errno);
  if (ChangeRecorderArmed()) change_recorder_detail::SyncedFile(fd_);
  return kDosOk;
}

int File::LockRange(std::uint64_t offset, std::uint64_t length) {
  if (fd_ < 0) return kDosInvalidHandle;
  if (length == 0) return kDosOk;  // Linux would read 0 as "to the end"
  if (int err = FaultAt(FileOp::Lock); err != 0) return DosCodeFromLockErrno(err);
  // A write lock needs a descriptor open for writing, so a read-only File takes a shared lock:
  // several readers may hold the same range, while a writer's lock on it conflicts.
  return LockAt(fd_, readOnly_ ? F_RDLCK : F_WRLCK, offset, length);
}

int File::UnlockRange(std::uint64_t offset, std::uint64_t length) {
  if (fd_ < 0) return kDosInvalidHandle;
  if (length == 0) return kDosOk;
  return LockAt(fd_, F_UNLCK, offset, length);
}

// openCode tells a failed open from a later failure: when reading or closing fails, the return
// value is not 0 but openCode is.
int ReadWholeFile(std::string_view name, std::string& content, int& openCode) {
  content.clear();
  File file;
  openCode = file.Open(name, OpenMode::ReadOnly);
  if (openCode != kDosOk) return openCode;
  int rc = kDosOk;
  char chunk[65536];
  for (;;) {
    std::size_t got = 0;
    rc = file.Read(chunk, sizeof chunk, got);
    // Read fills the chunk unless the file ends, so a 70,000-byte file gives 65,536, then 4,464,
    // then 0 bytes, which ends the loop.
    if (rc != kDosOk || got == 0) break;
    content.append(chunk, got);
  }
  int closed = file.Close();
  if (rc == kDosOk) rc = closed;
  if (rc != kDosOk) content.clear();  // a part of a file must not pass for all of it
  return rc;
}

int ReadWholeFile(std::string_view name, std::string& content) {
  int openCode = kDosOk;
  return ReadWholeFile(name, content, openCode);
}

int EraseFile(std::string_view name) {
  ForgetRefusedSymlink();
  if (changesForbidden) return RefuseChange();
  std::string path = ResolvePath(name);
  if (int err = FaultAt(FileOp::Unlink); err != 0) return OpenErrorCode(err, path);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
    // Linux unlinks a file nobody may write; DOS refuses a read-only one.
    if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return kDosAccessDenied;
  }
  if (::unlink(path.c_str()) == 0) {
    if (ChangeRecorderArmed()) change_recorder_detail::Unlinked(path);
    return kDosOk;
  }
  return OpenErrorCode(errno, path);
}

bool IsDirectory(std::string_view name) {
  struct stat st;
  std::string path = ResolvePath(name);
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// A name already spelled as on disk is looked at as it is: the exact case
// wins anyway, and the look-up whatever the case costs a directory search.
int LookAsWrittenOrResolved(std::string_view name, StatusTimes times, FileStatus& status, std::string& path) {
  if (!name.empty() && name.find('\\') == std::string_view::npos) {
    path = std::string(name);
    // Any failure here, not only a missing name, leads on to the resolved spelling. path keeps the
    // last spelling tried, from which StatusOfPath picks code 2 or 3.
    if (LookAt(AT_FDCWD, path.c_str(), 0, times, status) == 0) return 0;
  }
  path = ResolvePath(name);
  return path.empty() ? ENOENT : LookAt(AT_FDCWD, path.c_str(), 0, times, status);
}

}  // namespace

int StatusOfPath(std::string_view name, FileStatus& status, StatusTimes times) {
  status = FileStatus{};
  std::string path;
  if (int err = LookAsWrittenOrResolved(name, times, status, path); err != 0) return OpenErrorCode(err, path);
  return kDosOk;
}

bool PathExists(std::string_view name) {
  FileStatus status;
  std::string path;
  return LookAsWrittenOrResolved(name, StatusTimes::Unwanted, status, path) == 0;
}

int UnlinkFile(std::string_view name) {
  if (changesForbidden) return RefuseChange();
  std::string path = ResolvePath(name);
  if (int err = FaultAt(FileOp::Unlink); err != 0) return OpenErrorCode(err, path);
  if (::unlink(path.c_str()) != 0) return OpenErrorCode(errno, path);
  if (ChangeRecorderArmed()) change_recorder_detail::Unlinked(path);
  return kDosOk;
}

int LinkFile(std::string_view from, std::string_view to) {
  if (changesForbidden) return RefuseChange();
  std::string source = ResolvePath(from), target = ResolvePath(to);
  if (int err = FaultAt(FileOp::Link); err != 0) return DosCodeFromWriteErrno(err);
  if (::link(source.c_str(), target.c_str()) != 0) return DosCodeFromWriteErrno(errno);
  if (ChangeRecorderArmed()) change_recorder_detail::Linked(source, target);
  return kDosOk;
}

int RenameFile(std::string_view from, std::string_view to) {
  if (changesForbidden) return RefuseChange();
  std::string source = ResolvePath(from), target = ResolvePath(to);
  if (int err = FaultAt(FileOp::Rename); err != 0) return DosCodeFromWriteErrno(err);
  if (::rename(source.c_str(), target.c_str()) != 0) return DosCodeFromWriteErrno(errno);
  if (ChangeRecorderArmed()) change_recorder_detail::Renamed(source, target);
  return kDosOk;
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::getpid()); }

int ProbeAppend(std::string_view name) {
  ForgetRefusedSymlink();
  const std::string path = ResolvePath(name);
  if (path.empty()) return kDosPathNotFound;
  if (IsSymlink(AT_FDCWD, path.c_str())) return DosCodeForRefusedSymlink();  // as the append would find it
  struct stat st;
  if (::stat(path.c_str(), &st) == 0)
    return !S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) == 0 ? kDosOk : kDosAccessDenied;
  if (!ParentDirectoryExists(name)) return kDosPathNotFound;
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return ::access(directory.c_str(), W_OK) == 0 ? kDosFileNotFound : kDosAccessDenied;
}

}  // namespace ossmek

#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_error.h"
#include "platform/path.h"

namespace ossmek {

namespace {

// A lock file removed between each open and lock this often is not the
// turn of another run but a fault.
constexpr int kMaxLockAttempts = 100;

// A signal can interrupt a blocking flock, so EINTR means another try; any other errno is left for
// the caller to map.
int LockRetryingInterrupts(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

int OpenLockFile(const std::string& path, int& fd) {
  ForgetRefusedSymlink();
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return kDosOk;
  const int err = errno;
  return err == ELOOP && IsSymlink(path) ? DosCodeForRefusedSymlink() : DosCodeFromErrno(err);
}

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The locked file is still the one the name stands for: the run that held it
// before may have removed it between this run's open and its lock.
bool StillNamed(int fd, const std::string& path, FileIdentity& identity) {
  struct stat opened, named;
  if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  identity = IdentityOf(opened);
  return S_ISREG(opened.st_mode) && identity == IdentityOf(named);
}

}  // namespace

RunLock::~RunLock() { Release(); }

void RunLock::Release() {
  if (fd_ < 0) return;
  // Removed while still locked, so no other run can hold a lock on it then.
  struct stat named;
  if (::lstat(path_.c_str(), &named) == 0 && IdentityOf(named) == identity_) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

int RunLock::Take(const std::string& path, bool wait, const std::function<void()>& onWait,
                  std::chrono::steady_clock::duration& waited) {
  Release();
  path_ = path;
  waited = {};
  bool told = false;
  std::chrono::steady_clock::time_point start{};
  for (int attempt = 0;; ++attempt) {
    if (attempt == kMaxLockAttempts) return kDosAccessDenied;
    if (int rc = OpenLockFile(path_, fd_); rc != kDosOk) return rc;
    if (LockRetryingInterrupts(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err != EWOULDBLOCK) {
        ::close(fd_);
        fd_ = -1;
        return DosCodeFromLockErrno(err);
      }
      if (!wait) {
        ::close(fd_);
        fd_ = -1;
        return kDosLockViolation;
      }
      if (!told) {
        told = true;
        start = std::chrono::steady_clock::now();
        if (onWait) onWait();
      }
      if (LockRetryingInterrupts(fd_, LOCK_EX) != 0) {
        const int failed = errno;
        ::close(fd_);
        fd_ = -1;
        return DosCodeFromLockErrno(failed);
      }
    }
    if (StillNamed(fd_, path_, identity_)) break;
    ::close(fd_);  // a file its last holder removed: the lock is on the new one
    fd_ = -1;
  }
  if (told) waited = std::chrono::steady_clock::now() - start;
  return kDosOk;
}

}  // namespace ossmek

#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos_error.h"
#include "platform/path.h"

namespace ossmek {

namespace {

int LockRetryingInterrupts(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);
}

int RunLock::Take(std::string_view name, bool wait, const std::function<void()>& onWait) {
  const std::string path = ResolvePath(name);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) return DosCodeFromErrno(errno, ParentDirectoryExists(name));
  if (LockRetryingInterrupts(fd_, LOCK_EX | LOCK_NB) == 0) return kDosOk;
  if (errno != EWOULDBLOCK) return DosCodeFromLockErrno(errno);
  if (!wait) return kDosLockViolation;
  if (onWait) onWait();
  if (LockRetryingInterrupts(fd_, LOCK_EX) == 0) return kDosOk;
  return DosCodeFromLockErrno(errno);
}

}  // namespace ossmek

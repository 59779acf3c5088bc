/*
 * Takes the lock on its own duplicate of the caller's descriptor, trying first without blocking so
 * that a waiting caller can be told before the blocking attempt starts.
 */
#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_error.h"

namespace ossmek {

namespace {

// A signal can interrupt a blocking flock, so EINTR means another try; any other errno is left for
// the caller to map.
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

int RunLock::Take(const File& file, bool wait, const std::function<void()>& onWait) {
  return Take(file.fd_, wait, onWait);
}

int RunLock::Take(const TextFileReader& file, bool wait, const std::function<void()>& onWait) {
  return Take(file.Descriptor(), wait, onWait);
}

int RunLock::Take(int descriptor, bool wait, const std::function<void()>& onWait) {
  // The duplicate refers to the same open file, so the lock outlasts the caller closing its own
  // descriptor.
  fd_ = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return DosCodeFromErrno(errno);
  if (LockRetryingInterrupts(fd_, LOCK_EX | LOCK_NB) == 0) return kDosOk;
  if (errno != EWOULDBLOCK) return DosCodeFromLockErrno(errno);
  if (!wait) return kDosLockViolation;
  if (onWait) onWait();
  if (LockRetryingInterrupts(fd_, LOCK_EX) == 0) return kDosOk;
  return DosCodeFromLockErrno(errno);
}

}  // namespace ossmek

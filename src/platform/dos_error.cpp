/*
 * Turns errno values into DOS result codes and remembers, per thread, the last errno that went
 * through the main table. Write and lock failures get their own answers first and fall back to
 * that table. A refused symlink is noted beside the errno until another failure is mapped or the
 * note is dropped.
 */
#include "platform/dos_error.h"

#include <cerrno>

namespace ossmek {

namespace {

thread_local int lastErrno = 0;
thread_local bool lastWasRefusedSymlink = false;

}  // namespace

int LastMappedErrno() { return lastErrno; }

// Callers map the ELOOP through the table first; this must come after, since the table clears the
// flag.
int DosCodeForRefusedSymlink() {
  lastErrno = ELOOP;
  lastWasRefusedSymlink = true;
  return kDosAccessDenied;
}

bool LastFailureWasRefusedSymlink() { return lastWasRefusedSymlink && lastErrno == ELOOP; }

void ForgetRefusedSymlink() { lastWasRefusedSymlink = false; }

int DosCodeFromErrno(int err, bool parentExists) {
  // A 0 leaves the earlier failure noted.
  if (err != 0) {  // for the reason line of the report
    lastErrno = err;
    lastWasRefusedSymlink = false;
  }
  switch (err) {
    case 0:
      return kDosOk;
    case ENOENT:
      return parentExists ? kDosFileNotFound : kDosPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
    case ENOTEMPTY:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case EINVAL:
      return kDosInvalidFunction;
    case ENOMEM:
      return kHeapOverflow;
    case EXDEV:
      return 17;  // not the same device
    case EEXIST:
      return kDosFileExists;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kIoWriteFailure;
    case EIO:
      return kIoReadPastEnd;  // the read error; writes go through DosCodeFromWriteErrno
    case EROFS:
      return kDosWriteProtected;
    case ENXIO:
    case ENODEV:
      return 152;  // drive not ready
    // TransferAll in file.cpp retries code 5, so an unlisted errno such as EAGAIN is retried too.
    default:
      return kDosAccessDenied;
  }
}

int DosCodeFromWriteErrno(int err) {
  // ENOSPC needs no case here, as the table already gives 101.
  if (err == EIO) return kIoWriteFailure;
  return DosCodeFromErrno(err);
}

int DosCodeFromLockErrno(int err) {
  switch (err) {
    case EAGAIN:
    // Either errno can mean a conflicting lock; the table would turn both into 5.
    case EACCES:
      return kDosLockViolation;
    case EINVAL:
    case ENOLCK:
    case EOPNOTSUPP:
      return kDosInvalidFunction;
    default:
      return DosCodeFromErrno(err);
  }
}

}  // namespace ossmek

#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "platform/dos_error.h"
#include "platform/path.h"

namespace ossmek {

namespace {

// The system's own words for ELOOP ("Too many levels of symbolic links")
// would not tell the operator what happened.
constexpr const char* kRefusedSymlinkText = "Symbolic link not followed";

// The errno a failure with this code most often comes from.
int UsualErrno(int dosCode) {
  switch (dosCode) {
    case kDosFileNotFound:
    case kDosPathNotFound: return ENOENT;
    case kDosTooManyOpenFiles: return EMFILE;
    case kDosAccessDenied: return EACCES;
    case kDosInvalidHandle: return EBADF;
    case kDosLockViolation: return EAGAIN;
    case kDosFileExists: return EEXIST;
    case kIoWriteFailure: return ENOSPC;
    case kIoReadPastEnd: return EIO;
    case kDosWriteProtected: return EROFS;
    case kHeapOverflow: return ENOMEM;
    default: return 0;
  }
}

}  // namespace

std::string SystemErrorText(int dosCode) {
  if (dosCode == kDosAccessDenied && LastFailureWasRefusedSymlink()) return kRefusedSymlinkText;
  int err = LastMappedErrno();
  if (err == 0 || (DosCodeFromErrno(err) != dosCode && DosCodeFromWriteErrno(err) != dosCode &&
                   !(err == ENOENT && dosCode == kDosPathNotFound)))
    err = UsualErrno(dosCode);
  if (err == 0) return "error " + std::to_string(dosCode);
  return std::strerror(err);
}

std::string FileFailureReason(std::string_view path, int dosCode) {
  // Opening a directory as a file is refused without the system saying why.
  struct stat st;
  const std::string name(path);
  if (dosCode == kDosAccessDenied && LastFailureWasRefusedSymlink()) return name + ": " + kRefusedSymlinkText;
  if (dosCode == kDosAccessDenied && ::stat(ResolvePath(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return name + ": " + std::strerror(EISDIR);
  return name + ": " + SystemErrorText(dosCode);
}

}  // namespace ossmek

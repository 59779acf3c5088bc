// DOS-style result codes, mapped from errno in one table.
#pragma once

namespace ossmek {

// Well-known codes used across the program.
enum DosCode : int {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosNoMoreFiles = 18,
  kDosLockViolation = 33,
  kDosFileExists = 80,
  kIoReadPastEnd = 100,
  kIoWriteFailure = 101,
  kIoFileNotOpen = 103,
  kDosWriteProtected = 150,
  kHeapOverflow = 203,
};

// errno -> DOS code. ENOENT gives 2 when the directory part exists and 3 when it
// does not; the caller says which (resolving the path tells it).
[[nodiscard]] int DosCodeFromErrno(int err, bool parentExists = true);
// The same table for a failed write: lack of room and device errors are 101.
[[nodiscard]] int DosCodeFromWriteErrno(int err);
// The same table for a failed byte-range lock: a lock held elsewhere is 33; a
// file system without lock support answers 1, as DOS does without SHARE.
[[nodiscard]] int DosCodeFromLockErrno(int err);

// The errno of the last failed system call the table mapped (0 for none), so
// a report can give the system's own words for it.
[[nodiscard]] int LastMappedErrno();

// A name refused because its last component is a symbolic link, which the
// program never writes through: access denied (5), noted so that the reason
// line says why.
[[nodiscard]] int DosCodeForRefusedSymlink();
// True when the last failure noted was such a refusal.
[[nodiscard]] bool LastFailureWasRefusedSymlink();
// Called as an open or other look at a name starts: a refusal noted for an
// earlier name must not give the reason of a failure of this one.
void ForgetRefusedSymlink();

}  // namespace ossmek

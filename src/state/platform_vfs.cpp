#include "state/platform_vfs.h"

#include <cerrno>

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "platform/directory.h"
#include "platform/file.h"

namespace ossmek {
namespace {

constexpr const char* kVfsName = "ossmek-platform";
// What SQLite's unix VFS answers on Linux, for the files it does not open here.
constexpr int kSectorSize = 4096;
constexpr int kDeviceCharacteristics = SQLITE_IOCAP_POWERSAFE_OVERWRITE;

sqlite3_vfs*& UnixVfs() {
  static sqlite3_vfs* unix = nullptr;
  return unix;
}

// The platform's descriptors of one database, shared by its connections in
// the process: closing one would drop the POSIX locks of all of them.
struct SharedDatabase {
  File readOnly, readWrite;
  int users = 0;
};

// Never destroyed: a store held by a static object closes its database during
// the process's exit, after any function-local static made later is gone.
std::map<std::pair<std::uint64_t, std::uint64_t>, SharedDatabase>& Databases() {
  static auto* databases = new std::map<std::pair<std::uint64_t, std::uint64_t>, SharedDatabase>;
  return *databases;
}

std::pair<std::uint64_t, std::uint64_t> KeyOf(const FileIdentity& identity) {
  return {identity.device, identity.inode};
}

// One open file: the main database has `unix` (its locks and shared memory)
// and a shared platform descriptor; a WAL or journal has its own descriptor.
struct Handle {
  sqlite3_file* unix = nullptr;
  File own;
  File* io = &own;
  std::pair<std::uint64_t, std::uint64_t> shared{};
  bool isShared = false;
  std::string name;
  bool deleteOnClose = false;
  bool syncDirectory = false;  // made by this open: its name is synced with its first sync
};

struct PlatformFile {
  sqlite3_file base;
  Handle* handle;
  // The unix VFS's file of a main database follows.
};

Handle& HandleOf(sqlite3_file* file) { return *reinterpret_cast<PlatformFile*>(file)->handle; }

// A name made, or removed, in the directory survives a power failure.
int SyncDirectoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  Directory directory;
  if (directory.Open(slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash)) != kDosOk)
    return SQLITE_IOERR_DIR_FSYNC;
  return directory.Sync() == kDosOk ? SQLITE_OK : SQLITE_IOERR_DIR_FSYNC;
}

// Opens the platform's file for `name` as the flags ask; one that exists
// under another spelling (the platform resolves case) is not the file SQLite
// locks, and is refused.
int OpenPlatformFile(File& file, const char* name, int flags) {
  int rc;
  if (flags & SQLITE_OPEN_READONLY) rc = file.Open(name, OpenMode::ReadOnly);
  else if (flags & SQLITE_OPEN_CREATE) rc = file.OpenOrCreatePrivate(name);
  else rc = file.Open(name, OpenMode::ReadWrite);
  if (rc != kDosOk) return SQLITE_CANTOPEN;
  if (file.Path() != name) {
    (void)file.Close();
    return SQLITE_CANTOPEN;
  }
  return SQLITE_OK;
}

// The main database's descriptor, shared with the process's other connections to it.
int OpenShared(Handle& handle, const char* name, int flags) {
  const bool writable = (flags & SQLITE_OPEN_READONLY) == 0;
  FileStatus status;
  if (StatusOfPath(name, status, StatusTimes::Unwanted) == kDosOk) {
    auto found = Databases().find(KeyOf(status.identity));
    if (found != Databases().end()) {
      File& file = writable ? found->second.readWrite : found->second.readOnly;
      if (!file.IsOpen()) {
        if (const int rc = OpenPlatformFile(file, name, flags); rc != SQLITE_OK) return rc;
      }
      ++found->second.users;
      handle.io = &file;
      handle.shared = found->first;
      handle.isShared = true;
      return SQLITE_OK;
    }
  }
  File file;
  if (const int rc = OpenPlatformFile(file, name, flags); rc != SQLITE_OK) return rc;
  if (file.Status(status, StatusTimes::Unwanted) != kDosOk) return SQLITE_CANTOPEN;
  SharedDatabase& database = Databases()[KeyOf(status.identity)];
  File& slot = writable ? database.readWrite : database.readOnly;
  slot = std::move(file);
  ++database.users;
  handle.io = &slot;
  handle.shared = KeyOf(status.identity);
  handle.isShared = true;
  return SQLITE_OK;
}

void ReleaseShared(Handle& handle) {
  if (!handle.isShared) return;
  handle.isShared = false;
  auto found = Databases().find(handle.shared);
  if (found != Databases().end() && --found->second.users == 0) Databases().erase(found);
}

int Close(sqlite3_file* file) {
  Handle* handle = &HandleOf(file);
  int rc = SQLITE_OK;
  if (handle->unix != nullptr && handle->unix->pMethods != nullptr) rc = handle->unix->pMethods->xClose(handle->unix);
  ReleaseShared(*handle);
  if (handle->own.IsOpen() && handle->own.Close() != kDosOk) rc = SQLITE_IOERR_CLOSE;
  if (handle->deleteOnClose) (void)UnlinkFile(handle->name);
  delete handle;
  reinterpret_cast<PlatformFile*>(file)->handle = nullptr;
  return rc;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  std::size_t got = 0;
  if (HandleOf(file).io->ReadAt(buffer, static_cast<std::size_t>(amount), offset, got) != kDosOk) return SQLITE_IOERR_READ;
  if (got == static_cast<std::size_t>(amount)) return SQLITE_OK;
  // SQLite reads past the end as zeros, and must be told.
  std::memset(static_cast<char*>(buffer) + got, 0, static_cast<std::size_t>(amount) - got);
  return SQLITE_IOERR_SHORT_READ;
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  if (HandleOf(file).io->WriteAt(buffer, static_cast<std::size_t>(amount), offset) == kDosOk) return SQLITE_OK;
  // A full disk is told apart, as SQLite's own file layer does: it says why.
  return errno == ENOSPC || errno == EDQUOT ? SQLITE_FULL : SQLITE_IOERR_WRITE;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  return HandleOf(file).io->Truncate(size) == kDosOk ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}

int Sync(sqlite3_file* file, int) {
  Handle& handle = HandleOf(file);
  if (handle.io->SyncData() != kDosOk) return SQLITE_IOERR_FSYNC;
  if (!handle.syncDirectory) return SQLITE_OK;
  const int rc = SyncDirectoryOf(handle.name);
  if (rc == SQLITE_OK) handle.syncDirectory = false;
  return rc;
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  const std::int64_t bytes = HandleOf(file).io->Size();
  if (bytes < 0) return SQLITE_IOERR_FSTAT;
  *size = bytes;
  return SQLITE_OK;
}

// Locks are the unix VFS's, on the main database only (SQLite locks no other file).
int Lock(sqlite3_file* file, int level) {
  sqlite3_file* unix = HandleOf(file).unix;
  return unix == nullptr ? SQLITE_OK : unix->pMethods->xLock(unix, level);
}

int Unlock(sqlite3_file* file, int level) {
  sqlite3_file* unix = HandleOf(file).unix;
  return unix == nullptr ? SQLITE_OK : unix->pMethods->xUnlock(unix, level);
}

int CheckReservedLock(sqlite3_file* file, int* reserved) {
  sqlite3_file* unix = HandleOf(file).unix;
  if (unix != nullptr) return unix->pMethods->xCheckReservedLock(unix, reserved);
  *reserved = 0;
  return SQLITE_OK;
}

int FileControl(sqlite3_file* file, int op, void* argument) {
  sqlite3_file* unix = HandleOf(file).unix;
  if (unix == nullptr) return SQLITE_NOTFOUND;
  // The unix VFS would grow its own descriptor for these: the platform's writes grow the file.
  if (op == SQLITE_FCNTL_SIZE_HINT || op == SQLITE_FCNTL_CHUNK_SIZE) return SQLITE_OK;
  return unix->pMethods->xFileControl(unix, op, argument);
}

int SectorSize(sqlite3_file* file) {
  sqlite3_file* unix = HandleOf(file).unix;
  return unix == nullptr ? kSectorSize : unix->pMethods->xSectorSize(unix);
}

int DeviceCharacteristics(sqlite3_file* file) {
  sqlite3_file* unix = HandleOf(file).unix;
  return unix == nullptr ? kDeviceCharacteristics : unix->pMethods->xDeviceCharacteristics(unix);
}

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory) {
  sqlite3_file* unix = HandleOf(file).unix;
  return unix == nullptr ? SQLITE_IOERR_SHMMAP : unix->pMethods->xShmMap(unix, region, size, extend, memory);
}

int ShmLock(sqlite3_file* file, int offset, int count, int flags) {
  sqlite3_file* unix = HandleOf(file).unix;
  return unix == nullptr ? SQLITE_IOERR_SHMLOCK : unix->pMethods->xShmLock(unix, offset, count, flags);
}

void ShmBarrier(sqlite3_file* file) {
  sqlite3_file* unix = HandleOf(file).unix;
  if (unix != nullptr) unix->pMethods->xShmBarrier(unix);
}

int ShmUnmap(sqlite3_file* file, int deleteFlag) {
  sqlite3_file* unix = HandleOf(file).unix;
  return unix == nullptr ? SQLITE_OK : unix->pMethods->xShmUnmap(unix, deleteFlag);
}

// Version 2: shared memory, and no memory-mapped reads (they would pass the platform).
const sqlite3_io_methods kMethods = {2,        Close,     Read,   Write,          Truncate,    Sync,
                                     FileSize, Lock,      Unlock, CheckReservedLock, FileControl, SectorSize,
                                     DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap,
                                     nullptr,  nullptr};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  // A file without a name (a temporary one, outside the state directory,
  // gone with its connection) is the unix VFS's alone.
  if (name == nullptr) return UnixVfs()->xOpen(UnixVfs(), name, file, flags, outFlags);
  auto* platformFile = reinterpret_cast<PlatformFile*>(file);
  platformFile->base.pMethods = nullptr;
  auto* handle = new Handle;
  handle->name = name;
  handle->deleteOnClose = (flags & SQLITE_OPEN_DELETEONCLOSE) != 0;
  int rc;
  if (flags & SQLITE_OPEN_MAIN_DB) {
    rc = OpenShared(*handle, name, flags);
    if (rc == SQLITE_OK) {
      handle->unix = reinterpret_cast<sqlite3_file*>(platformFile + 1);
      handle->unix->pMethods = nullptr;
      rc = UnixVfs()->xOpen(UnixVfs(), name, handle->unix, flags, outFlags);
      if (rc != SQLITE_OK) {
        if (handle->unix->pMethods != nullptr) handle->unix->pMethods->xClose(handle->unix);
        ReleaseShared(*handle);
      }
    }
  } else {
    const bool existed = PathExists(name);
    rc = OpenPlatformFile(handle->own, name, flags);
    handle->syncDirectory = !existed && (flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
    if (outFlags != nullptr) *outFlags = flags;
  }
  if (rc != SQLITE_OK) {
    delete handle;
    return rc;
  }
  platformFile->handle = handle;
  platformFile->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int syncDirectory) {
  const int rc = UnlinkFile(name);
  if (rc == kDosFileNotFound || rc == kDosPathNotFound) return SQLITE_IOERR_DELETE_NOENT;
  if (rc != kDosOk) return SQLITE_IOERR_DELETE;
  return syncDirectory ? SyncDirectoryOf(name) : SQLITE_OK;
}

// Looks, names, time and randomness change nothing: the unix VFS answers them.
int Access(sqlite3_vfs*, const char* name, int flags, int* result) {
  return UnixVfs()->xAccess(UnixVfs(), name, flags, result);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return UnixVfs()->xFullPathname(UnixVfs(), name, size, out);
}
int Randomness(sqlite3_vfs*, int size, char* out) { return UnixVfs()->xRandomness(UnixVfs(), size, out); }
int SleepMicroseconds(sqlite3_vfs*, int microseconds) { return UnixVfs()->xSleep(UnixVfs(), microseconds); }
int CurrentTime(sqlite3_vfs*, double* now) { return UnixVfs()->xCurrentTime(UnixVfs(), now); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) { return UnixVfs()->xCurrentTimeInt64(UnixVfs(), now); }
int LastError(sqlite3_vfs*, int size, char* out) { return UnixVfs()->xGetLastError(UnixVfs(), size, out); }

}  // namespace

const char* PlatformVfsName() {
  static sqlite3_vfs vfs;
  static const bool registered = [] {
    UnixVfs() = sqlite3_vfs_find("unix");
    if (UnixVfs() == nullptr) UnixVfs() = sqlite3_vfs_find(nullptr);
    std::memset(&vfs, 0, sizeof vfs);
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(PlatformFile)) + UnixVfs()->szOsFile;
    vfs.mxPathname = UnixVfs()->mxPathname;
    vfs.zName = kVfsName;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xRandomness = Randomness;
    vfs.xSleep = SleepMicroseconds;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = LastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  }();
  // Unregistered, the name opens nothing ("no such vfs"): never the unix VFS unguarded.
  (void)registered;
  return kVfsName;
}

}  // namespace ossmek

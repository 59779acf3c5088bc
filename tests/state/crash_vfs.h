// An SQLite VFS over the default one that ends the process at the nth write
// or sync of any file, as a crash at that point would: for the tests that
// kill a run while it commits its state. It can also fail every write from
// the nth on as a full disk would.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>

namespace ossmek::testing {

// Places a counting layer between SQLite and the platform's default VFS. Each opened file is a
// ShimFile whose method table forwards to the real file stored behind it in the same allocation.
// Writes, truncates, syncs and file deletions pass through Change first, which counts them and may
// end the process; the other calls go straight through. The counter, the two trigger points and
// the real VFS are shared by all connections of the process. Arm or FailWritesFrom has to come
// before a database is opened under kName, because they register that name.
class CrashVfs {
 public:
  static constexpr const char* kName = "ossmek-crash";

  // Registers the VFS (once) and arms it: the nth write or sync from now
  // calls _exit(0); 0 disarms it. CountedChanges() tells how many there were.
  static void Arm(long nth) {
    Register();
    // Counting restarts here, so after ten earlier changes Arm(3) stops at the third new one.
    Counter() = 0;
    Target() = nth;
  }
  static long CountedChanges() { return Counter(); }
  // The nth write from now and every one after it fail (SQLITE_FULL); 0 stops that.
  static void FailWritesFrom(long nth) {
    Register();
    Counter() = 0;
    // With no target set, Change only counts, so the process lives on to see the failed writes.
    Target() = 0;
    FailFrom() = nth;
  }

 private:
  struct ShimFile {
    // Has to stay the first member: SQLite hands back a pointer to base, and RealOf casts it to
    // the whole ShimFile.
    sqlite3_file base;
    sqlite3_file* real;
  };

  static long& Counter() {
    static long counter = 0;
    return counter;
  }
  static long& Target() {
    static long target = 0;
    return target;
  }
  static long& FailFrom() {
    static long from = 0;
    return from;
  }
  static sqlite3_vfs*& Real() {
    static sqlite3_vfs* real = nullptr;
    return real;
  }
  static void Change() {
    ++Counter();
    // Runs before the call is forwarded, so the nth change itself is not made: after Arm(1) the
    // first write never reaches the file. _exit skips destructors and exit handlers, so SQLite
    // cannot roll back or checkpoint on the way out.
    if (Target() != 0 && Counter() == Target()) ::_exit(0);
  }
  static sqlite3_file* RealOf(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->real; }

  static int Close(sqlite3_file* f) { return RealOf(f)->pMethods->xClose(RealOf(f)); }
  static int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return RealOf(f)->pMethods->xRead(RealOf(f), b, n, o);
  }
  static int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    Change();
    // The count includes truncates, syncs and deletions. After FailWritesFrom(3), with a write, a
    // sync and two more writes, the first write passes and the last two, counted 3 and 4, fail.
    if (FailFrom() != 0 && Counter() >= FailFrom()) return SQLITE_FULL;
    return RealOf(f)->pMethods->xWrite(RealOf(f), b, n, o);
  }
  static int Truncate(sqlite3_file* f, sqlite3_int64 s) {
    Change();
    return RealOf(f)->pMethods->xTruncate(RealOf(f), s);
  }
  static int Sync(sqlite3_file* f, int flags) {
    Change();
    return RealOf(f)->pMethods->xSync(RealOf(f), flags);
  }
  static int FileSize(sqlite3_file* f, sqlite3_int64* s) { return RealOf(f)->pMethods->xFileSize(RealOf(f), s); }
  static int Lock(sqlite3_file* f, int l) { return RealOf(f)->pMethods->xLock(RealOf(f), l); }
  static int Unlock(sqlite3_file* f, int l) { return RealOf(f)->pMethods->xUnlock(RealOf(f), l); }
  static int CheckReserved(sqlite3_file* f, int* r) { return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), r); }
  static int FileControl(sqlite3_file* f, int op, void* a) {
    return RealOf(f)->pMethods->xFileControl(RealOf(f), op, a);
  }
  static int SectorSize(sqlite3_file* f) { return RealOf(f)->pMethods->xSectorSize(RealOf(f)); }
  static int DeviceCharacteristics(sqlite3_file* f) { return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f)); }
  // Changes to the WAL's shared memory are not counted as crash points.
  static int ShmMap(sqlite3_file* f, int i, int s, int e, void volatile** p) {
    return RealOf(f)->pMethods->xShmMap(RealOf(f), i, s, e, p);
  }
  static int ShmLock(sqlite3_file* f, int o, int n, int fl) {
    return RealOf(f)->pMethods->xShmLock(RealOf(f), o, n, fl);
  }
  static void ShmBarrier(sqlite3_file* f) { RealOf(f)->pMethods->xShmBarrier(RealOf(f)); }
  static int ShmUnmap(sqlite3_file* f, int d) { return RealOf(f)->pMethods->xShmUnmap(RealOf(f), d); }
  static int Fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
    return RealOf(f)->pMethods->xFetch(RealOf(f), o, n, p);
  }
  static int Unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
    return RealOf(f)->pMethods->xUnfetch(RealOf(f), o, p);
  }

  static const sqlite3_io_methods* Methods() {
    // Version 3 makes SQLite use the table down to Fetch and Unfetch; the shared memory entries,
    // which WAL needs, count from version 2.
    static const sqlite3_io_methods methods = {3,
                                               Close,
                                               Read,
                                               Write,
                                               Truncate,
                                               Sync,
                                               FileSize,
                                               Lock,
                                               Unlock,
                                               CheckReserved,
                                               FileControl,
                                               SectorSize,
                                               DeviceCharacteristics,
                                               ShmMap,
                                               ShmLock,
                                               ShmBarrier,
                                               ShmUnmap,
                                               Fetch,
                                               Unfetch};
    return &methods;
  }

  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* shim = reinterpret_cast<ShimFile*>(file);
    // The real file's structure begins right after the shim, in the space that szOsFile reserves
    // for it.
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->base.pMethods = nullptr;
    const int rc = Real()->xOpen(Real(), name, shim->real, flags, outFlags);
    // SQLite calls xClose after a failed open too if pMethods is set, so the shim shows methods
    // exactly when the real file has some to close.
    if (shim->real->pMethods != nullptr) shim->base.pMethods = Methods();
    return rc;
  }
  static int Delete(sqlite3_vfs*, const char* name, int sync) {
    // In rollback journal mode deleting the journal is what commits, so a deletion is a crash
    // point as well.
    Change();
    return Real()->xDelete(Real(), name, sync);
  }
  static int Access(sqlite3_vfs*, const char* n, int f, int* r) { return Real()->xAccess(Real(), n, f, r); }
  static int FullPathname(sqlite3_vfs*, const char* n, int size, char* out) {
    return Real()->xFullPathname(Real(), n, size, out);
  }
  static int Randomness(sqlite3_vfs*, int n, char* out) { return Real()->xRandomness(Real(), n, out); }
  static int Sleep(sqlite3_vfs*, int us) { return Real()->xSleep(Real(), us); }
  static int CurrentTime(sqlite3_vfs*, double* t) { return Real()->xCurrentTime(Real(), t); }
  static int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return Real()->xCurrentTimeInt64(Real(), t); }
  static int LastError(sqlite3_vfs*, int n, char* b) { return Real()->xGetLastError(Real(), n, b); }

  static void Register() {
    static sqlite3_vfs vfs;
    // SQLite keeps a pointer to the static vfs in its list, so a second pass must not clear a
    // structure that is already linked in.
    if (Real() != nullptr) return;
    Real() = sqlite3_vfs_find(nullptr);
    std::memset(&vfs, 0, sizeof vfs);
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per file: with a 16-byte ShimFile and a real file of 120
    // bytes, 136.
    vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + Real()->szOsFile;
    vfs.mxPathname = Real()->mxPathname;
    vfs.zName = kName;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = LastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    // The 0 leaves the default VFS as it is: only connections that ask for kName are counted or
    // stopped.
    sqlite3_vfs_register(&vfs, 0);
  }
};

}  // namespace ossmek::testing

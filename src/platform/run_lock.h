// One run at a time per configuration: an exclusive flock(2) on a lock file
// of the run's own, mode 0600, in a directory of its own (the state
// directory). A file anyone may read, such as the configuration, would let
// any reader hold the lock and stop every run. The lock belongs to the open
// file, so it ends with the process however it ends; the file is removed
// while the lock is still held, and a run that then finds its lock on a file
// no longer named so takes the lock again.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/file.h"

namespace ossmek {

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();  // removes the lock file and lets the lock go
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock on the file `path` (a Linux path), created when missing
  // and never through a symlink (5 then), and holds it while this object
  // lives. When another run holds it: with `wait` false returns
  // kDosLockViolation at once; otherwise calls `onWait` and blocks until the
  // lock is free. `waited` tells how long that took. Other results are DOS
  // codes (1 where the file system has no locks). The lock file is the
  // program's own, not the operator's: a trial run makes it too.
  [[nodiscard]] int Take(const std::string& path, bool wait, const std::function<void()>& onWait,
                         std::chrono::steady_clock::duration& waited);

 private:
  void Release();

  int fd_ = -1;
  std::string path_;
  FileIdentity identity_;
};

}  // namespace ossmek

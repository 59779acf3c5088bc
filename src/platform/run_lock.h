// One run at a time per configuration: an exclusive flock(2) on the
// configuration file itself, on the very file being read (a duplicate of its
// read-only descriptor). The lock belongs to the open file, so it ends with
// the process however it ends, and the file is never written, created or
// given a companion lock file.
#pragma once

#include <functional>
#include <string_view>

#include "platform/file.h"
#include "platform/text_file.h"

namespace ossmek {

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock on the open file `descriptor` and holds it while this
  // object lives. When another run holds it: with `wait` false returns
  // kDosLockViolation at once; otherwise calls `onWait` and blocks until the
  // lock is free. Other results are DOS codes.
  [[nodiscard]] int Take(const File& file, bool wait, const std::function<void()>& onWait);
  [[nodiscard]] int Take(const TextFileReader& file, bool wait, const std::function<void()>& onWait);

 private:
  [[nodiscard]] int Take(int descriptor, bool wait, const std::function<void()>& onWait);

  int fd_ = -1;
};

}  // namespace ossmek

// A test-only switch inside the platform's file operations: the Nth operation
// of a kind fails with a chosen errno (mapped to its DOS code as a real failure
// would be), or calls a hook just before it runs (a crash test ends a forked
// child there). Compiled into every build and off unless a test arms it; off,
// an operation pays one counter increment and one predictable branch.
//
// What counts as one operation: one call of a platform function (a positioned
// write of any length is one Write, however many system calls it takes).
// Creating a file or a directory counts as Open; a rename done as link and
// unlink on file systems without a no-replace rename is one Rename. Looks at
// a file's status, directory listings and closes are not counted; a text
// file read line by line counts its open only. The counters are plain
// (the program runs one thread), so a test arms faults from one thread.
#pragma once

#include <cerrno>

#include <cstdint>
#include <functional>

namespace ossmek {

enum class FileOp { Read, Write, Sync, Truncate, Link, Unlink, Rename, Lock, Open,
                    AnyChange };  // AnyChange: every write, sync, truncate, link, unlink, rename

// The nth operation of that kind from now (1-based) fails with errno `error`
// (mapped to the DOS code as a real failure would be); later ones succeed.
void ArmFault(FileOp op, std::uint64_t nth, int error);
// The nth operation of that kind from now calls `hook` just before it would
// run (a crash test passes a hook that calls _exit in a forked child).
void ArmFaultHook(FileOp op, std::uint64_t nth, std::function<void()> hook);
void DisarmFaults();                  // also resets the counters
std::uint64_t CountedOps(FileOp op);  // operations of the kind since the last DisarmFaults()

// RAII: DisarmFaults() on construction and destruction.
class FaultScope {
 public:
  FaultScope();
  ~FaultScope();
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
};

namespace fault_switch_detail {

extern bool armed;
extern std::uint64_t counts[static_cast<int>(FileOp::AnyChange) + 1];
int Fire(FileOp op);

}  // namespace fault_switch_detail

// Called by the platform at the start of each operation: counts it and gives
// the errno an armed fault makes it fail with (0: go on).
inline int FaultAt(FileOp op) {
  ++fault_switch_detail::counts[static_cast<int>(op)];
  if (op != FileOp::Read && op != FileOp::Lock && op != FileOp::Open)
    ++fault_switch_detail::counts[static_cast<int>(FileOp::AnyChange)];
  if (__builtin_expect(fault_switch_detail::armed, 0)) {
    const int err = fault_switch_detail::Fire(op);
    if (err != 0) errno = err;  // as the failed call would leave it
    return err;
  }
  return 0;
}

}  // namespace ossmek

// Crash and I/O-error tables over one change to a base. The pattern:
//
//   auto counted = FreshBase();  // made outside: only the change is counted
//   const std::uint64_t n = testing::CountChanges([&] { Change(counted); });
//   for (std::uint64_t i = 1; i <= n; ++i) {
//     // (a) the ith change operation fails as a full disk would
//     auto base = FreshBase();
//     testing::FailingAt(FileOp::AnyChange, i, ENOSPC, [&] { rc = Change(base); });
//     ... the base reads back as before (or with the change whole) ...
//     // (b) the run is killed just before the ith change operation
//     auto crashed = FreshBase();
//     EXPECT_EQ(testing::KilledAt(FileOp::AnyChange, i, [&] { Change(crashed); }), testing::Ended::Killed);
//     ... the base reads back, and a further change succeeds ...
//   }
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "platform/fault_switch.h"

namespace ossmek::testing {

// How many operations of the kind `work` makes (run once, for real).
inline std::uint64_t CountOps(FileOp op, const std::function<void()>& work) {
  FaultScope scope;
  work();
  return CountedOps(op);
}

inline std::uint64_t CountChanges(const std::function<void()>& work) { return CountOps(FileOp::AnyChange, work); }

// Runs `work` with the nth operation of the kind failing with `error`.
inline void FailingAt(FileOp op, std::uint64_t nth, int error, const std::function<void()>& work) {
  FaultScope scope;
  ArmFault(op, nth, error);
  work();
}

enum class Ended { Killed, Finished, Other };

// Runs `work` in a forked child that ends at once, as a killed run would,
// just before the nth operation of the kind. The parent's files are then as
// the killed child left them.
inline Ended KilledAt(FileOp op, std::uint64_t nth, const std::function<void()>& work) {
  constexpr int kKilled = 86, kFinished = 87;
  ::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return Ended::Other;
  }
  if (child == 0) {
    DisarmFaults();
    ArmFaultHook(op, nth, [] { ::_exit(kKilled); });
    work();
    ::_exit(kFinished);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Ended::Other;
  }
  if (!WIFEXITED(status)) return Ended::Other;
  if (WEXITSTATUS(status) == kKilled) return Ended::Killed;
  return WEXITSTATUS(status) == kFinished ? Ended::Finished : Ended::Other;
}

}  // namespace ossmek::testing

// The state's files fail as a base's do: the fault switch reaches the state
// database's writes and syncs, and a run whose state cannot be written says
// so and goes on.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "crash_run_support.h"
#include "platform/fault_switch.h"
#include "state/state_directory.h"

namespace ossmek::e2e {
namespace {

class StateFault : public CrashRunTest {};

TEST_F(StateFault, AFailedWriteOrSyncOfTheStateIsReported) {
  const CrashJob scanOnly{"scan", "STOP\r\n", "SRC NEW", kCrashSrc, kCrashSrc, {}};
  for (FileOp op : {FileOp::Write, FileOp::Sync}) {
    for (bool stateExists : {false, true}) {
      const std::string d = FreshSources();
      WriteJob(d, scanOnly, "");
      if (stateExists) ASSERT_EQ(RunIn(d, [] {}).status, 0);
      WriteMsg(d + "/src", 5, MsgFixture{.subject = "src five", .text = "Source text\r"});
      std::uint64_t changes = 0;
      const CrashOutcome failed = RunIn(d, [op] { ArmFault(op, 1, EIO); }, &changes);
      const std::string what = std::string(op == FileOp::Write ? "write" : "sync") +
                               (stateExists ? " of a kept state" : " of a new state");
      EXPECT_GT(changes, 0u) << what << ": the state's changes pass the platform";
      // A SCAN ... NEW whose mark cannot be kept runs no rules and says so in its status.
      EXPECT_EQ(failed.status, 74) << what << ": " << failed.errors;
      const std::string console = Read(d + "/.console") + failed.errors;
      EXPECT_NE(console.find("WARNING: Unable to "), std::string::npos) << what << ":\n" << console;
      EXPECT_NE(console.find(kStateFileName), std::string::npos) << what << ":\n" << console;
    }
  }
}

}  // namespace
}  // namespace ossmek::e2e

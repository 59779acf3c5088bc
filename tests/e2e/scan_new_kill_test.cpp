// A SCAN ... NEW killed at its final commit: the next run repeats only the
// messages whose mark was not yet committed, not the whole scan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "crash_run_support.h"
#include "platform/fault_switch.h"
#include "runctl/area_scan.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 10;
constexpr std::uint32_t kMarkEvery = 3;

class ScanNewKill : public CrashRunTest {
 protected:
  // SRC holds s1 to s10; the rules copy each into OUT.
  std::string Fresh(const std::string& d) {
    for (int i = 1; i <= kMessages; ++i)
      WriteMsg(d + "/src", i, MsgFixture{.subject = "s" + std::to_string(i), .text = "Text\r"});
    fs::create_directories(Path(d + "/out"));
    Write(d + "/ossmek.cfg",
          "ADDRESS 2:280/5\r\nSTATEDIR state\r\nNETAREA SRC src\r\nNETAREA OUT out\r\nRULES r.rul\r\nSCAN SRC NEW\r\n");
    Write(d + "/r.rul", "FORWARD (AREA=OUT)\r\nSTOP\r\n");
    return d;
  }
};

TEST_F(ScanNewKill, AKillAtTheFinalCommitRepeatsOnlyWhatWasInFlight) {
  // The syncs of a whole run; its last one is the final group commit's.
  const std::string probe = Fresh("probe");
  const std::string syncFile = Path("probe/.syncs").string();
  const CrashOutcome whole = RunIn(
      probe, [] { SetMarkMessagesForTesting(kMarkEvery); }, nullptr,
      [syncFile] {
        if (FILE* f = std::fopen(syncFile.c_str(), "w")) {
          std::fprintf(f, "%llu", static_cast<unsigned long long>(CountedOps(FileOp::Sync)));
          std::fclose(f);
        }
      });
  ASSERT_EQ(whole.status, 0) << whole.errors;
  const std::uint64_t syncs = std::stoull(Read("probe/.syncs"));
  ASSERT_GT(syncs, 0u);

  const std::string d = Fresh("killed");
  const CrashOutcome killed = RunIn(d, [syncs] {
    SetMarkMessagesForTesting(kMarkEvery);
    ArmFaultHook(FileOp::Sync, syncs, [] { ::_exit(86); });
  });
  ASSERT_EQ(killed.status, 86) << killed.errors;
  const CrashOutcome rerun = RunIn(d, [] {});
  ASSERT_EQ(rerun.status, 0) << rerun.errors;

  int doubled = 0;
  const std::set<std::string> copied = MsgSubjects(d + "/out", doubled);
  EXPECT_EQ(copied.size(), static_cast<std::size_t>(kMessages));
  // Only the messages after the last committed mark were copied twice.
  EXPECT_GT(doubled, 0);
  EXPECT_LE(doubled, static_cast<int>(kMarkEvery));
}

}  // namespace
}  // namespace ossmek::e2e

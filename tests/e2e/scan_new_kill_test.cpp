// A SCAN ... NEW killed at its final commit: the next run repeats only the
// messages whose mark was not yet committed, not the whole scan, and makes
// no second copy of what they copied.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "crash_run_support.h"
#include "platform/change_recorder.h"
#include "platform/fault_switch.h"
#include "runctl/area_scan.h"
#include "state/state_directory.h"
#include "support/power_failure.h"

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
          "LOG FD run.log\r\nADDRESS 2:280/5\r\nSTATEDIR state\r\nNETAREA SRC src\r\nNETAREA OUT out\r\nRULES r.rul\r\nSCAN SRC NEW\r\n");
    Write(d + "/r.rul", "FORWARD (AREA=OUT)\r\nSTOP\r\n");
    return d;
  }
};

TEST_F(ScanNewKill, AKillAtTheFinalCommitRepeatsOnlyWhatWasInFlight) {
  // The syncs of a whole run, recorded: the last one of a base is the final
  // group commit's (the state's own, its commits and its closing checkpoint,
  // come after). The recording holds every sync the fault switch counts.
  const std::string probe = Fresh("probe");
  const std::string directory = Path(probe).string();
  const std::string syncFile = Path("probe/.syncs").string();
  const CrashOutcome whole = RunIn(
      probe,
      [directory] {
        SetMarkMessagesForTesting(kMarkEvery);
        ArmChangeRecorder(directory);
      },
      nullptr,
      [syncFile] {
        DisarmChangeRecorder();
        const testing::SyncsOfRun recorded = testing::SyncsOf(RecordedChanges(), kStateFileName);
        std::size_t ordinal = 0;  // of the last sync of a base, among all syncs; 0: none
        for (std::size_t n = 0; n < recorded.all.size(); ++n)
          if (!recorded.ofState.contains(recorded.all[n])) ordinal = n + 1;
        if (CountedOps(FileOp::Sync) != recorded.all.size()) ordinal = 0;
        if (FILE* f = std::fopen(syncFile.c_str(), "w")) {
          std::fprintf(f, "%zu", ordinal);
          std::fclose(f);
        }
      });
  ASSERT_EQ(whole.status, 0) << whole.errors;
  const std::uint64_t syncs = std::stoull(Read("probe/.syncs"));
  ASSERT_GT(syncs, 0u) << "no sync of a base, or one the recording lacks";

  const std::string d = Fresh("killed");
  const CrashOutcome killed = RunIn(d, [syncs] {
    SetMarkMessagesForTesting(kMarkEvery);
    ArmFaultHook(FileOp::Sync, syncs, [] { ::_exit(86); });
  });
  ASSERT_EQ(killed.status, 86) << killed.errors;
  fs::remove(Path(d + "/run.log"));
  const CrashOutcome rerun = RunIn(d, [] {});
  ASSERT_EQ(rerun.status, 0) << rerun.errors;
  // Only the messages after the last committed mark ran again.
  const std::string log = Read(d + "/run.log");
  const std::string summary = "Summary of SRC: ";
  const std::size_t at = log.find(summary);
  ASSERT_NE(at, std::string::npos) << log;
  const int again = std::stoi(log.substr(at + summary.size()));  // "N messages scanned"
  EXPECT_GT(again, 0) << log;
  EXPECT_LE(again, static_cast<int>(kMarkEvery)) << log;

  int doubled = 0;
  const std::set<std::string> copied = MsgSubjects(d + "/out", doubled);
  EXPECT_EQ(copied.size(), static_cast<std::size_t>(kMessages));
  // The messages after the last committed mark run again, and the copies
  // they made before the kill are taken over rather than made twice.
  EXPECT_EQ(doubled, 0);
}

}  // namespace
}  // namespace ossmek::e2e

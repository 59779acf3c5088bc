// Whole runs that change a JAM area, each stopped at every write it makes, by
// a full disk and by a kill: nothing that was whole is lost or doubled, a run
// that says it succeeded did all of its work, and the next run just works
// and leaves the counters right.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crash_run_support.h"
#include "drivers/jam/jam_area.h"
#include "drivers/jam_fixture.h"

namespace ossmek::e2e {
namespace {

const std::string kJamArea = "ECHOAREA JM jam/fido -J";

class JamCrashRun : public CrashRunTest {
 protected:
  std::string Fresh() {
    const std::string d = FreshSources();
    WriteJamCrashBase(d);
    return d;
  }

  CrashBaseState ReadJam(const std::string& d) const {
    return ReadCrashBase<JamArea>(Path(d + "/jam/fido").string(), d);
  }

  // The live messages as the published layout gives them, read without the driver.
  std::uint32_t LiveInLayout(const std::string& d) const {
    jamtest::StoredBase s = jamtest::ReadStored(Path(d + "/jam/fido").string());
    std::uint32_t live = 0;
    for (const jamtest::StoredIndex& entry : s.Index()) {
      if (entry.offset == 0xFFFFFFFF) continue;
      jamtest::StoredHeader h = s.HeaderAt(entry.offset);
      EXPECT_EQ(h.raw.substr(0, 4), std::string("JAM\0", 4)) << d;
      if ((h.Field(52) & 0x80000000u) == 0) ++live;
    }
    return live;
  }

  // The six rules, after a run of `job` that was stopped or failed.
  void Check(const std::string& d, const CrashJob& job, const CrashOutcome* failed, const std::string& what) {
    const CrashBaseState jam = ReadJam(d);
    CheckNothingLost(d, job, failed, what, jam);
    // The next run works and leaves the count right.
    WriteJob(d, NextPost("JM"), kJamArea);
    CrashOutcome next = RunIn(d, [] {});
    EXPECT_EQ(next.status, 0) << what << ": " << next.errors;
    EXPECT_EQ(ReadJam(d).subjects.size(), jam.subjects.size() + 1) << what;
    EXPECT_EQ(jamtest::ReadStored(Path(d + "/jam/fido").string()).Active(), LiveInLayout(d)) << what;
  }
};

TEST_F(JamCrashRun, EveryWriteOfEveryJobFailedOrStopped) {
  SweepEveryWrite(CrashJobs("JM"), kJamArea, [this] { return Fresh(); },
                  [this](const std::string& d, const CrashJob& job, const CrashOutcome* failed,
                         const std::string& what) { Check(d, job, failed, what); });
}

}  // namespace
}  // namespace ossmek::e2e

// Whole runs that change a Squish base, each stopped at every write it makes,
// by a full disk and by a kill: nothing that was whole is lost or doubled, a
// run that says it succeeded did all of its work, the base header is one that
// programs reading without the lock accept at the stop point and after a run
// that only scans, and the next run just works and leaves the base header's
// counts, the index and the chain agreeing.
// A save killed after its frame was linked into the chain, before the index
// counted it, is kept by the next run's mend; one that failed there is taken
// back, so a save the run reported as failed leaves no copy.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "crash_run_support.h"
#include "drivers/squish/squish_area.h"
#include "drivers/squish_fixture.h"
#include "drivers/squish_layout_reader.h"

namespace ossmek::e2e {
namespace {

const std::string kSquishArea = "ECHOAREA SQ sq/echo -$";

class SquishCrashRun : public CrashRunTest {
 protected:
  std::string Fresh() {
    const std::string d = FreshSources();
    WriteSquishCrashBase(d);
    return d;
  }

  CrashBaseState ReadSquish(const std::string& d) const {
    return ReadCrashBase<SquishArea>(Path(d + "/sq/echo").string(), d);
  }

  static CrashJob ScanOnly() {
    return {"scan only", "IF SUBJECT CONTAINS \"no such subject\" THEN DELETEMSG END STOP\r\n", "SQ", {}, {}, {}};
  }

  // The base as other Squish programs read it, straight from the layout.
  squishtest::ForeignBase Foreign(const std::string& d) const {
    return squishtest::ReadForeign(Read(d + "/sq/echo.sqd"), Read(d + "/sq/echo.sqi"));
  }

  // The rules, after a run of `job` that was stopped or failed.
  void Check(const std::string& d, const CrashJob& job, const CrashOutcome* failed, const std::string& what) {
    // Programs that read without the lock open the base where the run
    // stopped, and after a run that only scans it, which finishes the change.
    EXPECT_EQ(squishtest::HeaderRefusal(Read(d + "/sq/echo.sqd")), "") << what << ": at the stop point";
    WriteJob(d, ScanOnly(), kSquishArea);
    CrashOutcome scanned = RunIn(d, [] {});
    EXPECT_EQ(scanned.status, 0) << what << ": " << scanned.errors;
    EXPECT_EQ(squishtest::HeaderRefusal(Read(d + "/sq/echo.sqd")), "") << what << ": after a scan";
    {
      SCOPED_TRACE(what + ": after a scan");
      squishtest::ExpectConsistent(Foreign(d));
    }
    const CrashBaseState squish = ReadSquish(d);
    const std::set<std::string> src = CheckNothingLost(d, job, failed, what, squish);
    // A save the run reported as failed left no copy: what it was moving is
    // only where it came from, and a post is nowhere.
    if (failed != nullptr && failed->errors.find("Unable to write message!") != std::string::npos) {
      for (const std::string& subject : squish.subjects) {
        EXPECT_FALSE(src.contains(subject)) << what << ": stored and kept " << subject;
      }
      if (job.base.contains("posted")) {
        EXPECT_FALSE(squish.subjects.contains("posted")) << what << ": " << failed->errors;
      }
    }
    // The next run works; afterwards header, index and chain agree on every message.
    WriteJob(d, NextPost("SQ"), kSquishArea);
    CrashOutcome next = RunIn(d, [] {});
    EXPECT_EQ(next.status, 0) << what << ": " << next.errors;
    const CrashBaseState after = ReadSquish(d);
    EXPECT_EQ(after.doubled, 0) << what;
    EXPECT_TRUE(after.subjects.contains("next")) << what;
    // Besides it, the mend keeps at most the one message whose save was
    // killed after its frame was linked: one the job was storing. A save that
    // failed there took its frame back, so after a full disk it keeps none.
    std::set<std::string> added;
    for (const std::string& subject : after.subjects) {
      if (!squish.subjects.contains(subject) && subject != "next") added.insert(subject);
    }
    for (const std::string& subject : squish.subjects) {
      EXPECT_TRUE(after.subjects.contains(subject)) << what << ": lost " << subject;
    }
    EXPECT_LE(added.size(), failed != nullptr ? 0u : 1u) << what;
    for (const std::string& subject : added) {
      EXPECT_TRUE(job.base.contains(subject) && !kCrashFour.contains(subject)) << what << ": " << subject;
    }
    const squishtest::ForeignBase base = Foreign(d);
    {
      SCOPED_TRACE(what);
      squishtest::ExpectConsistent(base);
    }
    EXPECT_EQ(base.chain.size(), after.subjects.size()) << what;
    // The second count agrees with the first, as other Squish programs require.
    EXPECT_EQ(squishtest::Get32(Read(d + "/sq/echo.sqd"), 8), base.count) << what;
  }
};

TEST_F(SquishCrashRun, EveryWriteOfEveryJobFailedOrStopped) {
  SweepEveryWrite(CrashJobs("SQ"), kSquishArea, [this] { return Fresh(); },
                  [this](const std::string& d, const CrashJob& job, const CrashOutcome* failed,
                         const std::string& what) { Check(d, job, failed, what); });
}

}  // namespace
}  // namespace ossmek::e2e

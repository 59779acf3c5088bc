// The signals that ask a run to stop (SIGTERM, SIGINT, SIGHUP), held back
// while a scan has changes waiting for their commit: the scan stops after
// the message it is on, commits what waits, and then the signal ends the
// run as it would have at once. Elsewhere they act as they always did.
#pragma once

namespace ossmek {

// While one lives, a stop signal is noted instead of ending the run; when
// the last one ends, a noted signal ends the run.
class StopSignalScope {
 public:
  StopSignalScope();
  ~StopSignalScope();
  StopSignalScope(const StopSignalScope&) = delete;
  StopSignalScope& operator=(const StopSignalScope&) = delete;
};

// The stop signal noted since the scope began, or 0.
int StopSignalNoted();

}  // namespace ossmek

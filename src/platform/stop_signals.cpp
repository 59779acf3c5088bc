/*
 * Swaps the handlers of the stop signals for one that just stores the signal's number; the
 * outermost scope, found by a shared depth count, restores them and raises a stored signal again.
 */
#include "platform/stop_signals.h"

#include <signal.h>

#include <csignal>
#include <cstddef>
#include <iterator>

namespace ossmek {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t noted = 0;
int depth = 0;
struct sigaction previous[sizeof kStopSignals / sizeof kStopSignals[0]];

extern "C" void NoteStopSignal(int signal) { noted = signal; }

}  // namespace

StopSignalScope::StopSignalScope() {
  if (depth++ > 0) return;
  noted = 0;
  struct sigaction action {};
  action.sa_handler = NoteStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a write or a wait in progress goes on
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &action, &previous[i]);
}

StopSignalScope::~StopSignalScope() {
  if (--depth > 0) return;
  // Restored before noted is read: a signal arriving in between meets its earlier handler, and so
  // does the one raised below.
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &previous[i], nullptr);
  if (const int signal = noted; signal != 0) {
    noted = 0;
    ::raise(signal);
  }
}

int StopSignalNoted() { return noted; }

}  // namespace ossmek

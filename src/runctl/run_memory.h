// The run's state, opened at its first use: the directory chosen, the
// database opened (only read in a trial run), and the log told where it is.
// When no state can be kept, one warning says so and the run goes on
// without one, at full speed.
#pragma once

#include <memory>

#include "area/run_state.h"
#include "state/sqlite_state_store.h"

namespace ossmek {

class RunMemory {
 public:
  // Installs itself as the opener of `state`, until it is destroyed.
  explicit RunMemory(RunState& state);
  ~RunMemory();
  RunMemory(const RunMemory&) = delete;
  RunMemory& operator=(const RunMemory&) = delete;

 private:
  StateStore* Get();
  StateStore* Open();

  RunState& state_;
  bool tried_ = false;
  Text openedFor_;  // the STATEDIR at the last opening
  std::unique_ptr<SqliteStateStore> store_;
};

// --check: the state directory a run would use, and whether it can write there.
void PrintStatePlace(RunState& state);

// The configuration keywords STATEDIR and DUPEDAYS.
void StateDirKeyword(RunState& state, const Text& argument);
void DupeDaysKeyword(RunState& state, const Text& argument);

}  // namespace ossmek

/*
 * Gives the run its state store lazily. The constructor plants a closure in the run state; the
 * first call through it picks the directory, creates it if need be, opens the database and hands
 * it the message serial, and later calls return the same store. The STATEDIR keyword merely
 * changes the directory name, which the next call notices. A check does not open the store this
 * way: it probes the file read-only and prints what a run would meet.
 */
#include "runctl/run_memory.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "actions/msgid_serial.h"
#include "area/warnings.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "platform/writable_directory.h"
#include "state/state_directory.h"

namespace ossmek {

namespace {

constexpr const char* kWithoutState = "; SCAN ... NEW skips its areas and ISDUPE is false";

std::string Joined(const std::vector<std::string>& directories) {
  std::string text;
  for (const std::string& directory : directories) text += (text.empty() ? "" : ", ") + directory;
  return text.empty() ? std::string("no directory") : text;
}

}  // namespace

RunMemory::RunMemory(RunState& state) : state_(state) {
  // The closure holds this object's address, so the object must stay in place for as long as the
  // closure is installed.
  state_.State = [this] { return Get(); };
}

RunMemory::~RunMemory() {
  // Replaced rather than left alone: a later call gets null instead of reaching a destroyed
  // object.
  state_.State = [] { return static_cast<StateStore*>(nullptr); };
}

// The pointer belongs to store_ and dies when a changed STATEDIR causes a reopening, so fetch it
// anew rather than keep it. Null means no state, which is also the answer throughout a check.
StateStore* RunMemory::Get() {
  // A STATEDIR line after the first use moves the state from then on.
  if (tried_ && openedFor_ != state_.StateDir) tried_ = false;
  if (!tried_ && !state_.Options.CheckOnly) {
    // Set before Open, so a failed opening is not retried and its warning not repeated until
    // STATEDIR changes.
    tried_ = true;
    openedFor_ = state_.StateDir;
    // Drops the old store even if the new opening fails; otherwise Get would go on returning the
    // previous directory's state.
    store_.reset();
    Open();
  }
  return store_.get();
}

StateStore* RunMemory::Open() {
  const StatePlace place = FindStatePlace(state_);
  if (place.directory.empty()) {
    state_.StateUnusable = "no state directory can be written; looked in " + Joined(place.looked);
    ReportWarning(state_, "WARNING: No state can be kept (looked in " + Joined(place.looked) + ")" + kWithoutState);
    return nullptr;
  }
  const bool writable = !state_.Options.DryRun;
  if (place.toCreate && writable && MakeDirectories(place.directory, DirectoryAccess::OwnerOnly) != 0) {
    state_.StateUnusable = "unable to create " + place.directory;
    ReportWarning(state_, "WARNING: No state can be kept (unable to create " + place.directory + ")" + kWithoutState);
    return nullptr;
  }
  const std::string fileName = place.directory + "/" + kStateFileName;
  std::string error;
  store_ = SqliteStateStore::Open(fileName, writable, error);
  if (!store_) {
    state_.StateUnusable = "state file " + fileName + ": " + error;
    ReportWarning(state_, "WARNING: Unable to use state file " + fileName + " (" + error + ")" + kWithoutState);
    return nullptr;
  }
  // The serial file is known by its full name: configurations sharing the
  // state each have their own.
  std::error_code failed;
  // Normalised so that names such as a/./b and a/b count as one file. With the error code passed,
  // a failed lookup gives an empty name instead of an exception.
  const std::string serialFile =
      std::filesystem::absolute(MsgIdSerialFileName(state_.Options), failed).lexically_normal();
  store_->TakeOverSerialFile(serialFile, StoredMsgIdSerial(MsgIdSerialFileName(state_.Options)));
  state_.LogLine(' ', Text("State kept in " + fileName));
  // Said once, by the run that converts the file: the records stay in use.
  if (const std::int64_t earlier = store_->EarlierKeysFound(); earlier > 0)
    state_.LogLine(' ', Text("State: " + std::to_string(earlier) +
                             " messages without MSGID were seen under the earlier duplicate key; ISDUPE counts them "
                             "under both keys until they age out"));
  return store_.get();
}

namespace {

// Why the state file a run would open there cannot be used; empty when it
// can, or is still to be made. Only read: a check changes nothing.
std::string StateFileProblem(const std::string& fileName) {
  if (!PathExists(fileName)) return std::string();
  std::string error;
  // A read-only opening can succeed on a file the run may not write, hence the separate permission
  // test after it.
  if (!SqliteStateStore::Open(fileName, false, error)) return error;
  if (!IsWritableFile(fileName)) return SystemErrorText(kDosAccessDenied);
  return std::string();
}

}  // namespace

void PrintStatePlace(RunState& state) {
  const StatePlace place = FindStatePlace(state);
  if (place.directory.empty()) {
    ConsoleWriteLine(" \xFE State directory: none can be written (looked in " + Joined(place.looked) +
                     "); a run would keep no state");
    // What the run would say, where it matters to a SCAN ... NEW.
    if (state.Report.NewScanChecked)
      ReportWarning(state, "WARNING: No state can be kept (looked in " + Joined(place.looked) + ")" + kWithoutState);
    return;
  }
  const std::string fileName = place.directory + "/" + kStateFileName;
  if (const std::string problem = StateFileProblem(fileName); !problem.empty()) {
    ConsoleWriteLine(" \xFE State directory: " + place.directory + " (its state file cannot be used)");
    ReportWarning(state, "WARNING: Unable to use state file " + fileName + " (" + problem + ")" + kWithoutState);
  } else if (place.toCreate) {
    ConsoleWriteLine(" \xFE State directory: " + place.directory + " (to be created; writable)");
  } else {
    ConsoleWriteLine(" \xFE State directory: " + place.directory + " (writable)");
  }
}

void StateDirKeyword(RunState& state, const Text& argument) {
  if (argument.empty()) throw FatalError("Expected a directory for StateDir");
  state.StateDir = argument;
}

void DupeDaysKeyword(RunState& state, const Text& argument) {
  const std::string& text = argument.str();
  std::uint32_t days = 0;
  bool valid = !text.empty() && text.size() <= 5;
  // Once a character fails, valid stays false and days stops growing. At most five digits keep the
  // sum within 99999, so it cannot overflow; 00030 gives 30, while 40000 passes the loop and fails
  // the range test, whose limit also fits the 16-bit field.
  for (char c : text) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) days = days * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (!valid || days == 0 || days > 36500) throw FatalError("Bad number of days for DupeDays");
  state.DupeDays = static_cast<std::uint16_t>(days);
}

}  // namespace ossmek

#include "runctl/run_memory.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "actions/msgid_serial.h"
#include "area/warnings.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/errors.h"
#include "state/state_directory.h"

namespace ossmek {

namespace {

constexpr const char* kWithoutState = "; SCAN ... NEW scans every message and ISDUPE is false";

std::string Joined(const std::vector<std::string>& directories) {
  std::string text;
  for (const std::string& directory : directories) text += (text.empty() ? "" : ", ") + directory;
  return text.empty() ? std::string("no directory") : text;
}

}  // namespace

RunMemory::RunMemory(RunState& state) : state_(state) {
  state_.State = [this] { return Get(); };
}

RunMemory::~RunMemory() {
  state_.State = [] { return static_cast<StateStore*>(nullptr); };
}

StateStore* RunMemory::Get() {
  // A STATEDIR line after the first use moves the state from then on.
  if (tried_ && openedFor_ != state_.StateDir) tried_ = false;
  if (!tried_ && !state_.Options.CheckOnly) {
    tried_ = true;
    openedFor_ = state_.StateDir;
    store_.reset();
    Open();
  }
  return store_.get();
}

StateStore* RunMemory::Open() {
  const StatePlace place = FindStatePlace(state_);
  if (place.directory.empty()) {
    ReportWarning(state_, "WARNING: No state can be kept (looked in " + Joined(place.looked) + ")" + kWithoutState);
    return nullptr;
  }
  const bool writable = !state_.Options.DryRun;
  if (place.toCreate && writable && MakeDirectories(place.directory, DirectoryAccess::OwnerOnly) != 0) {
    ReportWarning(state_, "WARNING: No state can be kept (unable to create " + place.directory + ")" + kWithoutState);
    return nullptr;
  }
  const std::string fileName = place.directory + "/" + kStateFileName;
  std::string error;
  store_ = SqliteStateStore::Open(fileName, writable, error);
  if (!store_) {
    ReportWarning(state_, "WARNING: Unable to use state file " + fileName + " (" + error + ")" + kWithoutState);
    return nullptr;
  }
  // The serial file is known by its full name: configurations sharing the
  // state each have their own.
  std::error_code failed;
  const std::string serialFile =
      std::filesystem::absolute(MsgIdSerialFileName(state_.Options), failed).lexically_normal();
  store_->TakeOverSerialFile(serialFile, StoredMsgIdSerial(MsgIdSerialFileName(state_.Options)));
  state_.LogLine(' ', Text("State kept in " + fileName));
  return store_.get();
}

void PrintStatePlace(RunState& state) {
  const StatePlace place = FindStatePlace(state);
  if (place.directory.empty()) {
    ConsoleWriteLine(" \xFE State directory: none can be written (looked in " + Joined(place.looked) +
                     "); a run would keep no state");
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
  for (char c : text) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) days = days * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (!valid || days == 0 || days > 36500) throw FatalError("Bad number of days for DupeDays");
  state.DupeDays = static_cast<std::uint16_t>(days);
}

}  // namespace ossmek

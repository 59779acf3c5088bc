// Serials for the MSGIDs of new messages. A serial is the clock in
// sixteenths of a second, but always above the last serial given out: by
// this run, and by earlier runs, which keep their last serial in a small
// file beside the configuration. A run that made messages faster than the
// clock therefore never makes the next run repeat its MSGIDs.
#pragma once

#include <cstdint>
#include <string>

#include "area/run_state.h"

namespace ossmek {

// The file that keeps the last serial: "ossmek.msgid" in the directory of the
// configuration file.
std::string MsgIdSerialFileName(const RunState& run);
std::uint32_t NextMsgIdSerial(RunState& run);
// Keeps the run's last serial in the file (written whole, then renamed over
// the old one). When it cannot be kept, the run waits until the clock has
// passed it instead, so the next run still starts above it.
void KeepMsgIdSerial(RunState& run);

}  // namespace ossmek

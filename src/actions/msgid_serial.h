// Serials for the MSGIDs of new messages. A serial is the clock in
// sixteenths of a second, but always above the last serial given out. With a
// state (see area/state_store.h) the last serial is kept there, reserved at
// once, so that neither a later run nor one beside it repeats it. Without a
// state the run never waits for the clock either: its serials take their
// lowest eight bits from the process id and step by 256, so that two runs
// at the same time do not meet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "area/run_state.h"

namespace ossmek {

// The file in which runs before the state kept their last serial:
// "ossmek.msgid" in the directory of the configuration file. The state
// takes it over once.
std::string MsgIdSerialFileName(const RunState& run);
std::uint32_t NextMsgIdSerial(RunState& run);
// The serial the file keeps, if any.
std::optional<std::uint32_t> StoredMsgIdSerial(const std::string& fileName);

}  // namespace ossmek

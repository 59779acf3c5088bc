// Serials for the MSGIDs of new messages. A serial is the clock in
// sixteenths of a second, but always above the last serial given out. With a
// state (see area/state_store.h) the last serial is kept there, reserved at
// once, so that neither a later run nor one beside it repeats it; a state's
// serials are even. Without a usable state (none, or one that refuses the
// reservation part way) the run never waits for the clock either: its
// serials are odd, take their next seven bits from the process id and step
// by 256, so that they meet neither a state's nor those of another run at
// the same time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "area/run_state.h"

namespace ossmek {

// The file in which runs before the state kept their last serial:
// "ossmek.msgid" in the directory of the configuration file. The state
// takes it over once.
std::string MsgIdSerialFileName(const RunOptions& options);
std::uint32_t NextMsgIdSerial(RunState& run);
// The serial the file keeps, if any.
std::optional<std::uint32_t> StoredMsgIdSerial(const std::string& fileName);

}  // namespace ossmek

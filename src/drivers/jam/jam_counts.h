// The active-message count of a JAM base, checked against its index.
//
// A change cut short between its index write and the header-information
// block (ours or another program's) leaves the count wrong for good. The
// driver counts the index records when it first locks a base for a change,
// and remembers for this process what it found: while the base's
// modification counter, active count and index length stay as this process
// left them, nobody else changed the base and the count is still right. A
// change of ours that fails forgets the base, so the next one counts again.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/jam/jam_window.h"
#include "platform/file.h"

namespace ossmek::jam {

struct KnownCounts {
  std::uint32_t modCounter = 0;
  std::uint32_t active = 0;
  std::int64_t indexBytes = -1;
};

// True when this process left the base named `stem` with these counters
// (an index length of -1 is not compared).
bool CountsStillKnown(const std::string& stem, const KnownCounts& now);
// An index length of -1 keeps the one remembered (a delete does not change it).
void RememberCounts(const std::string& stem, const KnownCounts& counts);
void ForgetCounts(const std::string& stem);

// The live messages of the first `indexBytes` of the index: records that are
// not emptied, and with `readHeaders` only those whose header has the
// signature and is not marked deleted. The result is 0 or a DOS code.
[[nodiscard]] int CountLive(File& index, File& headers, FileWindow& headerWindow, std::int64_t indexBytes,
                            bool readHeaders, std::uint32_t& live);

}  // namespace ossmek::jam

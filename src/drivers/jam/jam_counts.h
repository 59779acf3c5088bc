// The active-message count of a JAM base, checked against its index.
//
// A change cut short between its index write and the header-information
// block (ours or another program's) leaves the count wrong for good. The
// driver counts the index records when it first locks a base for a change,
// and remembers for the run what it found (in the run's bases): while the base's
// modification counter, active count and index length stay as this run
// left them, nobody else changed the base and the count is still right. A
// change of ours that fails forgets the base, so the next one counts again.
// With the counts goes the text end the last check or save found
// (jam_repair.h): where the next text may go.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "area/run_bases.h"

namespace ossmek::jam {

using KnownCountsByStem = std::map<std::string, KnownCounts>;

// True when this run left the base named `stem` with these counters
// (an index length of -1 is not compared).
bool CountsStillKnown(const KnownCountsByStem& known, const std::string& stem, const KnownCounts& now);
// An index length of -1 keeps the one remembered (a delete does not change
// it), and so does a text end of 0.
void RememberCounts(KnownCountsByStem& known, const std::string& stem, const KnownCounts& counts);
void ForgetCounts(KnownCountsByStem& known, const std::string& stem);
// The text end remembered with the counts; 0 when the base is not known.
std::uint64_t KnownTextEnd(const KnownCountsByStem& known, const std::string& stem);

}  // namespace ossmek::jam

// What one run keeps about the message bases across the area objects it
// opens on them. Every driver the run makes is given it: two objects on one
// base (the scan's and a FORWARD's) share one batch of commits and one
// memory of the counters they left.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "area/deferred_commits.h"

namespace ossmek {

// The counters a base's header held when this run last left it (a JAM base's
// modification counter, active count and index length) and where its next
// text may go; 0 and -1 are not known.
struct KnownCounts {
  std::uint32_t modCounter = 0;
  std::uint32_t active = 0;
  std::int64_t indexBytes = -1;
  std::uint64_t textEnd = 0;
};

struct RunBases {
  DeferredCommits commits;
  // The zone of the primary address (the first ADDRESS line), 1 before there
  // is one: the zone of addresses a message base stores without zone (a
  // *.MSG message without an INTL line). Set by the ADDRESS keyword.
  std::uint16_t primaryZone = 1;
  // By base stem.
  std::map<std::string, KnownCounts> knownCounts;
};

}  // namespace ossmek

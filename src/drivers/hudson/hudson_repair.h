// What a change finds to put right when it takes the base's lock, before it
// makes its own change (never while only reading):
// - Leftovers of a save that did not finish: records past the count all
//   three parallel files hold, a torn last record, and MSGTXT.BBS past the
//   text of every message there is. They are cut back: that save never
//   happened.
// - Counters that do not match the records (a save or delete stopped before
//   it wrote MSGINFO.BBS): recounted from the headers and index. A message
//   whose header is marked deleted while its index entry is not (a delete
//   stopped half way) is marked deleted in both index files too.
#pragma once

#include <cstdint>

#include "drivers/hudson/hudson_base.h"
#include "drivers/hudson/hudson_records.h"

namespace ossmek::hudson {

// The files as `shape` found them, cut back to its whole messages. A base
// whose last agreed header and index entry disagree is not taken for ours
// to cut (kSizesDisagree).
[[nodiscard]] int CutLeftovers(HudsonBase& base, const BaseShape& shape);

// A cheap test, from the info record and the last stored number alone, that
// the counters cannot be right.
bool CountersImplausible(const InfoRecord& info, std::int64_t records, std::uint16_t lastStored);

// TotalMsgs, the board counters and HighMsg of `info` made what the first
// `records` messages say (HighMsg never goes down), finishing half-done deletes.
[[nodiscard]] int Recount(HudsonBase& base, std::int64_t records, InfoRecord& info);

}  // namespace ossmek::hudson

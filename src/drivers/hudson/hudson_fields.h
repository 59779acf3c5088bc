// How the composed fields of a message take their stored forms: the date
// and time fields, and what the index and recipient index hold for a header.
#pragma once

#include <cstdint>
#include <string_view>

#include "area/text.h"
#include "drivers/hudson/hudson_records.h"

namespace ossmek::hudson {

// "1-2-97" becomes "01-02-97"; anything else is padded or cut to MM-DD-YY.
Text DateForm(const Text& date);
// "7:05:09" becomes "07:05"; anything else is padded or cut to HH:MM.
Text TimeForm(const Text& time);

// What MSGTOIDX.BBS holds for a message: its recipient, or the mark of a
// received or deleted one.
Text ToIndexNameFor(const HeaderRecord& header);
// What MSGIDX.BBS holds for it: its number, or the deleted mark.
IndexEntry IndexEntryFor(const HeaderRecord& header);

}  // namespace ossmek::hudson

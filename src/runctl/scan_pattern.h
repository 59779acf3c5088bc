// SCAN by pattern: "SCAN *", "SCAN RU.*" name every area whose tag matches
// (LIKE's wild cards: '*' any run, '?' one character), in the order of the
// area table, each to be scanned as by a SCAN line of its own.
#pragma once

#include <vector>

#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

// The tags a SCAN line's tag stands for. A tag without wild cards, or one
// an area has as it is, stands for itself (an unknown one is the scan's
// error). A pattern that matches no area is a FatalError, as an unknown
// tag is. An area defined twice is named once, where it was first defined.
std::vector<Text> ScannedTags(const RunState& state, const Text& written);

}  // namespace ossmek

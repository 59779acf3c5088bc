// The option names FORWARD, BOUNCE and POST read, for the hint that follows
// an unknown one ("Unknown option to Forward "ARAE"", then "  reason: did
// you mean AREA?").
#pragma once

#include <string_view>
#include <vector>

namespace ossmek {

std::vector<std::string_view> ForwardOptionWords();
std::vector<std::string_view> BounceOptionWords();
std::vector<std::string_view> PostOptionWords();

}  // namespace ossmek

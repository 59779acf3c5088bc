// The hint for a misspelt word: the known word it is closest to, for the
// reason line after "Unknown variable - ISDUPPE" and its kin.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ossmek {

// Edits (a byte put in, left out, changed, or two neighbours swapped) that
// turn `a` into `b`; compared as written (callers pass upper-cased words).
std::size_t EditDistance(std::string_view a, std::string_view b);

// "did you mean ISDUPE?" when one of `known` lies within a typing slip of
// `word` (one edit for words of up to six characters, two for longer ones;
// none for a word of one or two); the first of the closest wins. Empty when
// none does, or when `word` is itself one of them.
std::string DidYouMean(std::string_view word, std::span<const std::string_view> known);

}  // namespace ossmek

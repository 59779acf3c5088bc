// The words a script may write where a condition, a statement or a text
// operator stands, for the hint that follows an unknown one ("Unknown
// variable - ISDUPPE", then "  reason: did you mean ISDUPE?").
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "area/scan_report.h"
#include "area/script_state.h"
#include "area/text.h"

namespace ossmek {

std::span<const std::string_view> TextOperatorWords();
std::span<const std::string_view> ExpandableFunctionWords();
// The statements the interpreter knows itself and the registered commands.
std::vector<std::string_view> StatementWords(ScriptState& script);

// Makes the closest of `known` the reason line of the error about to be
// raised for `word`; nothing when none is close.
void SuggestKnownWord(ScanReport& report, const Text& word, std::span<const std::string_view> known);

}  // namespace ossmek

#include "rules/known_words.h"

#include "area/did_you_mean.h"
#include "rules/rules_caches.h"

namespace ossmek {

namespace {

constexpr std::string_view kTextOperatorWords[] = {"CONTAINS", "EQUALS", "LIKE", "MATCHES", "IN", "WITHIN",
                                                     "CONTAINSANY", "MATCHESANY"};

// The expandables that take an argument in brackets (@KLUDGE[...]@).
constexpr std::string_view kExpandableFunctionWords[] = {"KLUDGE", "IF", "RANDOM", "SYSOPOF"};

// The statements the interpreter reads itself (ELSE and END only close an IF).
constexpr std::string_view kBuiltinStatements[] = {"IF", "STOP", "DISPLAY", "DELETEMSG", "RUN"};

}  // namespace

std::span<const std::string_view> TextOperatorWords() { return kTextOperatorWords; }
std::span<const std::string_view> ExpandableFunctionWords() { return kExpandableFunctionWords; }

std::vector<std::string_view> StatementWords(ScriptState& script) {
  std::vector<std::string_view> words(std::begin(kBuiltinStatements), std::end(kBuiltinStatements));
  for (std::string_view command : CommandWords(script)) words.push_back(command);
  return words;
}

void SuggestKnownWord(ScanReport& report, const Text& word, std::span<const std::string_view> known) {
  report.FailureReason = DidYouMean(word.view(), known);
}

}  // namespace ossmek

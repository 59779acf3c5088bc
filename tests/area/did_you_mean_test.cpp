/*
 * Checks the spelling hint in two layers: the number of slips between two words, and the choice of
 * a known word near enough to suggest. An empty hint means that no suggestion is made.
 */
#include "area/did_you_mean.h"

#include <gtest/gtest.h>

#include <string_view>

namespace ossmek {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsChangesAndSwaps) {
  // Swapping two neighbours costs one step, so ABCD reaches BADC in two: AB to BA, then CD to DC.
  // Against an empty word the distance is the other word's length.
  const struct {
    std::string_view a, b;
    std::size_t distance;
  } cases[] = {
      {"ISDUPE", "ISDUPE", 0}, {"ISDUPPE", "ISDUPE", 1}, {"SUBJET", "SUBJECT", 1}, {"SUBJECT", "SUBJCET", 1},
      {"ADRESS", "ADDRESS", 1}, {"LOCL", "LOCAL", 1},    {"", "FROM", 4},          {"FROM", "", 4},
      {"ISDUPE", "ISDUPEAREA", 4}, {"CONTIANS", "CONTAINS", 1}, {"ABCD", "BADC", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
}

TEST(DidYouMean, NamesTheClosestWordWithinATypingSlip) {
  // TO is one change away from TP, so the missing hint for TP comes from its length and not from a
  // lack of close words.
  constexpr std::string_view kKnown[] = {"TO", "NO", "ON", "FROM", "ISDUPE", "ISDUPEAREA", "ISSENT", "ISRCVD"};
  const struct {
    std::string_view word;
    const char* hint;
  } cases[] = {
      {"ISDUPPE", "did you mean ISDUPE?"},
      {"ISDUPEARE", "did you mean ISDUPEAREA?"},
      {"FRM", "did you mean FROM?"},
      {"ISSNET", "did you mean ISSENT?"},  // two letters swapped: one slip
      {"ISDUPE", ""},                      // a known word gets no hint
      {"TP", ""},                          // two letters: too short to guess
      {"XYZZY", ""},                       // nothing close
      {"ISRECEIVED", ""},                  // too far from ISRCVD
      {"IS", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DidYouMean(c.word, kKnown), c.hint) << c.word;
}

TEST(DidYouMean, TheFirstOfTheClosestWins) {
  // ISXENT is one change from either word, so only their order in the list decides.
  constexpr std::string_view kKnown[] = {"ISSENT", "ISRENT"};
  EXPECT_EQ(DidYouMean("ISXENT", kKnown), "did you mean ISSENT?");
}

}  // namespace
}  // namespace ossmek

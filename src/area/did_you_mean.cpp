#include "area/did_you_mean.h"

#include <algorithm>
#include <vector>

namespace ossmek {

namespace {

constexpr std::size_t kLongestWordCompared = 64;

// More slips than this and the hint would guess rather than help.
std::size_t SlipsAllowed(std::size_t length) {
  if (length <= 2) return 0;
  return length <= 6 ? 1 : 2;
}

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the usual table: the one before the previous is needed for swaps.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::string DidYouMean(std::string_view word, std::span<const std::string_view> known) {
  // A stranger's long word is not worth the work; no known word is that long.
  if (word.size() > kLongestWordCompared) return std::string();
  std::string_view best;
  std::size_t bestDistance = SlipsAllowed(word.size()) + 1;
  for (std::string_view candidate : known) {
    const std::size_t distance = EditDistance(word, candidate);
    if (distance == 0) return std::string();
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  if (best.empty()) return std::string();
  return "did you mean " + std::string(best) + "?";
}

}  // namespace ossmek

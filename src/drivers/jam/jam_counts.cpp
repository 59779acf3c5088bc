/*
 * Keeps one map entry per stem and compares, replaces or erases it; the text end travels with the
 * counters but takes no part in the comparison.
 */
#include "drivers/jam/jam_counts.h"

namespace ossmek::jam {

bool CountsStillKnown(const KnownCountsByStem& known, const std::string& stem, const KnownCounts& now) {
  auto found = known.find(stem);
  if (found == known.end()) return false;
  const KnownCounts& k = found->second;
  return k.modCounter == now.modCounter && k.active == now.active &&
         (now.indexBytes < 0 || k.indexBytes == now.indexBytes);
}

void RememberCounts(KnownCountsByStem& known, const std::string& stem, const KnownCounts& counts) {
  KnownCounts& kept = known[stem];
  // Both old values are read before the whole-record assignment below, which overwrites them
  // through the same reference.
  const std::int64_t indexBytes = counts.indexBytes < 0 ? kept.indexBytes : counts.indexBytes;
  const std::uint64_t textEnd = counts.textEnd == 0 ? kept.textEnd : counts.textEnd;
  kept = counts;
  kept.indexBytes = indexBytes;
  kept.textEnd = textEnd;
}

void ForgetCounts(KnownCountsByStem& known, const std::string& stem) { known.erase(stem); }

std::uint64_t KnownTextEnd(const KnownCountsByStem& known, const std::string& stem) {
  auto found = known.find(stem);
  // The lookup uses find, so asking about an unknown stem adds no entry.
  return found == known.end() ? 0 : found->second.textEnd;
}

}  // namespace ossmek::jam

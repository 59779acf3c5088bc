#include "drivers/jam/jam_counts.h"

#include <map>


namespace ossmek::jam {

namespace {

std::map<std::string, KnownCounts>& Known() {
  static std::map<std::string, KnownCounts> known;
  return known;
}

}  // namespace

bool CountsStillKnown(const std::string& stem, const KnownCounts& now) {
  auto known = Known().find(stem);
  if (known == Known().end()) return false;
  const KnownCounts& k = known->second;
  return k.modCounter == now.modCounter && k.active == now.active &&
         (now.indexBytes < 0 || k.indexBytes == now.indexBytes);
}

void RememberCounts(const std::string& stem, const KnownCounts& counts) {
  KnownCounts& known = Known()[stem];
  const std::int64_t indexBytes = counts.indexBytes < 0 ? known.indexBytes : counts.indexBytes;
  const std::uint64_t textEnd = counts.textEnd == 0 ? known.textEnd : counts.textEnd;
  known = counts;
  known.indexBytes = indexBytes;
  known.textEnd = textEnd;
}

void ForgetCounts(const std::string& stem) { Known().erase(stem); }

std::uint64_t KnownTextEnd(const std::string& stem) {
  auto known = Known().find(stem);
  return known == Known().end() ? 0 : known->second.textEnd;
}

}  // namespace ossmek::jam

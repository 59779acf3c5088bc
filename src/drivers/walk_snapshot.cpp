/*
 * Take finds a key by binary search in the sorted list Fix leaves, and the flag in the same slot
 * tells whether it was taken.
 */
#include "drivers/walk_snapshot.h"

#include <algorithm>
#include <utility>

namespace ossmek {

void WalkSnapshot::Fix(std::vector<std::uint64_t> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  keys_ = std::move(keys);
  // Fixing again starts afresh, with no key taken.
  taken_.assign(keys_.size(), false);
}

bool WalkSnapshot::Take(std::uint64_t key) {
  const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (at == keys_.end() || *at != key) return false;
  const std::size_t slot = static_cast<std::size_t>(at - keys_.begin());
  if (taken_[slot]) return false;
  taken_[slot] = true;
  return true;
}

}  // namespace ossmek

// The messages a scan's walk may stand on, fixed when the walk begins: one
// key for each, naming where the message lies in its base (not its number
// alone, which a damaged base can repeat). Each key is taken at most once,
// so a walk that comes back to a message, or meets one saved since, passes
// over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ossmek {

class WalkSnapshot {
 public:
  // The keys of the messages the base holds now; repeats count once.
  void Fix(std::vector<std::uint64_t> keys);
  std::size_t Size() const { return keys_.size(); }
  // True the first time for a key fixed; false for any other key.
  bool Take(std::uint64_t key);

 private:
  std::vector<std::uint64_t> keys_;  // sorted, each once
  std::vector<bool> taken_;
};

// The same for a base whose messages keep their places, one record each,
// and whose new messages go after them: the places below the end at the
// start, taken in rising order.
class WalkRange {
 public:
  void Fix(std::int64_t first, std::int64_t end) {
    first_ = first;
    end_ = end;
    taken_ = first - 1;
  }
  std::int64_t Size() const { return end_ > first_ ? end_ - first_ : 0; }
  bool Take(std::int64_t place) {
    if (place <= taken_ || place >= end_) return false;
    taken_ = place;
    return true;
  }

 private:
  std::int64_t first_ = 0, end_ = 0, taken_ = -1;
};

}  // namespace ossmek

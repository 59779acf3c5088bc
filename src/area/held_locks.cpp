/*
 * Keeps one process-wide list of callbacks and runs them in the order they were added.
 */
#include "area/held_locks.h"

#include <utility>
#include <vector>

namespace ossmek {

namespace {

std::vector<std::function<void()>>& Releases() {
  // Built on first use, so no caller finds it unconstructed.
  static std::vector<std::function<void()>> releases;
  return releases;
}

}  // namespace

void AddHeldLockRelease(std::function<void()> release) { Releases().push_back(std::move(release)); }

void ReleaseHeldLocks() {
  for (const auto& release : Releases()) release();
}

}  // namespace ossmek

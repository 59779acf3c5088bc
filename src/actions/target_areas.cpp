#include "actions/target_areas.h"

#include <algorithm>

#include "area/area_table.h"
#include "platform/errors.h"

namespace ossmek {

namespace {

// Every kept base holds its files open: a script that writes into many areas
// closes the one it wrote least recently.
constexpr std::size_t kMaxKeptTargets = 8;

}  // namespace

TargetAreas::TargetAreas(RunState& run) : run_(run), outer_(run.KeptTargets) { run_.KeptTargets = this; }

TargetAreas::~TargetAreas() {
  run_.KeptTargets = outer_;
  for (Kept& kept : kept_) DisposeArea(kept.area);
}

bool TargetAreas::CloseOne(Kept& kept, std::string& failText) {
  if (CloseAreaSpec(kept.area)) return true;
  failText = kept.closeFailText;
  return false;
}

MessageArea& TargetAreas::Open(const AreaSpec& spec, NewBaseLimits limits, const std::string& openFailText,
                               const std::string& closeFailText) {
  auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.spec == spec; });
  if (found != kept_.end()) {
    std::rotate(found, found + 1, kept_.end());
  } else {
    if (kept_.size() >= kMaxKeptTargets) {
      Kept oldest = std::move(kept_.front());
      kept_.erase(kept_.begin());
      std::string failText;
      if (!CloseOne(oldest, failText) && !failText.empty()) throw FatalError(failText);
    }
    std::unique_ptr<MessageArea> area;
    if (!OpenOrCreateAreaSpec(spec, run_.Bases, area, limits)) {
      DisposeArea(area);
      throw FatalError(openFailText);
    }
    kept_.push_back(Kept{spec, std::move(area), std::string()});
  }
  if (!closeFailText.empty()) kept_.back().closeFailText = closeFailText;
  return *kept_.back().area;
}

void TargetAreas::Abandon(const AreaSpec& spec) {
  auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.spec == spec; });
  if (found == kept_.end()) return;
  DisposeArea(found->area);
  kept_.erase(found);
}

void TargetAreas::CloseAll() {
  std::string firstFailure;
  bool failed = false;
  for (Kept& kept : kept_) {
    std::string failText;
    if (!CloseOne(kept, failText) && !failed && !failText.empty()) {
      failed = true;
      firstFailure = failText;
    }
  }
  kept_.clear();
  if (failed) throw FatalError(firstFailure);
}

void TargetAreas::CloseAllQuietly() {
  std::string ignored;
  for (Kept& kept : kept_) CloseOne(kept, ignored);
  kept_.clear();
}

}  // namespace ossmek

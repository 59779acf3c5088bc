#include "actions/unconfirmed_saves.h"

#include <algorithm>

#include "area/run_state.h"
#include "rules/control_lines.h"

namespace ossmek {

UnconfirmedSaves* RunUnconfirmedSaves(RunState& run) {
  if (!run.Sync) return nullptr;
  if (!run.Unconfirmed) {
    StateStore* store = run.State();
    if (store == nullptr) return nullptr;
    run.Unconfirmed = std::make_shared<UnconfirmedSaves>(*store);
  }
  return run.Unconfirmed.get();
}

// Under the base's lock, which first mends what a cut left (a message whose
// index entry was lost comes back, one half written goes): only whole
// messages count.
void UnconfirmedSaves::ReadLeft(MessageArea& target, std::int32_t start, std::vector<Left>& left) {
  const bool locked = target.Lock();
  target.SeekFrom(start + 1);
  for (; target.Found() && left.size() < kUnconfirmedReadMax; target.SeekNext()) {
    target.ReadMessage();
    if (target.ReadError() != 0 || target.Has(Flag::Deleted)) continue;
    left.push_back({target.GetMsgNum(), FingerprintOfRead(target), FindMsgId(target)});
  }
  if (locked) (void)target.Unlock();
}

bool UnconfirmedSaves::MayBeSavedBefore(const std::string& key, MessageArea& target) {
  auto found = left_.find(key);
  if (found == left_.end()) {
    found = left_.emplace(key, std::vector<Left>{}).first;
    const std::vector<std::int32_t> starts = store_.UnconfirmedSaveStarts(key);
    if (!starts.empty()) ReadLeft(target, *std::min_element(starts.begin(), starts.end()), found->second);
  }
  return std::any_of(found->second.begin(), found->second.end(), [](const Left& l) { return !l.taken; });
}

std::optional<SavedBefore> UnconfirmedSaves::Take(const std::string& key, Fingerprint fingerprint) {
  auto found = left_.find(key);
  if (found == left_.end()) return std::nullopt;
  const auto elsewhere = takenElsewhere_.find(key);
  for (Left& left : found->second) {
    if (left.taken || left.fingerprint != fingerprint) continue;
    if (elsewhere != takenElsewhere_.end() && elsewhere->second.contains(left.number)) continue;
    left.taken = true;
    return SavedBefore{left.number, left.msgId};
  }
  return std::nullopt;
}

// An empty base numbers its first message 1, whatever its highest number says.
bool UnconfirmedSaves::BeforeSave(const std::string& key, MessageArea& target) {
  return store_.KeepUnconfirmedSaves(key, [&target] { return target.MessageCount() == 0 ? 0 : target.HighestMsgNum(); });
}

}  // namespace ossmek

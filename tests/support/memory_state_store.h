// A StateStore in memory for tests: serials one after the other from
// `lastSerial`, marks and records in plain containers.
#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "area/state_store.h"

namespace ossmek::testing {

// Keeps the state a run would store, in public containers that a test can fill beforehand and
// inspect afterwards. Calls change the containers at once, so a failed Commit takes nothing back;
// what Commit decides is whether this run's unconfirmed saves are settled. Message keys, handled
// messages and moved copies are each kept by area, and sightings carry a running order number
// besides their time.
class MemoryStateStore : public StateStore {
 public:
  const std::string& FileName() const override { return fileName_; }
  std::optional<std::uint32_t> NextMsgIdSerial(std::uint32_t clockSerial) override {
    // The signed difference compares serials across the 32-bit wrap. With lastSerial 100, a clock
    // at 105 proposes 105 and a clock at 100 proposes 101; with lastSerial 0xFFFFFFFE, a clock at
    // 3 is 5 ahead and proposes 3. KeptSerialFrom has the last word on the proposal.
    lastSerial = KeptSerialFrom(static_cast<std::int32_t>(clockSerial - lastSerial) > 0 ? clockSerial : lastSerial + 1);
    return lastSerial;
  }
  std::optional<AreaMark> Mark(const std::string& area) override {
    auto it = marks.find(area);
    if (it == marks.end()) return std::nullopt;
    return it->second;
  }
  void SetMark(const std::string& area, const AreaMark& mark) override { marks[area] = mark; }
  void RecordHandled(const std::string& area, std::int32_t number, const std::string& key) override {
    handled[{area, number}] = key;
  }
  // Strictly above `number`, in ascending order because the map sorts by area and then number.
  std::vector<HandledMessage> HandledAbove(const std::string& area, std::int32_t number) override {
    std::vector<HandledMessage> above;
    for (const auto& [place, key] : handled)
      if (place.first == area && place.second > number) above.push_back(HandledMessage{place.second, key});
    return above;
  }
  void ForgetHandledBelow(const std::string& area, std::int32_t number) override {
    // The message at `number` itself is kept.
    std::erase_if(handled, [&](const auto& entry) { return entry.first.first == area && entry.first.second < number; });
  }
  void Record(const std::string& key, const std::string& area, std::int32_t number, std::int64_t now) override {
    // emplace leaves an existing sighting as it was, with its first time and order. The counter
    // rises even then, so order numbers may have gaps but still ascend.
    seen.emplace(std::make_tuple(key, area, number), Sighting{now, ++recorded, false});
  }
  void RecordOwnCopy(const std::string& key, const std::string& area, std::int32_t number,
                     std::int64_t now) override {
    // emplace returns the entry whether new or already there, so an earlier plain sighting is also
    // marked as an own copy while keeping its time and order.
    seen.emplace(std::make_tuple(key, area, number), Sighting{now, ++recorded, false}).first->second.ownCopy = true;
  }
  bool SeenElsewhere(const std::string& key, const std::string& area, std::int32_t number,
                     std::int64_t since) override {
    // Gathers the key's sightings from all areas, the asking one included, and leaves the choice
    // to EarlierSightingElsewhere.
    std::vector<KeySighting> sightings;
    for (const auto& [record, s] : seen)
      if (std::get<0>(record) == key)
        sightings.push_back(KeySighting{std::get<1>(record), std::get<2>(record), s.time, s.order, s.ownCopy});
    return EarlierSightingElsewhere(sightings, area, number, since);
  }
  bool KeepMovedCopies(const std::string& area, const std::vector<SourceCopies>& sources) override {
    // Copies are added to those already held for the pair of area and source. A source without
    // copies makes no entry, so HoldsMovedCopies does not report it.
    for (const SourceCopies& source : sources)
      for (const MovedCopy& copy : source.copies) moved[{area, source.source}].push_back(copy);
    return true;
  }
  bool HoldsMovedCopies(const std::string& area) override {
    for (const auto& [key, copies] : moved)
      if (key.first == area) return true;
    return false;
  }
  std::vector<MovedCopy> MovedCopies(const std::string& area, const std::string& source) override {
    auto it = moved.find({area, source});
    return it == moved.end() ? std::vector<MovedCopy>{} : it->second;
  }
  void ForgetMovedCopies(const std::string& area, const std::string& source) override { moved.erase({area, source}); }
  bool KeepUnconfirmedSaves(const std::string& target, const std::function<std::int32_t()>& start) override {
    // `start` is called only for the first save to a target since the last successful Commit or
    // EndUnconfirmedSaves; later calls keep that first start.
    if (ownUnconfirmed.insert(target).second) unconfirmed.push_back({target, start(), true});
    return true;
  }
  std::vector<std::int32_t> UnconfirmedSaveStarts(const std::string& target) override {
    std::vector<std::int32_t> starts;
    for (const Unconfirmed& u : unconfirmed)
      if (u.target == target && !u.own) starts.push_back(u.start);
    return starts;
  }
  void EndUnconfirmedSaves() override { unconfirmed.clear(), ownUnconfirmed.clear(); }
  bool Commit(std::int64_t) override {
    // Failed attempts are counted too.
    ++commits;
    failure_ = failCommits ? "disk full" : "";
    if (failCommits) return false;
    // Success settles this run's saves only; entries of interrupted runs stay until
    // EndUnconfirmedSaves.
    std::erase_if(unconfirmed, [](const Unconfirmed& u) { return u.own; });
    ownUnconfirmed.clear();
    return true;
  }
  std::string LastFailure() const override { return failure_; }

  std::uint32_t lastSerial = 0;
  std::map<std::string, AreaMark> marks;
  std::map<std::pair<std::string, std::int32_t>, std::string> handled;  // area and number: key
  bool failCommits = false;
  struct Sighting {
    std::int64_t time;
    std::int64_t order;
    bool ownCopy;
  };
  std::map<std::tuple<std::string, std::string, std::int32_t>, Sighting> seen;
  std::int64_t recorded = 0;
  std::map<std::pair<std::string, std::string>, std::vector<MovedCopy>> moved;
  int commits = 0;
  struct Unconfirmed {
    std::string target;
    std::int32_t start;
    bool own;  // this run's; others stand for interrupted runs
  };
  std::vector<Unconfirmed> unconfirmed;
  std::set<std::string> ownUnconfirmed;

 private:
  std::string fileName_ = "memory";
  std::string failure_;
};

}  // namespace ossmek::testing

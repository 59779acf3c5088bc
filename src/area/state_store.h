// What a run remembers for the runs after it: the last MSGID serial, where
// each SCAN ... NEW of an area stopped, and the messages seen (for ISDUPE).
// The store itself lives below the run control; everything above sees only
// this interface.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "area/area_table.h"
#include "area/moved_copies.h"

namespace ossmek {

// The duplicate keys of messages without MSGID (rules/duplicates.h): those
// of this version, and those of earlier versions as the state keeps them.
constexpr std::string_view kHashKeyPrefix = "HASH ";
constexpr std::string_view kEarlierHashKeyPrefix = "HASH1 ";

// Where a SCAN ... NEW of an area stands: the last message it handled that
// stays in the area (its rules ran and every change they asked for was
// made), and none after a message whose change failed. Found again by its
// number (stable in every kind: a Squish number is the message's UMSGID)
// and checked by its duplicate key.
struct AreaMark {
  std::int32_t number = 0;
  std::string key;
};

// A message a SCAN ... NEW handled and left in its area.
struct HandledMessage {
  std::int32_t number = 0;
  std::string key;
};

class StateStore {
 public:
  virtual ~StateStore() = default;

  // The first serial of a state's class (even) that is not below `serial`.
  static std::uint32_t KeptSerialFrom(std::uint32_t serial) { return serial + (serial & 1u); }

  // The database file, as the log names it.
  virtual const std::string& FileName() const = 0;

  // An even serial above every one given out with this state, and not
  // below `clockSerial`. Serials are reserved in the file at once, so that
  // runs sharing the state never give out the same one. None when the file
  // refused the reservation. A run without a usable state gives odd ones
  // (actions/msgid_serial.h), so the two never meet.
  virtual std::optional<std::uint32_t> NextMsgIdSerial(std::uint32_t clockSerial) = 0;

  virtual std::optional<AreaMark> Mark(const std::string& area) = 0;
  virtual void SetMark(const std::string& area, const AreaMark& mark) = 0;

  // The messages a SCAN ... NEW handled and left in the area, by number and
  // key: what a walk that cannot go on after the mark (its message gone, the
  // base renumbered) passes over. Kept with the next Commit.
  virtual void RecordHandled(const std::string& area, std::int32_t number, const std::string& key) = 0;
  // Those numbered above `number`, as the file holds them.
  virtual std::vector<HandledMessage> HandledAbove(const std::string& area, std::int32_t number) = 0;
  // No message below `number` is left in the area: their records go with the next Commit.
  virtual void ForgetHandledBelow(const std::string& area, std::int32_t number) = 0;

  // A message at its first sighting; a later sighting keeps the first time.
  virtual void Record(const std::string& key, const std::string& area, std::int32_t number, std::int64_t now) = 0;
  // The message saved under `number` in `area` is a copy this program made
  // of a message of key `key` (FORWARD, BOUNCE): a sighting of it that
  // never makes a duplicate of the original, nor the original of it.
  virtual void RecordOwnCopy(const std::string& key, const std::string& area, std::int32_t number,
                             std::int64_t now) = 0;
  // True when `key` was recorded at or after `since` for another message
  // than this one (`area`, `number`), first seen before this one was
  // (EarlierSightingElsewhere).
  virtual bool SeenElsewhere(const std::string& key, const std::string& area, std::int32_t number,
                             std::int64_t since) = 0;

  // Whether the state still holds records (or marks) made under the keys
  // of earlier versions (rules/duplicates.h), which may count for ISDUPE.
  virtual bool HoldsEarlierKeys() { return false; }
  // The message (`area`, `number`) of key `key` was recorded by an earlier
  // version under `earlierKey`: its sighting under `key` keeps the time and
  // order of that one, so that the change of key makes no copy seen since
  // look older than it. Called before Record; nothing when none was.
  virtual void TakeOverEarlierSighting(const std::string& earlierKey, const std::string& key, const std::string& area,
                                       std::int32_t number) {
    (void)earlierKey, (void)key, (void)area, (void)number;
  }

  // The copies moves made of messages of `area` (moved_copies.h), kept
  // durably at once, before the sources are deleted. False when they could
  // not be kept.
  struct SourceCopies {
    std::string source;
    std::vector<MovedCopy> copies;
  };
  virtual bool KeepMovedCopies(const std::string& area, const std::vector<SourceCopies>& sources) = 0;
  // True when copies of any message of `area` are kept.
  virtual bool HoldsMovedCopies(const std::string& area) = 0;
  virtual std::vector<MovedCopy> MovedCopies(const std::string& area, const std::string& source) = 0;
  // The source is gone (or was not moved): its copies are dropped with the next Commit.
  virtual void ForgetMovedCopies(const std::string& area, const std::string& source) = 0;

  // Saves not yet confirmed (actions/unconfirmed_saves.h): before this run's
  // first save into the base `target` since the last Commit, where its saves
  // start there (`start()`, the highest number then), kept durably at once;
  // a later call for the same target before the next Commit keeps nothing
  // and asks nothing. Commit drops this run's records. False when it could
  // not be kept.
  virtual bool KeepUnconfirmedSaves(const std::string& target, const std::function<std::int32_t()>& start) = 0;
  // The starts other runs left in `target` and never dropped (they were
  // interrupted), as the file held them when this run first asked.
  virtual std::vector<std::int32_t> UnconfirmedSaveStarts(const std::string& target) = 0;
  // The run ended normally: its records and those interrupted runs left
  // before it are dropped.
  virtual void EndUnconfirmedSaves() = 0;

  // Writes the marks and records of this scan in one transaction and ages
  // out the records older than `since`. False when nothing could be written.
  virtual bool Commit(std::int64_t since) = 0;
  // Why the last Commit or Mark failed ("database or disk is full"); empty
  // after one that did not.
  virtual std::string LastFailure() const { return std::string(); }
};

// One sighting of a key. Sightings are ordered by time, then by `order`
// (the order they were recorded in), so that two in one second are too.
struct KeySighting {
  std::string_view area;
  std::int32_t number = 0;
  std::int64_t time = 0;
  std::int64_t order = 0;
  bool ownCopy = false;
};

// Whether `sightings` (all of one key) show, at or after `since`, another
// message first seen before (`area`, `number`) was: a message seen later,
// as a copy deleted in an earlier run, never makes the first one a
// duplicate. Our own copies count neither way. A message not among them
// counts as seen last.
bool EarlierSightingElsewhere(const std::vector<KeySighting>& sightings, std::string_view area, std::int32_t number,
                              std::int64_t since);

// An area as the state knows it: its storage kind and full path, so that two
// tags (or two configurations) naming one base share its mark and records.
std::string AreaStateKey(const AreaEntry& entry);

// Now, in seconds of the Unix epoch: the time records carry.
std::int64_t StateClockSeconds();

}  // namespace ossmek

// The state of one rules run over one message: filled by the rules reader
// and the commands, read back by the scan that started the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "area/ftn_address.h"
#include "area/moved_copies.h"
#include "area/text.h"
#include "platform/clock.h"

namespace ossmek {

struct Charset;
struct RulesCaches;

struct ScriptState {
  std::uint16_t ScriptLineNumber = 0;
  std::uint64_t RulesRuns = 0;  // the current rules run's number: what a test may keep for the rest of it
  Text MatchedLine;
  bool StopRequested = false;
  // Set by the commands while one message's rules run, read by the scan,
  // which writes the change back or deletes the message after a run that
  // ended normally.
  bool CurrentMessageChanged = false;
  bool CurrentMessageDeleted = false;
  MessageMoves CurrentMoves;
  // The origin address found in the current message's text, kept for the
  // rest of its run (every ORIG test would read the text again). Emptied
  // before every run.
  struct OriginMemo {
    const void* area = nullptr;
    std::int32_t number = 0;
    FtnAddress address;
  };
  std::optional<OriginMemo> CurrentOrigin;
  // The current message's duplicate key, worked out once per message
  // (ISDUPE, its sighting, its SCAN ... NEW mark and its moves all use it).
  struct KeyMemo {
    const void* area = nullptr;
    std::int32_t number = 0;
    std::string key;
    std::optional<std::string> earlierKey;  // the key of earlier versions, once asked for
  };
  std::optional<KeyMemo> CurrentKey;
  // The current message's charset, found once per run as the origin is.
  struct CharsetMemo {
    const void* area = nullptr;
    std::int32_t number = 0;
    const Charset* charset = nullptr;
  };
  std::optional<CharsetMemo> CurrentCharset;
  // The current message's FROM, TO and SUBJECT as text tests compare them
  // (UTF-8, case-folded unless ASCII), each read once per rules run; the storage is kept from run to
  // run so that a run allocates nothing for them.
  struct HeaderFieldMemo {
    std::uint64_t run = 0;  // the rules run they were read in
    const void* area = nullptr;
    bool read[3] = {false, false, false};
    Text fields[3];
  };
  HeaderFieldMemo CurrentFields;
  // RANK: the numbers of the messages the scanned area held when its walk
  // started, ascending; filled only for a script that tests RANK.
  struct ScanRankMemo {
    const void* area = nullptr;
    std::vector<std::int32_t> numbers;
  };
  ScanRankMemo ScanRanks;
  // The local time the calendar tests (WEEKDAY, HOUR, ...) read: the run's,
  // taken at its first such test.
  std::optional<LocalTime> CalendarTime;
  // What the rules engine keeps for the run (rules/rules_caches.h); made at its first use.
  std::shared_ptr<RulesCaches> RulesCache;
};

}  // namespace ossmek

// The state of one rules run over one message: filled by the rules reader
// and the commands, read back by the scan that started the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "area/ftn_address.h"
#include "area/moved_copies.h"
#include "area/text.h"

namespace ossmek {

struct Charset;

struct ScriptState {
  std::uint16_t ScriptLineNumber = 0;
  std::uint64_t RulesRuns = 0;  // the current rules run's number: what a test may keep for the rest of it
  Text MatchedLine;
  bool StopRequested = false;
  // Whether the statement being read takes effect: false in a branch that is
  // not taken and in a check, where no outside program may run.
  bool StatementTakesEffect = true;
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
};

}  // namespace ossmek

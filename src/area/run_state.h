// Run-wide settings, one owner each, in one object passed where needed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "area/area_table.h"
#include "area/ftn_address.h"
#include "area/text.h"

namespace ossmek {

// The program and its author, as the tear line, origin and log start name them.
constexpr std::string_view kProgramSignature = "Ossmek v0.4 By Drummick";

struct RunState {
  // Command line.
  Text ConfigFileName;
  bool ExecEnabled = true;
  bool ScanEnabled = true;
  Text CommandTail;

  // Configuration texts and the rules text.
  Text TearLine{kProgramSignature};
  Text OriginText{kProgramSignature};
  bool AddTear = true;
  bool RulesLoaded = false;
  std::string RulesText;  // the whole rules file followed by one zero byte

  // Own addresses and configured areas.
  AddressList Addresses;
  AreaList Areas;

  // Script state.
  std::uint16_t ScriptLineNumber = 0;
  Text MatchedLine;
  bool StopRequested = false;
  // Set by the commands while one message's rules run, read by the scan,
  // which writes the change back or deletes the message after a run that
  // ended normally.
  bool CurrentMessageChanged = false;
  bool CurrentMessageDeleted = false;
  // The origin address found in the current message's text, kept for the
  // rest of its run (every ORIG test would read the text again). Emptied
  // before every run.
  struct OriginMemo {
    const void* area = nullptr;
    std::int32_t number = 0;
    FtnAddress address;
  };
  std::optional<OriginMemo> CurrentOrigin;

  std::mt19937 Random{0};
  // The serial of the last MSGID this run gave a new message.
  std::optional<std::uint32_t> LastMsgIdSerial;

  // The activity log's one entry point; a no-op until the log installs itself.
  std::function<void(char prefix, const Text& text)> LogLine = [](char, const Text&) {};
};

}  // namespace ossmek

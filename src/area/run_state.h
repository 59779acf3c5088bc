// Run-wide settings, one owner each, in one object passed where needed:
// the configuration here, the other parts in headers of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "area/area_entry.h"
#include "area/ftn_address.h"
#include "area/nodelist_index.h"
#include "area/run_bases.h"
#include "area/run_options.h"
#include "area/scan_report.h"
#include "area/script_state.h"
#include "area/text.h"

namespace ossmek {

class TargetAreas;
class StateStore;
class UnconfirmedSaves;
struct Charset;

// The program and its author, as the tear line, origin and log start name them.
constexpr std::string_view kProgramSignature = "Ossmek v0.4 By Drummick";

// The run's parts in one object passed where needed; each part's header
// says which layer fills it. A function that needs one part takes that part.
struct RunState {
  RunOptions Options;  // the command line's
  ScriptState Script;  // the rules' while they run
  ScanReport Report;   // what the run reports: places, counters, problems
  // A caller holding the whole run passes it where one part is taken.
  operator ScriptState&() { return Script; }
  operator ScanReport&() { return Report; }
  operator const RunOptions&() const { return Options; }


  // Configuration texts and the rules text.
  Text TearLine{kProgramSignature};
  Text OriginText{kProgramSignature};
  bool AddTear = true;
  bool Sync = true;  // SYNC ON: changes reach the disk in an order a power failure cannot break
  bool RulesLoaded = false;
  std::string RulesText;  // the whole rules file followed by one zero byte
  Text RulesFileName;
  bool RulesChecked = false;  // --check has read the loaded rules text
  // A LOG, SCAN or EXEC line has been read: files may have been made, and
  // a UMASK would come too late for them.
  bool FileCreatingLineRead = false;

  // Own addresses and configured areas.
  AddressList Addresses;
  // The addresses came from an area file (AREAFILE FIDOCONFIG): the first
  // ADDRESS line replaces them.
  bool AddressesFromAreaFile = false;
  AreaList Areas;
  // What the drivers keep across the area objects of the run.
  RunBases Bases;
  // The NODELIST lines' lists, for the nodelist tests of the rules.
  NodelistSet Nodelists;

  // The CHARSET keyword: messages that declare none and operator files that
  // are not UTF-8 are in it. Null: CP437.
  const Charset* DefaultCharset = nullptr;
  std::set<std::string> UnknownCharsets;  // named in a warning already

  std::mt19937 Random{0};
  // The serial of the last MSGID given out (by this run, or the one an
  // earlier run kept), and whether this run gave one that is still to be kept.
  std::optional<std::uint32_t> LastMsgIdSerial;
  // The areas the messages written during the current scan went to, kept
  // open until its walk ends; null outside a scan.
  TargetAreas* KeptTargets = nullptr;

  // What outlives the run (MSGID serial, SCAN ... NEW marks, the messages
  // seen): STATEDIR, DUPEDAYS, and the store, opened at its first use by the
  // opener the program installs; null when no state can be kept.
  Text StateDir;
  std::uint16_t DupeDays = 60;
  std::function<StateStore*()> State = [] { return static_cast<StateStore*>(nullptr); };
  // Why State gave none ("state file NAME: file is not a database").
  std::string StateUnusable;
  // The saves the state does not confirm yet, made at the run's first save
  // (actions/unconfirmed_saves.h); null before it, or without a state.
  std::shared_ptr<UnconfirmedSaves> Unconfirmed;

  // The activity log's one entry point; a no-op until the log installs itself.
  std::function<void(char prefix, const Text& text)> LogLine = [](char, const Text&) {};
};

}  // namespace ossmek

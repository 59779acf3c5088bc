// The configuration reader: the line format, the one keyword table, and the
// keywords that only set texts or addresses, load the rules text or include a file.
#pragma once

#include <span>
#include <string_view>

#include "area/run_state.h"
#include "area/text.h"
#include "platform/text_file.h"

namespace ossmek {

using KeywordHandler = void (*)(RunState& state, const Text& argument);

struct ConfigKeyword {
  std::string_view word;  // upper case
  KeywordHandler handler;
  // The keyword may create files (the log, messages, list files): the mask
  // of UMASK must be set before it.
  bool createsFiles = false;
};

// Every keyword of the configuration, each pointing to the module that owns it.
std::span<const ConfigKeyword> ConfigKeywords();

// How deep INCLUDE may nest; one more is "too many open files".
constexpr int kMaxIncludeDepth = 64;

// A line that does nothing: empty, or not starting with a letter after the
// leading spaces (a tab-indented line too).
bool IsConfigComment(std::string_view line);
// Treats one line as read from a configuration file: skips comments, splits
// the keyword from its argument and runs the keyword.
void ProcessConfigLine(RunState& state, std::string_view line);
// Processes every line of an open configuration file, counting its lines
// for error reports under `name`. In a check, a line's error is reported and
// the next line follows.
void ReadConfigLines(RunState& state, TextFileReader& file, const Text& name);

void RulesKeyword(RunState& state, const Text& argument);
void IncludeKeyword(RunState& state, const Text& argument);
// Adds one of the system's own addresses; the first is the primary one.
void AddressKeyword(RunState& state, const Text& argument);
void TearLineKeyword(RunState& state, const Text& argument);
void AddTearKeyword(RunState& state, const Text& argument);
void OriginKeyword(RunState& state, const Text& argument);
// The file creation mask, in octal ("002" for a site that shares a group);
// it must come before every line that may create a file.
void UmaskKeyword(RunState& state, const Text& argument);
void SyncKeyword(RunState& state, const Text& argument);

}  // namespace ossmek

/*
 * Loads the nodelist the argument names, prints its entry count and hands the index to the run's
 * nodelists. Lines not understood and the log entry are reported when the index was built now, not
 * when a kept one was reused.
 */
#include "runctl/nodelist_keyword.h"

#include <string>

#include "area/text_utils.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "state/nodelist_store.h"

namespace ossmek {

void NodelistKeyword(RunState& state, const Text& argument) {
  const Text name = TrimChar(argument, ' ');
  if (name.empty()) throw FatalError("Expected a nodelist file for Nodelist");
  const NodelistLoad load = LoadNodelist(state, name.str());
  const std::uint32_t entries = load.index->EntryCount();
  std::string line = "   \xFE Nodelist " + load.file + ": " + std::to_string(entries) + (entries == 1 ? " entry" : " entries");
  if (load.built && load.badLines > 0)
    line += ", " + std::to_string(load.badLines) + (load.badLines == 1 ? " line" : " lines") +
            " not understood (the first is line " + std::to_string(load.firstBadLine) + ")";
  ConsoleWriteLine(line);
  if (load.built)
    state.LogLine(' ', Text("Nodelist " + load.file + " indexed" + (load.keptFile.empty() ? "" : " into " + load.keptFile)));
  // Comes last: a list that fails to load throws first and adds nothing.
  state.Nodelists.Add(load.index);
}

}  // namespace ossmek

// The nodelist a NODELIST line names, and its index: the one kept in the
// state directory while the list is unchanged (same file, size and time),
// else one built from the list and kept there for the runs after it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "area/nodelist_index.h"
#include "area/run_state.h"

namespace ossmek {

struct NodelistLoad {
  std::shared_ptr<const NodelistIndex> index;
  std::string file;        // the list read: the name itself, or the newest name.nnn
  bool built = false;      // read from the list this time
  std::string keptFile;    // the index in the state directory; empty when none is kept
  std::uint32_t badLines = 0;  // of a list read this time
  std::uint32_t firstBadLine = 0;
};

// The file `name` names when there is one, else the newest "name.nnn" (three
// digits: the day of the year it was issued), the newest by its time, then
// by its number. Empty when there is neither.
std::string NodelistFileOf(const std::string& name);

// The index file, in the state directory `directory`, of the lists a
// NODELIST line names by `fullPath`.
std::string NodelistIndexFileName(const std::string& directory, const std::string& fullPath);

// FatalError when no list is found or it cannot be read. An index that
// cannot be kept (no state directory, a trial run) is built each run.
NodelistLoad LoadNodelist(const RunState& state, const std::string& name);

}  // namespace ossmek

// NODELIST path: a nodelist (or a point list) for the run's nodelist
// lookups. Each line adds one list; the first list that lists an address
// answers for it.
#pragma once

#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

void NodelistKeyword(RunState& state, const Text& argument);

}  // namespace ossmek

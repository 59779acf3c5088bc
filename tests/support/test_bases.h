// The run's bases for tests that make area objects themselves: one for the
// test binary, shared by its area objects as one run's are.
#pragma once

#include "area/run_bases.h"

namespace ossmek::testing {

inline RunBases& TestBases() {
  static RunBases bases;
  return bases;
}

}  // namespace ossmek::testing

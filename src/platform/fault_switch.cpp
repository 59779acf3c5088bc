/*
 * Keeps a list of armed faults and a counter per kind of operation. FaultAt raises the counters
 * and calls Fire only while something is armed; Fire compares each fault's target count with the
 * current one, removes those that match and returns an errno or runs a hook.
 */
#include "platform/fault_switch.h"

#include <utility>
#include <vector>

namespace ossmek {
namespace fault_switch_detail {

bool armed = false;
std::uint64_t counts[static_cast<int>(FileOp::AnyChange) + 1] = {};

namespace {

struct ArmedFault {
  FileOp op;
  std::uint64_t at;  // the count of `op` at which it fires
  int error;         // 0 for a hook
  std::function<void()> hook;
};

std::vector<ArmedFault>& Faults() {
  static std::vector<ArmedFault> faults;
  return faults;
}

bool Covers(FileOp armedOp, FileOp op) {
  return armedOp == op ||
         (armedOp == FileOp::AnyChange && op != FileOp::Read && op != FileOp::Lock && op != FileOp::Open);
}

}  // namespace

int Fire(FileOp op) {
  std::vector<ArmedFault>& faults = Faults();
  int error = 0;
  for (std::size_t i = 0; i < faults.size();) {
    ArmedFault& fault = faults[i];
    if (!Covers(fault.op, op) || counts[static_cast<int>(fault.op)] != fault.at) {
      ++i;
      continue;
    }
    // The entry is taken out before its hook runs, because the hook may itself arm or disarm
    // faults and so change the list. i stays put, as the next entry has moved into its place.
    ArmedFault fired = std::move(fault);
    faults.erase(faults.begin() + static_cast<std::ptrdiff_t>(i));
    armed = !faults.empty();
    if (fired.hook) fired.hook();
    else if (error == 0) error = fired.error;
  }
  return error;
}

}  // namespace fault_switch_detail

using namespace fault_switch_detail;

namespace {

void Arm(FileOp op, std::uint64_t nth, int error, std::function<void()> hook) {
  if (nth == 0) return;
  // Stores an absolute count: with 3 operations counted and nth 2, it fires at 5.
  Faults().push_back({op, counts[static_cast<int>(op)] + nth, error, std::move(hook)});
  armed = true;
}

}  // namespace

void ArmFault(FileOp op, std::uint64_t nth, int error) { Arm(op, nth, error, nullptr); }

void ArmFaultHook(FileOp op, std::uint64_t nth, std::function<void()> hook) { Arm(op, nth, 0, std::move(hook)); }

void DisarmFaults() {
  Faults().clear();
  armed = false;
  for (std::uint64_t& count : counts) count = 0;
}

std::uint64_t CountedOps(FileOp op) { return counts[static_cast<int>(op)]; }

FaultScope::FaultScope() { DisarmFaults(); }

FaultScope::~FaultScope() { DisarmFaults(); }

}  // namespace ossmek

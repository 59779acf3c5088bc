// The SCAN keyword: one rules run for every message of one area.
#pragma once

#include <cstdint>

#include "area/message_area.h"
#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

// "Scanning " + storage name + kind name + " area " + tag.
Text ScanStatusText(const RunState& state, const Text& tag);

// The line that ends every SCAN: what the scan did.
Text ScanSummaryText(const ScanCounters& counters, const Text& tag, bool dryRun);

// Walks the open area from message 1, one rules run per message that existed
// when the walk began; writes back messages whose run changed them. With
// `onlyNew`, the walk starts after the mark an earlier SCAN ... NEW of the
// same base left (state_store.h), and passes over the messages the state
// shows it handled; without a state that can read and keep the mark it runs
// no rules, warns and counts the scan as skipped. With a state and rules
// that test ISDUPE, every message walked is recorded there. Its changes are
// committed in batches (group commit, deferred_commits.h), each batch's
// records kept in one transaction after the changes it covers are synced
// (only sightings may go ahead, sqlite_state_store.h); a SCAN ... NEW
// commits its mark more often as well (kMarkMessages). However the walk
// ends, its batch is committed first.
void ScanMessages(RunState& state, MessageArea& area, const Text& tag, bool onlyNew = false);

// A SCAN ... NEW commits its batch and its mark after this many messages
// whose changes wait for a commit (and a batch's age in any case), so that
// a killed run repeats little. Tests make it smaller (0 restores it).
inline constexpr std::uint32_t kMarkMessages = 100;
void SetMarkMessagesForTesting(std::uint32_t messages);

// Commits what drivers put off until now (deferred_commits.h) and warns of
// each base that could not be committed.
void ReportFailedCommits(RunState& state);

// Opens the area of `tag`, announces it, walks it and closes it.
void ScanArea(RunState& state, const Text& tag, bool onlyNew = false);

// The argument of a SCAN line: "tag" or "tag NEW".
struct ScanRequest {
  Text tag;
  bool onlyNew = false;
};
ScanRequest ReadScanArgument(const Text& argument);

// The configuration keyword: scans when scanning is on.
void ScanKeyword(RunState& state, const Text& argument);

}  // namespace ossmek

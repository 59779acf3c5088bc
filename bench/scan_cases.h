// The whole-scan cases every driver's benchmark runs, with the rules they
// use, and the ratio of each case to a floor measured in the same run: the
// figures the performance targets are stated in.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "area/run_state.h"
#include "platform/console.h"
#include "runctl/area_scan.h"

namespace ossmek::bench {

inline const std::string kStopRules = "STOP\r\n";

// Sixteen IFs as a real routing script has them: text tests, address
// patterns, control lines, every DISPLAY in a branch that is skipped.
inline const std::string kSixteenIfRules =
    "IF ISNETMAIL AND TO == \"Sysop\" THEN\r\n  DISPLAY \"Netmail for the sysop from @FROM@\"\r\nEND\r\n"
    "IF ORIG 9:*/* OR ORIG 3:633/100-199 THEN\r\n  DISPLAY \"Far away: @ORIG@\"\r\nEND\r\n"
    "IF SUBJECT CONTAINS \"urgent\" AND NOT ISRCVD THEN\r\n  DISPLAY \"Urgent: @SUBJECT@\"\r\nEND\r\n"
    "IF FROM EQUALS \"Spam King\" THEN\r\n  DISPLAY \"Spam from @ORIG@\"\r\nEND\r\n"
    "IF SUBJECT ~= \"make money\" THEN\r\n  DISPLAY \"More spam\"\r\nEND\r\n"
    "IF DEST 9:*/* AND ISPRIV THEN\r\n  DISPLAY 'Private mail for @TO@'\r\nEND\r\n"
    "IF ISCRASH OR ISFATTACH THEN\r\n  DISPLAY \"Crash or file from @ORIG@\"\r\nEND\r\n"
    "IF DEST 2:280/5.1-9 AND FROM <> \"Moderator\" THEN\r\n  DISPLAY \"Point mail\"\r\nEND\r\n"
    "IF KLUDGE PID CONTAINS \"Spammer\" THEN\r\n  DISPLAY \"Bad PID @KLUDGE[PID]@\"\r\nEND\r\n"
    "IF MSGID CONTAINS \"9:9/9\" THEN\r\n  DISPLAY \"Odd MSGID @MSGID@\"\r\nEND\r\n"
    "IF TO == \"Nobody\" AND FROM == \"Nobody\" THEN\r\n  DISPLAY \"Nobody\"\r\nEND\r\n"
    "IF SUBJECT == \"test\" AND ORIG 4:*/* THEN\r\n  DISPLAY \"Test from @ORIG@\"\r\nEND\r\n"
    "IF ORIG 4:*/* XOR ORIG 5:*/* THEN\r\n  DISPLAY \"Odd one\"\r\nEND\r\n"
    "IF FROM CONTAINS \"Robot\" OR TO CONTAINS \"Robot\" THEN\r\n  DISPLAY \"Robot\"\r\nEND\r\n"
    "IF ISKILLSENT AND ISSENT THEN\r\n  DISPLAY \"Sent and killed\"\r\nEND\r\n"
    "IF SUBJECT CONTAINS \"FAQ\" AND TO == \"All\" AND ISREQRCT THEN\r\n  DISPLAY \"FAQ\"\r\nEND\r\n"
    "STOP\r\n";

// The same with one list-file test in front; the list file lies in the
// current directory under this name.
inline const std::string kListFileName = "bench-users.lst";
inline const std::string kSixteenIfWithListRules =
    "IF TO IN \"" + kListFileName + "\" THEN\r\n  DISPLAY \"Listed: @TO@\"\r\nEND\r\n" + kSixteenIfRules;

// Writes the list file into `directory`: a few hundred names that match no
// recipient, so every test searches all of it. It is given a time stamp of
// long ago, as a list in use has; a list changed within the last seconds is
// read afresh at every test.
inline std::string WriteListFile(const std::string& directory) {
  std::string list;
  for (int i = 0; i < 300; ++i) list += "Listed User " + std::to_string(i) + "\r\n";
  const std::string file = directory + "/" + kListFileName;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << list;
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  return file;
}

inline const std::string kDeleteRules = "DELETEMSG\r\nSTOP\r\n";
inline const std::string kSetFlagRules = "SETFLAG CRASH\r\nSTOP\r\n";
inline std::string ForwardRules(const std::string& targetTag) {
  return "FORWARD (AREA=" + targetTag + " MSGID=PRESERVE)\r\nSTOP\r\n";
}

// Loads the rules as the RULES line does (the text ends in one zero byte).
inline void LoadRules(RunState& state, const std::string& rules) {
  state.RulesText = rules + std::string(1, '\0');
  state.RulesLoaded = true;
}

// One SCAN of a configured area, console output discarded.
inline void ScanOnce(RunState& state, const Text& tag) {
  SetConsoleForTesting([](std::string_view) {});
  ScanArea(state, tag);
  SetConsoleForTesting({});
}

// Seconds of one call, best of `runs`: the floors are measured this way,
// once per program run, and the cases are compared with them.
inline double BestSeconds(const std::function<void()>& work, int runs = 3) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

// Times the benchmark's iterations itself (with `prepare` run outside the
// timing before each one) and reports the ratio to `floorSeconds`: as the
// floor is the best of its runs, "x_floor" sets the best iteration against
// it (a commit that met a busy disk once would otherwise count against the
// case alone); "x_floor_mean" sets the mean of the iterations against it.
inline void RunAgainstFloor(benchmark::State& state, double floorSeconds, const std::function<void()>& prepare,
                            const std::function<void()>& work) {
  double total = 0, best = 1e30;
  std::int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += seconds;
    best = std::min(best, seconds);
    ++runs;
  }
  if (runs > 0 && floorSeconds > 0) {
    state.counters["x_floor"] = best / floorSeconds;
    state.counters["x_floor_mean"] = (total / static_cast<double>(runs)) / floorSeconds;
  }
  state.counters["floor_ms"] = floorSeconds * 1000.0;
}

// The floors are a program sharing the base: for every change it takes the
// lock and looks under it for another program's changes. With this cleared
// they measure the lock-free floor instead: only the reading and writing the
// job itself needs, from the published layout, as a program that has the
// base to itself does it. Both stand in one table, "x_floor" and "x_free".
inline bool floorShares = true;

// `measure` run with the floor lock-free.
inline double LockFreeSeconds(const std::function<double()>& measure) {
  floorShares = false;
  const double seconds = measure();
  floorShares = true;
  return seconds;
}

// The case's ratio to the lock-free floor, beside its ratio to the sharing
// `floorSeconds` that RunAgainstFloor reported.
inline void ReportLockFreeFloor(benchmark::State& state, double floorSeconds, double lockFreeSeconds) {
  if (lockFreeSeconds <= 0 || state.counters.find("x_floor") == state.counters.end()) return;
  state.counters["x_free"] = state.counters["x_floor"] * floorSeconds / lockFreeSeconds;
  state.counters["free_ms"] = lockFreeSeconds * 1000.0;
}

// A case whose work was not done (every DELETEMSG turned into a warning, a
// scan that stopped at the first message) must fail, not show as a speed-up.
// Each of these ends the case with an error naming what was missed.

// One count against the count the case must reach.
// Setting up or measuring with file work that fails measures nothing.
inline void Must(int rc) {
  if (rc != 0) std::abort();
}

inline bool CheckCount(benchmark::State& bench, std::string_view what, std::uint64_t done, std::uint64_t expected) {
  if (done == expected) return true;
  bench.SkipWithError(("work not done: " + std::string(what) + " " + std::to_string(done) + " of " +
                       std::to_string(expected)).c_str());
  return false;
}

// What the last scan of a case must have counted; warnings must be none.
struct ExpectedWork {
  std::uint32_t scanned = 0, deleted = 0, forwarded = 0, flagsChanged = 0;
};

inline bool CheckWork(benchmark::State& bench, const ScanCounters& done, const ExpectedWork& expected) {
  return CheckCount(bench, "messages scanned", done.Scanned, expected.scanned) &&
         CheckCount(bench, "messages deleted", done.Deleted, expected.deleted) &&
         CheckCount(bench, "messages forwarded", done.Forwarded, expected.forwarded) &&
         CheckCount(bench, "flags changed", done.FlagsChanged, expected.flagsChanged) &&
         CheckCount(bench, "warnings", done.Warnings, 0);
}

// Counts the console lines written while it lives (the console is silenced).
class CountedConsole {
 public:
  CountedConsole() {
    SetConsoleForTesting([this](std::string_view) { ++lines_; });
  }
  ~CountedConsole() { SetConsoleForTesting({}); }
  CountedConsole(const CountedConsole&) = delete;
  CountedConsole& operator=(const CountedConsole&) = delete;
  std::uint64_t Lines() const { return lines_; }

 private:
  std::uint64_t lines_ = 0;
};

}  // namespace ossmek::bench

// What keeping a state costs a scan, side by side in one program run: a
// STOP scan of a JAM base of 100,000 messages without a state, with a
// writable one, and with rules that test ISDUPE; with MSGIDs and without
// them (the key is then worked out from the message). The heap a scan holds
// when it hands its state to the store is reported for a base of 10,000
// and one of 100,000 messages: it must not grow with the count.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "area/run_state.h"
#include "area/state_store.h"
#include "drivers/drivers.h"
#include "drivers/jam/jam_area.h"
#include "platform/console.h"
#include "runctl/area_scan.h"
#include "runctl/run_memory.h"
#include "scan_cases.h"
#include "support/scratch_dir.h"

namespace ossmek::bench {
namespace {

const std::string kIsDupeRules = "IF ISDUPE THEN DISPLAY \"Duplicate @SUBJECT@\" END\r\nSTOP\r\n";

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// The store a run opens, watched: the heap in use whenever a scan hands it
// what it keeps (the peak of what a scan holds for it).
class WatchedStore final : public StateStore {
 public:
  explicit WatchedStore(StateStore& inner) : inner_(inner) {}
  std::size_t peak = 0;

  const std::string& FileName() const override { return inner_.FileName(); }
  std::optional<std::uint32_t> NextMsgIdSerial(std::uint32_t clockSerial) override {
    return inner_.NextMsgIdSerial(clockSerial);
  }
  std::optional<AreaMark> Mark(const std::string& area) override { return inner_.Mark(area); }
  void SetMark(const std::string& area, const AreaMark& mark) override { inner_.SetMark(area, mark); }
  void Record(const std::string& key, const std::string& area, std::int32_t number, std::int64_t now) override {
    inner_.Record(key, area, number, now);
  }
  void RecordOwnCopy(const std::string& key, const std::string& area, std::int32_t number,
                     std::int64_t now) override {
    inner_.RecordOwnCopy(key, area, number, now);
  }
  bool SeenElsewhere(const std::string& key, const std::string& area, std::int32_t number,
                     std::int64_t since) override {
    return inner_.SeenElsewhere(key, area, number, since);
  }
  bool HoldsEarlierKeys() override { return inner_.HoldsEarlierKeys(); }
  void TakeOverEarlierSighting(const std::string& earlierKey, const std::string& key, const std::string& area,
                               std::int32_t number) override {
    inner_.TakeOverEarlierSighting(earlierKey, key, area, number);
  }
  bool KeepMovedCopies(const std::string& area, const std::vector<SourceCopies>& sources) override {
    return inner_.KeepMovedCopies(area, sources);
  }
  bool HoldsMovedCopies(const std::string& area) override { return inner_.HoldsMovedCopies(area); }
  std::vector<MovedCopy> MovedCopies(const std::string& area, const std::string& source) override {
    return inner_.MovedCopies(area, source);
  }
  void ForgetMovedCopies(const std::string& area, const std::string& source) override {
    inner_.ForgetMovedCopies(area, source);
  }
  void RecordHandled(const std::string& area, std::int32_t number, const std::string& key) override {
    inner_.RecordHandled(area, number, key);
  }
  std::vector<HandledMessage> HandledAbove(const std::string& area, std::int32_t number) override {
    return inner_.HandledAbove(area, number);
  }
  void ForgetHandledBelow(const std::string& area, std::int32_t number) override {
    inner_.ForgetHandledBelow(area, number);
  }
  bool KeepUnconfirmedSaves(const std::string& target, const std::function<std::int32_t()>& start) override {
    return inner_.KeepUnconfirmedSaves(target, start);
  }
  std::vector<std::int32_t> UnconfirmedSaveStarts(const std::string& target) override {
    return inner_.UnconfirmedSaveStarts(target);
  }
  void EndUnconfirmedSaves() override { inner_.EndUnconfirmedSaves(); }
  bool Commit(std::int64_t since) override {
    peak = std::max(peak, HeapInUse());
    return inner_.Commit(since);
  }

 private:
  StateStore& inner_;
};

// A JAM base of `count` messages, each with a MSGID or none, and a state
// directory of its own beside it.
struct Base {
  testing::ScratchDir dir;
  RunState state;
  std::unique_ptr<RunMemory> memory;
  std::function<StateStore*()> opener;

  Base(int count, bool msgIds) {
    RegisterDrivers();
    RegisterActionCommands();
    state.Addresses.entries = {{2, 280, 5, 0}};
    state.StateDir = Text(dir / "state");
    state.ConfigFileName = Text(dir / "ossmek.cfg");
    EchoAreaKeyword(state, Text("BIG " + (dir / "big") + " -J"));
    memory = std::make_unique<RunMemory>(state);
    opener = state.State;
    JamArea area;
    area.SetPath(Text(dir / "big"));
    Must(area.CreateArea(200, 10));
    Must(area.OpenArea());
    for (int n = 1; n <= count; ++n) {
      area.SetAreaKind(MailKind::Echomail);
      area.NewMessage();
      area.SetFrom(Text("Sender " + std::to_string(n % 97)));
      area.SetTo("All");
      area.SetSubject(Text("Subject of message " + std::to_string(n)));
      area.SetDate("07-04-23");
      area.SetTime("09:05:03");
      if (msgIds) area.WriteKludge(Text("\x01MSGID: 2:280/5 " + std::to_string(10000000 + n)));
      for (int line = 0; line < 10; ++line) area.WriteLine("A line of an ordinary message body.");
      Must(area.SaveNew());
    }
    Must(area.CloseArea());
  }

  // Seconds of the best of a few scans under `rules`, with the state or without.
  double Scan(const std::string& rules, bool withState, int runs = 3) {
    LoadRules(state, rules);
    state.State = withState ? opener : [] { return static_cast<StateStore*>(nullptr); };
    const double seconds = BestSeconds([&] { ScanOnce(state, "BIG"); }, runs);
    state.State = opener;
    return seconds;
  }

  // The heap a scan under `rules` holds at its commits, above what it held
  // before; on a state of its own, so that it records every message.
  double HeldKilobytes(const std::string& rules) {
    static int states = 0;
    state.StateDir = Text(dir / ("state" + std::to_string(++states)));
    LoadRules(state, rules);
    StateStore* inner = opener();
    if (inner == nullptr) return -1;
    WatchedStore watched(*inner);
    state.State = [&watched] { return static_cast<StateStore*>(&watched); };
    malloc_trim(0);
    const std::size_t before = HeapInUse();
    ScanOnce(state, "BIG");
    state.State = opener;
    return watched.peak > before ? static_cast<double>(watched.peak - before) / 1024 : 0;
  }
};

Base& TheBase(int count, bool msgIds) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Base>> bases;
  auto& base = bases[{count, msgIds}];
  if (!base) base = std::make_unique<Base>(count, msgIds);
  return *base;
}

constexpr int kMessages = 100000;

// Arg: 1 with MSGIDs, 0 without.
void BM_StateCostOfAScan(benchmark::State& st) {
  const bool msgIds = st.range(0) != 0;
  Base& base = TheBase(kMessages, msgIds);
  const auto run = [&](const std::string& rules, bool withState) { return base.Scan(rules, withState); };
  base.Scan(kIsDupeRules, true, 1);  // the state holds every message once, as after a first run
  double withoutState = 0, withState = 0, isDupe = 0;
  for (auto _ : st) {
    withoutState = run(kStopRules, false);
    withState = run(kStopRules, true);
    isDupe = run(kIsDupeRules, true);
  }
  if (base.state.Counters.Scanned != kMessages) st.SkipWithError("the scan missed messages");
  st.counters["stop_ms"] = withoutState * 1000;
  st.counters["x_stop_with_state"] = withState / withoutState;  // target: at most 1.1
  st.counters["us_isdupe_adds"] = (isDupe - withState) / kMessages * 1e6;  // target: at most 1.5
}
BENCHMARK(BM_StateCostOfAScan)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// Arg: the messages of the base.
void BM_HeapHeldByAScan(benchmark::State& st) {
  Base& base = TheBase(static_cast<int>(st.range(0)), false);
  double stop = 0, isDupe = 0;
  for (auto _ : st) {
    stop = base.HeldKilobytes(kStopRules);
    isDupe = base.HeldKilobytes(kIsDupeRules);
  }
  st.counters["kb_held_stop"] = stop;
  st.counters["kb_held_isdupe"] = isDupe;  // target: the same at 10,000 and 100,000
}
BENCHMARK(BM_HeapHeldByAScan)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ossmek::bench

BENCHMARK_MAIN();

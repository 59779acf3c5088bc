// What the run's memory costs: the APPEND+IN duplicate idiom as the list
// grows with the run, IN against a long list beside a short one, and a SCAN
// ... NEW of a large JAM base with a few new messages beside a full scan.
// Each case reports its ratio as a counter (x_...), measured in the same
// program run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "area/run_state.h"
#include "area/state_store.h"
#include "drivers/drivers.h"
#include "drivers/jam/jam_area.h"
#include "platform/console.h"
#include "rules/interpreter.h"
#include "runctl/area_scan.h"
#include "runctl/run_memory.h"
#include "scan_cases.h"
#include "support/memory_area.h"
#include "support/scratch_dir.h"

namespace ossmek::bench {
namespace {

namespace fs = std::filesystem;
using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

// Messages in memory, each its own area, with MSGIDs of their own.
std::vector<std::unique_ptr<MemoryArea>> MakeMessages(int count) {
  std::vector<std::unique_ptr<MemoryArea>> areas;
  for (int i = 1; i <= count; ++i) {
    MemoryMessage m;
    m.from = "Sender " + std::to_string(i % 97);
    m.to = "All";
    m.subject = "Subject " + std::to_string(i);
    m.text = "\x01MSGID: 2:280/1 " + std::to_string(10000000 + i) + "\rSome words of a message.\r";
    auto base = std::make_shared<MemoryBase>();
    MemoryArea::Add(*base, m);
    auto area = std::make_unique<MemoryArea>(base);
    area->SeekFrom(1);
    area->ReadMessage();
    areas.push_back(std::move(area));
  }
  return areas;
}

struct Lists {
  testing::ScratchDir dir;
  RunState state;
  std::vector<std::unique_ptr<MemoryArea>> messages = MakeMessages(64000);

  Lists() {
    RegisterDrivers();
    RegisterActionCommands(state);
    state.Addresses.entries = {{2, 280, 5, 0}};
    EchoAreaKeyword(state, "ECHO echo");
  }

  // Seconds of one rules run over each of the first `count` messages.
  double Runs(const std::string& script, int count) {
    const std::string text = script + std::string(1, '\0');
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) RunRules(state, messages[static_cast<std::size_t>(i)].get(), "ECHO", text);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

Lists& TheLists() {
  static Lists lists;
  return lists;
}

// The case runs with the scratch directory current and the console silenced.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : saved_(fs::current_path()) {
    fs::current_path(dir);
    SetConsoleForTesting([](std::string_view) {});
  }
  ~InDirectory() {
    SetConsoleForTesting({});
    fs::current_path(saved_);
  }

 private:
  fs::path saved_;
};

const std::string kIdiom =
    "IF MSGID IN \"ids.lst\" THEN DISPLAY \"duplicate\" STOP END\r\n"
    "APPEND ids.lst \"@MSGID@\"\r\nSTOP\r\n";

// The duplicate idiom over `count` messages, starting with an empty list.
double IdiomSeconds(int count) {
  Lists& lists = TheLists();
  lists.dir.Put("ids.lst", "");
  return lists.Runs(kIdiom, count);
}

void BM_AppendInIdiom(benchmark::State& st) {
  Lists& lists = TheLists();
  InDirectory scope(lists.dir.path());
  const int count = static_cast<int>(st.range(0));
  const double perMessageAt1k = BestSeconds([] { IdiomSeconds(1000); }) / 1000;
  double total = 0;
  for (auto _ : st) {
    const double seconds = IdiomSeconds(count);
    st.SetIterationTime(seconds);
    total += seconds;
  }
  const double perMessage = total / static_cast<double>(st.iterations()) / count;
  st.counters["us_per_message"] = perMessage * 1e6;
  st.counters["x_linear"] = perMessage / perMessageAt1k;  // 1.0: exactly linear from 1k messages
}
BENCHMARK(BM_AppendInIdiom)->Arg(1000)->Arg(8000)->Arg(64000)->UseManualTime()->Unit(benchmark::kMillisecond);

const std::string kInList = "IF FROM IN \"names.lst\" THEN DISPLAY \"listed\" END\r\nSTOP\r\n";
constexpr int kInTests = 10000;

// A list of `lines` lines that no test has changed lately, read once by a
// first test as every run's first IN reads it.
void WriteList(int lines) {
  Lists& lists = TheLists();
  std::string list;
  for (int i = 0; i < lines; ++i) list += "Some Name " + std::to_string(i) + "\r\n";
  lists.dir.Put("names.lst", list);
  fs::last_write_time(lists.dir / "names.lst", fs::file_time_type::clock::now() - std::chrono::hours(1));
  lists.Runs(kInList, 1);
}

void BM_InAgainstList(benchmark::State& st) {
  Lists& lists = TheLists();
  InDirectory scope(lists.dir.path());
  WriteList(10);
  const double shortList = BestSeconds([&] { lists.Runs(kInList, kInTests); });
  WriteList(static_cast<int>(st.range(0)));
  double total = 0;
  for (auto _ : st) {
    const double seconds = lists.Runs(kInList, kInTests);
    st.SetIterationTime(seconds);
    total += seconds;
  }
  st.counters["us_per_test"] = total / static_cast<double>(st.iterations()) / kInTests * 1e6;
  st.counters["x_ten_lines"] = total / static_cast<double>(st.iterations()) / shortList;  // must stay below 2
}
BENCHMARK(BM_InAgainstList)->Arg(10)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A JAM base of 100,000 messages and a state directory beside it.
constexpr int kBaseMessages = 100000;
constexpr int kNewMessages = 10;

struct LargeBase {
  testing::ScratchDir dir;
  RunState state;
  std::unique_ptr<RunMemory> memory;
  std::string areaKey;

  LargeBase() {
    RegisterDrivers();
    RegisterActionCommands(state);
    state.Addresses.entries = {{2, 280, 5, 0}};
    state.StateDir = Text(dir / "state");
    state.Options.ConfigFileName = Text(dir / "ossmek.cfg");
    EchoAreaKeyword(state, Text("BIG " + (dir / "big") + " -J"));
    LoadRules(state, kStopRules);
    memory = std::make_unique<RunMemory>(state);
    areaKey = AreaStateKey(FindArea(state, "BIG"));
    JamArea area(state.Bases);  // the first scan commits the saves
    area.SetPath(Text(dir / "big"));
    Must(area.CreateArea(200, 10));
    if (area.OpenArea() != 0) return;
    for (int n = 1; n <= kBaseMessages; ++n) {
      area.SetAreaKind(MailKind::Echomail);
      area.NewMessage();
      area.SetFrom(Text("Sender " + std::to_string(n % 97)));
      area.SetTo("All");
      area.SetSubject(Text("Subject of message " + std::to_string(n)));
      area.SetDate("07-04-23");
      area.SetTime("09:05:03");
      area.WriteKludge(Text("\x01MSGID: 2:280/5 " + std::to_string(10000000 + n)));
      for (int line = 0; line < 10; ++line) area.WriteLine("A line of an ordinary message body.");
      if (area.SaveNew() != 0) break;
    }
    Must(area.CloseArea());
  }

  // Puts the mark before the last few messages, as a run before them left it
  // (what the last iteration recorded of them as handled dropped).
  void MarkBeforeTheNew() {
    StateStore* store = state.State();
    store->ForgetHandledBelow(areaKey, std::numeric_limits<std::int32_t>::max());
    const std::int32_t mark = kBaseMessages - kNewMessages;
    store->SetMark(areaKey, AreaMark{mark, "MSGID 2:280/5 " + std::to_string(10000000 + mark)});
    store->Commit(0);
  }
};

LargeBase& TheLargeBase() {
  static LargeBase base;
  return base;
}

void BM_ScanNewOfALargeBase(benchmark::State& st) {
  LargeBase& base = TheLargeBase();
  InDirectory scope(base.dir.path());
  const double fullScan = BestSeconds([&] { ScanOnce(base.state, "BIG"); }, 2);
  // The same scan without a state: what recording every message costs.
  const auto opener = base.state.State;
  base.state.State = [] { return static_cast<StateStore*>(nullptr); };
  const double withoutState = BestSeconds([&] { ScanOnce(base.state, "BIG"); }, 2);
  base.state.State = opener;
  double total = 0;
  for (auto _ : st) {
    st.PauseTiming();
    base.MarkBeforeTheNew();
    st.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    SetConsoleForTesting([](std::string_view) {});
    ScanArea(base.state, "BIG", true);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (base.state.Report.Counters.Scanned != kNewMessages) st.SkipWithError("the NEW scan ran for the wrong messages");
  st.counters["full_scan_ms"] = fullScan * 1000;
  st.counters["x_without_state"] = fullScan / withoutState;
  st.counters["x_full_scan"] = total / static_cast<double>(st.iterations()) / fullScan;  // must stay below 0.05
}
BENCHMARK(BM_ScanNewOfALargeBase)->Unit(benchmark::kMillisecond);

// The first SCAN ... NEW of the whole base beside a plain SCAN of it, both
// with the state: what keeping the mark as the scan goes costs. Run on its
// own (--benchmark_filter), so that the base has no mark yet.
void BM_FirstScanNewBesidePlainScan(benchmark::State& st) {
  LargeBase& base = TheLargeBase();
  InDirectory scope(base.dir.path());
  const double plainScan = BestSeconds([&] { ScanOnce(base.state, "BIG"); }, 2);
  double total = 0;
  for (auto _ : st) {
    auto start = std::chrono::steady_clock::now();
    SetConsoleForTesting([](std::string_view) {});
    ScanArea(base.state, "BIG", true);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  st.counters["plain_scan_ms"] = plainScan * 1000;
  st.counters["x_plain_scan"] = total / static_cast<double>(st.iterations()) / plainScan;
}
BENCHMARK(BM_FirstScanNewBesidePlainScan)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ossmek::bench

BENCHMARK_MAIN();

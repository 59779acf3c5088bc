// Moves: FORWARD and DELETEMSG of every message of a 10,000-message *.MSG
// area into an empty area of each kind, timed, with the syncs the run asks
// for counted: they must not grow with the number of messages moved. The
// argument: 1 when the mail to move is on the disk already, 0 when a
// tosser has just written it. The run keeps a state, as a run does, so the
// state's part in a move's durability (its commits per batch) is timed too.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "drivers/drivers.h"
#include "platform/file.h"
#include "scan_cases.h"
#include "state/sqlite_state_store.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ossmek;
using namespace ossmek::bench;

constexpr int kMessages = 10000;

// A message of about 1 KB: 10,000 of them fit the text file of a Hudson base.
std::string MessageFile(int n) {
  std::string buf(190, '\0');
  auto put = [&](std::size_t offset, const std::string& s) { buf.replace(offset, s.size(), s); };
  put(0, "Sender " + std::to_string(n % 50));
  put(36, "All");
  put(72, "Subject of message " + std::to_string(n));
  put(144, "04 Jul 23  09:05:03");
  buf[172] = static_cast<char>(0x18), buf[173] = 1;  // orig net 280
  std::string text = "\x01MSGID: 2:280/5 " + std::to_string(n) + "\r\x01PID: Bench 1\r";
  for (int line = 0; line < 8 + n % 8; ++line)
    text += "This is line " + std::to_string(line) + " of a message body with some ordinary words in it.\r";
  text += "--- Ossmek\r * Origin: Benchmark (2:280/5)\r";
  return buf + text + std::string(1, '\0');
}

struct Bench {
  ossmek::testing::ScratchDir dir;
  Bench() {
    RegisterDrivers();
  }
  fs::path Path(const std::string& name) const { return dir.path() / name; }

  // `onDisk`: the mail as a tosser left it a while ago, written out, so that
  // the run's syncs are timed with the run's own writes only; otherwise as
  // a tosser has just written it, and the first sync writes it out too.
  void Prepare(bool onDisk) const {
    fs::remove_all(Path("source"));
    fs::remove_all(Path("target"));
    fs::create_directories(Path("source"));
    fs::create_directories(Path("target"));
    for (int n = 1; n <= kMessages; ++n)
      ossmek::testing::WriteBytes(Path("source") / (std::to_string(n) + ".msg"), MessageFile(n));
    if (onDisk) ::sync();
  }

  // The target's area line after its tag: `prefix`, the target directory, `suffix`.
  RunState State(const std::string& prefix, const std::string& suffix) {
    RunState state;
    RegisterActionCommands(state);
    std::string error;
    fs::remove(Path("state.db"));
    store = SqliteStateStore::Open(Path("state.db").string(), true, error);
    state.State = [this] { return static_cast<StateStore*>(store.get()); };
    state.Addresses.entries = {{2, 280, 5, 0}};
    EchoAreaKeyword(state, Text("SOURCE " + Path("source").string()));
    EchoAreaKeyword(state, Text("TARGET " + prefix + Path("target").string() + suffix));
    LoadRules(state, "FORWARD (AREA=TARGET MSGID=PRESERVE)\r\nDELETEMSG\r\nSTOP\r\n");
    return state;
  }

  std::unique_ptr<SqliteStateStore> store;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void MoveCase(benchmark::State& bench, const std::string& prefix, const std::string& suffix) {
  Bench& b = TheBench();
  RunState state = b.State(prefix, suffix);
  std::uint64_t syncs = 0, runs = 0;
  double best = 1e30;
  for (auto _ : bench) {
    bench.PauseTiming();
    b.Prepare(bench.range(0) == 1);
    bench.ResumeTiming();
    const std::uint64_t before = SyncCalls();
    best = std::min(best, BestSeconds([&] { ScanOnce(state, "SOURCE"); }, 1));
    syncs += SyncCalls() - before;
    ++runs;
  }
  CheckWork(bench, state.Report.Counters, {.scanned = kMessages, .deleted = kMessages, .forwarded = kMessages});
  if (!fs::is_empty(b.Path("source"))) bench.SkipWithError("messages were left");
  bench.counters["best_ms"] = best * 1000.0;
  bench.counters["syncs"] = runs > 0 ? static_cast<double>(syncs) / static_cast<double>(runs) : 0;
  bench.counters["syncs_per_msg"] = runs > 0 ? static_cast<double>(syncs) / static_cast<double>(runs * kMessages) : 0;
  bench.SetItemsProcessed(bench.iterations() * kMessages);
}

void BM_MoveIntoMsg(benchmark::State& bench) { MoveCase(bench, "", ""); }
void BM_MoveIntoSquish(benchmark::State& bench) { MoveCase(bench, "", "/target -$"); }
void BM_MoveIntoJam(benchmark::State& bench) { MoveCase(bench, "", "/target -J"); }
void BM_MoveIntoHudson(benchmark::State& bench) { MoveCase(bench, "001", "/ -H"); }
BENCHMARK(BM_MoveIntoMsg)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MoveIntoSquish)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MoveIntoJam)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MoveIntoHudson)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

// Whole scans of a JAM area of 10,000 messages the way SCAN runs them, each
// next to the floor of reading the header and text files once; and saving
// and deleting every message at three sizes, to show that both grow
// linearly.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "area/run_state.h"
#include "drivers/drivers.h"
#include "drivers/jam/jam_area.h"
#include "platform/file.h"
#include "scan_cases.h"
#include "support/scratch_dir.h"

namespace ossmek::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 10000;
const char* const kExtensions[] = {".jhr", ".jdt", ".jdx", ".jlr"};

void Compose(JamArea& area, int n) {
  area.SetAreaKind(MailKind::Echomail);
  area.NewMessage();
  area.SetFrom(Text("Sender " + std::to_string(n % 97)));
  area.SetTo(n % 5 == 0 ? "Sysop" : "All");
  area.SetSubject(Text("Subject of message " + std::to_string(n)));
  area.SetOrig(FtnAddress{2, static_cast<std::uint16_t>(200 + n % 90), static_cast<std::uint16_t>(1 + n % 300), 0});
  area.SetDate("07-04-23");
  area.SetTime("09:05:03");
  area.WriteKludge(Text("\x01MSGID: 2:280/5 " + std::to_string(10000000 + n)));
  area.WriteKludge("\x01PID: Bench 1.0");
  area.WriteKludge("\x01TZUTC: 0100");
  for (int line = 0; line < 20 + n % 30; ++line)
    area.WriteLine(Text("This is line " + std::to_string(line) + " of a message body with some ordinary words in it."));
  area.WriteLine("--- Bench");
  area.WriteLine(" * Origin: Benchmark (2:280/5)");
  area.WriteKludge("SEEN-BY: 280/1 5 6 7 281/1 2 3");
  area.WriteKludge("\x01PATH: 280/1 5");
}

void RemoveBase(const std::string& base) {
  for (const char* ext : kExtensions) fs::remove(base + ext);
}

void CopyBase(const std::string& from, const std::string& to) {
  for (const char* ext : kExtensions) fs::copy_file(from + ext, to + ext, fs::copy_options::overwrite_existing);
}

// Saves `count` messages into a new base at `base`.
void SaveMessages(const std::string& base, int count) {
  JamArea area;
  area.SetPath(Text(base));
  area.CreateArea(200, 10);
  if (area.OpenArea() != 0) return;
  for (int n = 1; n <= count; ++n) {
    Compose(area, n);
    if (area.SaveNew() != 0) break;
  }
  area.CloseArea();
}

// One scratch directory for the program run: the master base, the work
// copy the scans change, and the empty target of FORWARD.
class Bench {
 public:
  Bench() {
    RegisterDrivers();
    RegisterActionCommands();
    ::chdir(dir_.str().c_str());  // the list file is looked up in the current directory
    dir_.Put(kListFileName, "Sysop\r\nModerator\r\n");
    SaveMessages(Master(), kMessages);
    state_.Addresses.entries = {{2, 280, 5, 0}};
    AddAreaLine(state_, Text("FIDO " + Work() + " -J"), kKindEcho);
    AddAreaLine(state_, Text("OUT " + Target() + " -J"), kKindEcho);
    ::sync();  // the floor is read after the new base has gone to disk, as the cases are
    floor_ = BestSeconds([this] { ReadFilesOnce(); }, 10);
  }

  std::string Master() const { return dir_ / "master"; }
  std::string Work() const { return dir_ / "work"; }
  std::string Target() const { return dir_ / "out"; }
  std::string Sized() const { return dir_ / "sized"; }
  RunState& State() { return state_; }
  double Floor() const { return floor_; }

  // The floor: the header and text files of the base read once, whole.
  void ReadFilesOnce() const {
    std::string bytes;
    std::size_t total = 0;
    for (const char* ext : {".jhr", ".jdt"}) {
      ReadWholeFile(Master() + ext, bytes);
      total += bytes.size();
    }
    benchmark::DoNotOptimize(total);
  }

  void Prepare() {
    CopyBase(Master(), Work());
    RemoveBase(Target());
  }

 private:
  testing::ScratchDir dir_;
  RunState state_;
  double floor_ = 0;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void ScanCase(benchmark::State& st, const std::string& rules) {
  Bench& bench = TheBench();
  LoadRules(bench.State(), rules);
  RunAgainstFloor(
      st, bench.Floor(), [&] { bench.Prepare(); }, [&] { ScanOnce(bench.State(), "FIDO"); });
  st.SetItemsProcessed(st.iterations() * kMessages);
}

void BM_JamScanStop(benchmark::State& st) { ScanCase(st, kStopRules); }
void BM_JamScanSixteenIf(benchmark::State& st) { ScanCase(st, kSixteenIfRules); }
void BM_JamScanSixteenIfWithList(benchmark::State& st) { ScanCase(st, kSixteenIfWithListRules); }
void BM_JamScanDeleteEvery(benchmark::State& st) { ScanCase(st, kDeleteRules); }
void BM_JamScanSetFlagEvery(benchmark::State& st) { ScanCase(st, kSetFlagRules); }
void BM_JamScanForwardEvery(benchmark::State& st) { ScanCase(st, ForwardRules("OUT")); }
BENCHMARK(BM_JamScanStop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamScanSixteenIf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamScanSixteenIfWithList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamScanDeleteEvery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamScanSetFlagEvery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamScanForwardEvery)->Unit(benchmark::kMillisecond);

// The driver alone reading every line of every message: the target is the floor.
void BM_JamReadEveryLine(benchmark::State& st) {
  Bench& bench = TheBench();
  RunAgainstFloor(
      st, bench.Floor(), [] {},
      [&] {
        JamArea area;
        area.SetPath(Text(bench.Master()));
        if (area.OpenArea() != 0) return;
        std::int64_t chars = 0;
        for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
          area.ReadMessage();
          area.RewindText();
          for (Text line = area.ReadLine(250); !area.TextEnd(); line = area.ReadLine(250))
            chars += static_cast<std::int64_t>(line.size());
        }
        benchmark::DoNotOptimize(chars);
        area.CloseArea();
      });
  st.SetItemsProcessed(st.iterations() * kMessages);
}
BENCHMARK(BM_JamReadEveryLine)->Unit(benchmark::kMillisecond);

// The floor itself, for the table.
void BM_JamReadFilesOnce(benchmark::State& st) {
  Bench& bench = TheBench();
  for (auto _ : st) bench.ReadFilesOnce();
}
BENCHMARK(BM_JamReadFilesOnce)->Unit(benchmark::kMillisecond);

// Growth: the time per message stays flat when it is linear.
void PerMessage(benchmark::State& st, double seconds, std::int64_t runs) {
  if (runs > 0)
    st.counters["us_per_msg"] = seconds / static_cast<double>(runs) / static_cast<double>(st.range(0)) * 1e6;
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_JamSaveMessages(benchmark::State& st) {
  Bench& bench = TheBench();
  const int count = static_cast<int>(st.range(0));
  double seconds = 0;
  std::int64_t runs = 0;
  for (auto _ : st) {
    st.PauseTiming();
    RemoveBase(bench.Sized());
    st.ResumeTiming();
    seconds += BestSeconds([&] { SaveMessages(bench.Sized(), count); }, 1);
    ++runs;
  }
  PerMessage(st, seconds, runs);
}
BENCHMARK(BM_JamSaveMessages)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_JamDeleteAll(benchmark::State& st) {
  Bench& bench = TheBench();
  const int count = static_cast<int>(st.range(0));
  double seconds = 0;
  std::int64_t runs = 0;
  for (auto _ : st) {
    st.PauseTiming();
    RemoveBase(bench.Sized());
    SaveMessages(bench.Sized(), count);
    st.ResumeTiming();
    seconds += BestSeconds(
        [&] {
          JamArea area;
          area.SetPath(Text(bench.Sized()));
          if (area.OpenArea() != 0) return;
          for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
            area.ReadMessage();
            area.DeleteMessage();
          }
          area.CloseArea();
        },
        1);
    ++runs;
  }
  PerMessage(st, seconds, runs);
}
BENCHMARK(BM_JamDeleteAll)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ossmek::bench

BENCHMARK_MAIN();

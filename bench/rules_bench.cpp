// Rules runs per second over in-memory messages, and the same scripts in
// whole scans of a *.MSG area, each beside the floor of reading every message
// file once. The script is read afresh for every message, as in a scan.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "area/run_state.h"
#include "drivers/drivers.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "rules/interpreter.h"
#include "scan_cases.h"
#include "support/memory_area.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

constexpr int kMessages = 5000;

const std::string kScript =
    "; Nightly routing rules\r\n"
    "IF ISNETMAIL AND TO == \"Sysop\" THEN\r\n"
    "  IF ORIG 2:280/* OR ORIG 2:2410/100-199 THEN\r\n"
    "    DISPLAY \"Netmail for the sysop from @FROM@ (@ORIG@)\"\r\n"
    "  END\r\n"
    "END\r\n"
    "IF SUBJECT CONTAINS \"urgent\" AND NOT ISRCVD THEN\r\n"
    "  DISPLAY \"Urgent: @SUBJ@\"\r\n"
    "END\r\n"
    "IF FROM EQUALS \"Spam King\" OR SUBJECT ~= \"make money\" THEN\r\n"
    "  DISPLAY \"Spam from @ORIG@\"\r\n"
    "ELSE\r\n"
    "  IF DEST @ME@ AND ISPRIV THEN\r\n"
    "    DISPLAY 'Private mail for @TO@'\r\n"
    "  END\r\n"
    "END\r\n"
    "IF (ISCRASH OR ISFATTACH) AND ORIG 1-3:*/*.* THEN\r\n"
    "  DISPLAY \"Crash or file from @ORIG@\"\r\n"
    "END\r\n"
    "IF DEST 2:280/5.1-9 AND FROM <> \"Moderator\" THEN\r\n"
    "  DISPLAY \"Point mail\"\r\n"
    "END\r\n"
    "IF ISECHOMAIL AND SUBJECT == \"test\" THEN\r\n"
    "  DISPLAY \"Test message in @AREATAG@\"\r\n"
    "END\r\n"
    "IF ORIG 4:*/* XOR ISLOCAL THEN\r\n"
    "  DISPLAY \"Odd one\"\r\n"
    "END\r\n"
    "; done\r\n"
    "STOP\r\n";

const char* const kNames[] = {"Alice Smith", "Bob Jones", "Carol White", "Dave Brown"};
const char* const kSubjects[] = {"Re: weekend meeting", "Nodelist update", "Re: Re: modem settings",
                                 "New files this week"};

std::string MessageText(int n) {
  std::string text = "\x01MSGID: 2:280/1 " + std::to_string(10000 + n) + "\r\x01PID: GoldED 3.0\r";
  for (int line = 0; line < 20 + n % 30; ++line)
    text += "This is line " + std::to_string(line) + " of a message body with some ordinary words in it.\r";
  return text + "--- Ossmek\r * Origin: Benchmark (2:280/5)\r";
}

// An FTS-0001 message file: 190 header bytes, the text, one NUL.
std::string MessageFile(int n) {
  std::string buf(190, '\0');
  auto put = [&](std::size_t offset, const std::string& s) { buf.replace(offset, s.size(), s); };
  put(0, kNames[n % 4]);
  put(36, "All");
  put(72, kSubjects[(n / 4) % 4]);
  put(144, "04 Jul 23  09:05:03");
  buf[172] = static_cast<char>(0x18), buf[173] = 1;  // orig net 280
  buf[174] = static_cast<char>(0x18), buf[175] = 1;  // dest net 280
  return buf + MessageText(n) + std::string(1, '\0');
}

// Everything the cases share: a scratch directory that is the current one
// while a case runs (the list file lies there), the in-memory messages, and
// a *.MSG area with the same messages.
struct Corpus {
  testing::ScratchDir dir;
  RunState state;
  std::vector<std::unique_ptr<MemoryArea>> areas;
  double readFloorSeconds = 0;

  Corpus() {
    RegisterDrivers();
    RegisterActionCommands();
    state.Addresses.entries = {{2, 280, 5, 0}};
    EchoAreaKeyword(state, ("FIDONEWS " + dir.str() + "/echo").c_str());
    dir.MakeDir("echo");
    for (int i = 1; i <= kMessages; ++i) {
      MemoryMessage m;
      m.from = kNames[i % 4];
      m.to = "All";
      m.subject = kSubjects[(i / 4) % 4];
      m.orig = {2, static_cast<std::uint16_t>(200 + i % 90), static_cast<std::uint16_t>(1 + i % 300), 0};
      m.dest = {2, 280, 5, 0};
      m.text = MessageText(i);
      auto base = std::make_shared<MemoryBase>();
      MemoryArea::Add(*base, m);
      auto area = std::make_unique<MemoryArea>(base);
      area->SeekFrom(1);
      area->ReadMessage();
      areas.push_back(std::move(area));
      dir.Put("echo/" + std::to_string(i) + ".msg", MessageFile(i));
    }
    bench::WriteListFile(dir.str());
    readFloorSeconds = bench::BestSeconds([this] { ReadEachFileOnce(); });
  }

  // The floor: list the directory once and read each file once.
  void ReadEachFileOnce() const {
    const std::string path = dir / "echo";
    std::vector<char> buffer(33001);
    std::int64_t bytes = 0;
    for (const DirEntry& entry : FindFiles(path + "/*.msg", false)) {
      File file;
      if (file.Open(path + "/" + entry.name, OpenMode::ReadOnly) != 0) continue;
      std::size_t got = 0;
      file.Read(buffer.data(), buffer.size(), got);
      bytes += static_cast<std::int64_t>(got);
    }
    benchmark::DoNotOptimize(bytes);
  }
};

Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

// Runs the case with the scratch directory current and the console silenced.
class InCorpus {
 public:
  InCorpus() : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(TheCorpus().dir.path());
    SetConsoleForTesting([](std::string_view) {});
  }
  ~InCorpus() {
    SetConsoleForTesting({});
    std::filesystem::current_path(saved_);
  }

 private:
  std::filesystem::path saved_;
};

// In-memory runs; x_floor compares the time of running the rules over every
// message with the floor of reading every message file once.
void InMemoryRuns(benchmark::State& bench, const std::string& script) {
  InCorpus scope;
  Corpus& corpus = TheCorpus();
  const std::string text = script + std::string(1, '\0');
  auto runAll = [&] {
    for (auto& area : corpus.areas) RunRules(corpus.state, area.get(), "FIDONEWS", text);
  };
  // Every timed pass must write what one pass writes, and warn of nothing.
  std::uint64_t linesOfOnePass = 0;
  {
    bench::CountedConsole console;
    runAll();
    linesOfOnePass = console.Lines();
  }
  corpus.state.Counters = ScanCounters{};
  std::uint64_t lines = 0;
  {
    bench::CountedConsole console;
    bench::RunAgainstFloor(bench, corpus.readFloorSeconds, [] {}, runAll);
    lines = console.Lines();
  }
  const std::uint64_t passes = static_cast<std::uint64_t>(bench.iterations());
  if (bench::CheckCount(bench, "console lines", lines, linesOfOnePass * passes))
    bench::CheckCount(bench, "warnings", corpus.state.Counters.Warnings, 0);
  bench.counters["runs_per_second"] = benchmark::Counter(static_cast<double>(bench.iterations()) * kMessages,
                                                         benchmark::Counter::kIsRate);
}

void BM_RoutingRulesInMemory(benchmark::State& bench) { InMemoryRuns(bench, kScript); }
void BM_SixteenIfInMemory(benchmark::State& bench) { InMemoryRuns(bench, bench::kSixteenIfRules); }
void BM_SixteenIfWithListInMemory(benchmark::State& bench) { InMemoryRuns(bench, bench::kSixteenIfWithListRules); }
BENCHMARK(BM_RoutingRulesInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixteenIfInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixteenIfWithListInMemory)->Unit(benchmark::kMillisecond);

// Whole scans of the *.MSG area on disk against the same floor.
void DiskScan(benchmark::State& bench, const std::string& script) {
  InCorpus scope;
  Corpus& corpus = TheCorpus();
  bench::LoadRules(corpus.state, script);
  bench::RunAgainstFloor(bench, corpus.readFloorSeconds, [] {}, [&] { ScanArea(corpus.state, "FIDONEWS"); });
  bench::CheckWork(bench, corpus.state.Counters, {.scanned = kMessages});
}

void BM_ScanStop(benchmark::State& bench) { DiskScan(bench, bench::kStopRules); }
void BM_ScanSixteenIf(benchmark::State& bench) { DiskScan(bench, bench::kSixteenIfRules); }
void BM_ScanSixteenIfWithList(benchmark::State& bench) { DiskScan(bench, bench::kSixteenIfWithListRules); }
BENCHMARK(BM_ScanStop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSixteenIf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSixteenIfWithList)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ossmek

BENCHMARK_MAIN();

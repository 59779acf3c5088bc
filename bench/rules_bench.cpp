// Rules runs per second over in-memory messages, and the same scripts in
// whole scans of a *.MSG area, each beside the floor of reading every message
// file once. The script is read afresh for every message, as in a scan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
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
    RegisterActionCommands(state);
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
      if (file.Read(buffer.data(), buffer.size(), got) != 0) continue;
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
  corpus.state.Report.Counters = ScanCounters{};
  std::uint64_t lines = 0;
  {
    bench::CountedConsole console;
    bench::RunAgainstFloor(bench, corpus.readFloorSeconds, [] {}, runAll);
    lines = console.Lines();
  }
  const std::uint64_t passes = static_cast<std::uint64_t>(bench.iterations());
  if (bench::CheckCount(bench, "console lines", lines, linesOfOnePass * passes))
    bench::CheckCount(bench, "warnings", corpus.state.Report.Counters.Warnings, 0);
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
  bench::CheckWork(bench, corpus.state.Report.Counters, {.scanned = kMessages});
}

void BM_ScanStop(benchmark::State& bench) { DiskScan(bench, bench::kStopRules); }
void BM_ScanSixteenIf(benchmark::State& bench) { DiskScan(bench, bench::kSixteenIfRules); }
void BM_ScanSixteenIfWithList(benchmark::State& bench) { DiskScan(bench, bench::kSixteenIfWithListRules); }
BENCHMARK(BM_ScanStop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSixteenIf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSixteenIfWithList)->Unit(benchmark::kMillisecond);

// The message-wide words and the pattern operators. Each case is compared
// with the scan it must stay close to, measured once in the same program run.

// A scan that reads every line of every message, as the scan itself does
// it, with no rules: what any test over the body must at least cost.
void ScanReadingEveryLine(RunState& state, const Text& tag) {
  std::unique_ptr<MessageArea> area = OpenAreaSpec(AreaSpecOf(state, tag), state.Bases);
  std::int64_t bytes = 0;
  for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
    area->ReadMessage();
    while (!area->TextEnd()) bytes += static_cast<std::int64_t>(area->ReadLine(255).size());
  }
  (void)CloseAreaSpec(area);  // read only: nothing to lose
  benchmark::DoNotOptimize(bytes);
}

// The sixteen IFs with five of their header tests written as wild-card and
// regular-expression tests instead; the same number of tests.
const std::string kSixteenIfPatternRules = [] {
  std::string rules = bench::kSixteenIfRules;
  auto swap = [&rules](const std::string& from, const std::string& to) { rules.replace(rules.find(from), from.size(), to); };
  swap("SUBJECT CONTAINS \"urgent\"", "SUBJECT MATCHES \"urgent\"");
  swap("FROM EQUALS \"Spam King\"", "FROM LIKE \"Spam K*\"");
  swap("SUBJECT ~= \"make money\"", "SUBJECT MATCHES \"make\\s+money\"");
  swap("TO == \"Nobody\" AND FROM == \"Nobody\"", "TO LIKE \"Nob?dy\" AND FROM MATCHES \"^nobody$\"");
  return rules;
}();

const std::string kTextContainsRules =
    "IF TEXT CONTAINS \"make money fast\" THEN\r\n  DISPLAY \"Spam in the body\"\r\nEND\r\nSTOP\r\n";

// x_floor here: the case's time over the time of the scan it is measured against.
void DiskScanAgainst(benchmark::State& bench, const std::string& script, const std::function<void()>& reference) {
  InCorpus scope;
  Corpus& corpus = TheCorpus();
  const double referenceSeconds = bench::BestSeconds(reference);
  bench::LoadRules(corpus.state, script);
  bench::RunAgainstFloor(bench, referenceSeconds, [] {}, [&] { ScanArea(corpus.state, "FIDONEWS"); });
}

void BM_ScanTextContainsOverLineScan(benchmark::State& bench) {
  Corpus& corpus = TheCorpus();
  DiskScanAgainst(bench, kTextContainsRules, [&] { ScanReadingEveryLine(corpus.state, "FIDONEWS"); });
}

void BM_ScanSixteenIfPatternsOverSixteenIf(benchmark::State& bench) {
  Corpus& corpus = TheCorpus();
  DiskScanAgainst(bench, kSixteenIfPatternRules, [&] {
    bench::LoadRules(corpus.state, bench::kSixteenIfRules);
    ScanArea(corpus.state, "FIDONEWS");
  });
}
BENCHMARK(BM_ScanTextContainsOverLineScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSixteenIfPatternsOverSixteenIf)->Unit(benchmark::kMillisecond);

void BM_SixteenIfPatternsInMemory(benchmark::State& bench) { InMemoryRuns(bench, kSixteenIfPatternRules); }
void BM_TextContainsInMemory(benchmark::State& bench) { InMemoryRuns(bench, kTextContainsRules); }
BENCHMARK(BM_SixteenIfPatternsInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextContainsInMemory)->Unit(benchmark::kMillisecond);


// --- Every kind of base: the list test beside the 16-IF scan (x_sixteen_if
// is the list case's time over the 16-IF scan's, measured in the same run),
// and FORWARD of every message into an empty area of the same kind (for
// Hudson an empty board of the scanned base, put back before every round).

constexpr int kKindMessages = 2000;
const char* const kKindNames[] = {"Msg", "Squish", "Jam", "Hudson"};

std::string KindPath(int kind, const std::string& dir, int board) {
  switch (kind) {
    case 0: return dir;
    case 1:
    case 2: return dir + "/base";
    default: return "00" + std::to_string(board) + dir;
  }
}

struct KindBases {
  RunState state;
  std::string root;

  KindBases() {
    Corpus& corpus = TheCorpus();
    root = corpus.dir / "kinds";
    RegisterActionCommands(state);
    state.Addresses.entries = {{2, 280, 5, 0}};
    const char* switches[] = {"-F", "-$", "-J", "-H"};
    for (int kind = 0; kind < 4; ++kind) {
      const std::string base = root + "/" + kKindNames[kind];
      std::filesystem::create_directories(base + "/scan");
      std::filesystem::create_directories(base + "/out");
      const bool hudson = kind == 3;
      EchoAreaKeyword(state, Text(std::string("SCAN") + kKindNames[kind] + " " + KindPath(kind, base + "/scan", 1) +
                                  " " + switches[kind]));
      EchoAreaKeyword(state, Text(std::string("OUT") + kKindNames[kind] + " " +
                                  KindPath(kind, base + (hudson ? "/scan" : "/out"), 2) + " " + switches[kind]));
      Fill(AreaSpecOf(state, Text(std::string("SCAN") + kKindNames[kind])), state.Bases);
    }
    std::filesystem::copy(root + "/Hudson/scan", root + "/Hudson/pristine");
  }

  static void Fill(const AreaSpec& spec, RunBases& bases) {
    std::unique_ptr<MessageArea> area = NewMessageArea(spec, bases);
    bench::Must(area->CreateArea(0, 0));
    bench::Must(area->OpenArea());
    for (int i = 1; i <= kKindMessages; ++i) {
      area->SetAreaKind(MailKind::Echomail);
      area->NewMessage();
      area->SetFrom(Text(kNames[i % 4]));
      area->SetTo(Text("All"));
      area->SetSubject(Text(kSubjects[(i / 4) % 4]));
      area->SetOrig({2, static_cast<std::uint16_t>(200 + i % 90), static_cast<std::uint16_t>(1 + i % 300), 0});
      area->SetDest({2, 280, 5, 0});
      area->SetDate(Text("07-04-23"));
      area->SetTime(Text("09:05:03"));
      std::string text = MessageText(i);
      for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\r', at);
        Text line(std::string_view(text).substr(at, end - at));
        if (!line.empty() && line.view()[0] == '\x01') {
          area->WriteKludge(line);
        } else {
          area->WriteLine(line);
        }
        at = end + 1;
      }
      bench::Must(area->SaveNew());
    }
    bench::Must(area->CloseArea());
  }

  // The empty target: a fresh base without a maximum; Hudson's is a board
  // of the scanned base, which is put back as it was filled.
  void EmptyTarget(int kind) {
    const std::string tag = std::string("OUT") + kKindNames[kind];
    const AreaSpec spec = AreaSpecOf(state, Text(tag));
    if (kind == 3) {
      std::filesystem::copy(root + "/Hudson/pristine", root + "/Hudson/scan",
                            std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(root + "/Hudson/scan/echomail.bbs");
      return;
    }
    std::filesystem::remove_all(root + "/" + kKindNames[kind] + "/out");
    std::filesystem::create_directories(root + "/" + kKindNames[kind] + "/out");
    bench::Must(NewMessageArea(spec, state.Bases)->CreateArea(0, 0));
  }

  std::int32_t Count(const std::string& tag) {
    std::unique_ptr<MessageArea> area = OpenAreaSpec(AreaSpecOf(state, Text(tag)), state.Bases);
    if (!area) return -1;
    std::int32_t n = 0;
    for (area->SeekFrom(1); area->Found(); area->SeekNext()) ++n;
    if (area->CloseArea() != 0) return -1;
    return n;
  }
};

KindBases& TheKindBases() {
  static KindBases bases;
  return bases;
}

// Each iteration scans with the 16 IFs and then with the list test added,
// so that both meet the same load of the machine; the time reported is the
// list case's, x_sixteen_if the ratio of the two sums.
void BM_KindScanSixteenIfWithList(benchmark::State& bench) {
  InCorpus scope;
  KindBases& bases = TheKindBases();
  const int kind = static_cast<int>(bench.range(0));
  const Text tag(std::string("SCAN") + kKindNames[kind]);
  const std::string sixteen = bench::kSixteenIfRules + std::string(1, '\0');
  const std::string withList = bench::kSixteenIfWithListRules + std::string(1, '\0');
  bases.state.RulesLoaded = true;
  double sixteenSeconds = 0, listSeconds = 0;
  auto timed = [&](const std::string& rules, double& total) {
    bases.state.RulesText = rules;
    auto start = std::chrono::steady_clock::now();
    ScanArea(bases.state, tag);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : bench) {
    bench.PauseTiming();
    timed(sixteen, sixteenSeconds);
    bench.ResumeTiming();
    timed(withList, listSeconds);
  }
  if (sixteenSeconds > 0) bench.counters["x_sixteen_if"] = listSeconds / sixteenSeconds;
  bench.counters["sixteen_if_ms"] = sixteenSeconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(bench.iterations(), 1));
  bench.SetLabel(kKindNames[kind]);
  bench.SetItemsProcessed(bench.iterations() * kKindMessages);
}
BENCHMARK(BM_KindScanSixteenIfWithList)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_KindForwardEvery(benchmark::State& bench) {
  InCorpus scope;
  KindBases& bases = TheKindBases();
  const int kind = static_cast<int>(bench.range(0));
  const std::string out = std::string("OUT") + kKindNames[kind];
  bench::LoadRules(bases.state, bench::ForwardRules(out));
  bench::RunAgainstFloor(bench, 0, [&] { bases.EmptyTarget(kind); },
                         [&] { ScanArea(bases.state, Text(std::string("SCAN") + kKindNames[kind])); });
  bench.counters.erase("floor_ms");
  if (bases.Count(out) != kKindMessages) bench.SkipWithError("not every message was forwarded");
  bench.SetLabel(kKindNames[kind]);
  bench.SetItemsProcessed(bench.iterations() * kKindMessages);
}
BENCHMARK(BM_KindForwardEvery)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KindForwardEvery)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);  // Hudson commits every save

// --- What the tests of control lines cost over a STOP scan, on every kind:
// BM_KindScan/kind/rules scans once per iteration, a fixed number of times,
// so that callgrind counts divide by the messages read (--toggle-collect on
// ScanArea). Rules 0: STOP; 1: the KLUDGE, MSGID and REPLYTO tests and their
// expandables in branches; 2: the sixteen IFs.
const std::string kControlLineRules =
    "IF KLUDGE PID CONTAINS \"Spammer\" THEN\r\n  DISPLAY \"Bad PID @KLUDGE[PID]@\"\r\nEND\r\n"
    "IF MSGID CONTAINS \"9:9/9\" THEN\r\n  DISPLAY \"Odd MSGID @MSGID@\"\r\nEND\r\n"
    "IF REPLYTO CONTAINS \"9:9/9\" THEN\r\n  DISPLAY \"Odd reply @REPLYTO@\"\r\nEND\r\n"
    "STOP\r\n";

void BM_KindScan(benchmark::State& bench) {
  InCorpus scope;
  KindBases& bases = TheKindBases();
  const int kind = static_cast<int>(bench.range(0));
  const std::string* const rules[] = {&bench::kStopRules, &kControlLineRules, &bench::kSixteenIfRules};
  bench::LoadRules(bases.state, *rules[bench.range(1)]);
  for (auto _ : bench) ScanArea(bases.state, Text(std::string("SCAN") + kKindNames[kind]));
  bench::CheckWork(bench, bases.state.Report.Counters, {.scanned = kKindMessages});
  bench.SetLabel(kKindNames[kind]);
  bench.SetItemsProcessed(bench.iterations() * kKindMessages);
}
BENCHMARK(BM_KindScan)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace ossmek

BENCHMARK_MAIN();

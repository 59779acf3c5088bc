// Rules runs per second: a realistic script over 10,000 in-memory messages.
// The script is read afresh for every message, as in a scan.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "area/run_state.h"
#include "platform/console.h"
#include "rules/interpreter.h"
#include "support/memory_area.h"

namespace ossmek {
namespace {

using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

constexpr int kMessages = 10000;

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

struct Corpus {
  RunState state;
  std::vector<std::unique_ptr<MemoryArea>> areas;

  Corpus() {
    state.Addresses.entries = {{2, 280, 5, 0}};
    AreaEntry echo;
    echo.tag = "FIDONEWS";
    echo.flags = kKindEcho;
    state.Areas = {echo};
    const char* names[] = {"Alice Smith", "Bob Jones", "Carol White", "Dave Brown"};
    const char* subjects[] = {"Re: weekend meeting", "Nodelist update", "Re: Re: modem settings",
                              "New files this week"};
    for (int i = 0; i < kMessages; ++i) {
      MemoryMessage m;
      m.from = names[i % 4];
      m.to = "All";
      m.subject = subjects[(i / 4) % 4];
      m.orig = {2, static_cast<std::uint16_t>(200 + i % 90), static_cast<std::uint16_t>(1 + i % 300), 0};
      m.dest = {2, 280, 5, 0};
      m.text = "\x01MSGID: 2:280/1 0000abcd\r\x01PID: GoldED 3.0\rHello all,\rsome text here.\r";
      auto base = std::make_shared<MemoryBase>();
      MemoryArea::Add(*base, m);
      auto area = std::make_unique<MemoryArea>(base);
      area->SeekFrom(1);
      area->ReadMessage();
      areas.push_back(std::move(area));
    }
  }
};

void BM_RulesRunPerMessage(benchmark::State& bench) {
  SetConsoleForTesting([](std::string_view) {});
  static Corpus corpus;
  std::size_t next = 0;
  for (auto _ : bench) {
    RunRules(corpus.state, corpus.areas[next].get(), "FIDONEWS", kScript);
    next = next + 1 == corpus.areas.size() ? 0 : next + 1;
  }
  bench.SetItemsProcessed(bench.iterations());
  bench.counters["runs_per_second"] =
      benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
  SetConsoleForTesting({});
}
BENCHMARK(BM_RulesRunPerMessage);

}  // namespace
}  // namespace ossmek

BENCHMARK_MAIN();

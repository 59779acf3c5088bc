// What reading mail in its own charset costs a rules run: the sixteen-IF
// script over ASCII messages (which need no decoding at all) and over CP866
// messages that declare their charset, tested with words of a UTF-8 script;
// and one Russian TEXT test over a body of the same length in ASCII and in
// CP866, which should cost little more than the ASCII one.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "area/charset.h"
#include "area/run_state.h"
#include "platform/console.h"
#include "rules/interpreter.h"
#include "scan_cases.h"
#include "support/memory_area.h"

namespace ossmek {
namespace {

using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

// Sizes both vectors and scales the reported rate, so the loop that fills them and the counter in
// Runs must keep using the same number.
constexpr int kMessages = 5000;

// The sixteen IFs with their text tests asked in Russian as well.
const std::string kRussianRules =
    "IF SUBJECT CONTAINS \"срочно\" THEN\r\n  DISPLAY \"Срочно: @SUBJECT@\"\r\nEND\r\n"
    "IF FROM == \"Иван Петров\" OR TO == \"Всем\" THEN\r\n  DISPLAY \"Иван\"\r\nEND\r\n" +
    bench::kSixteenIfRules;

// A word no message holds, so that every line of every body is searched.
const std::string kRussianTextRules = "IF TEXT CONTAINS \"привет\" THEN\r\n  DISPLAY \"Привет\"\r\nEND\r\nSTOP\r\n";

struct Messages {
  RunState state;
  std::vector<std::unique_ptr<MemoryArea>> ascii, cp866;
  // Bodies of twenty lines of the same length: English, and Russian in CP866.
  std::vector<std::unique_ptr<MemoryArea>> asciiBodies, cp866Bodies;

  Messages() {
    RegisterActionCommands(state);
    state.Addresses.entries = {{2, 280, 5, 0}};
    EchoAreaKeyword(state, "SU.GENERAL /nowhere");
    const char* const names[] = {"Alice Smith", "Bob Jones", "Carol White", "Dave Brown"};
    const char* const subjects[] = {"Re: weekend meeting", "Nodelist update", "Re: Re: modem settings",
                                    "New files this week"};
    // "Иван Петров", "Сергей Иванов"; "Re: встреча", "Новые файлы" in CP866.
    const char* const russianNames[] = {"\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2",
                                        "\x91\xA5\xE0\xA3\xA5\xA9 \x88\xA2\xA0\xAD\xAE\xA2"};
    const char* const russianSubjects[] = {"Re: \xA2\xE1\xE2\xE0\xA5\xE7\xA0",
                                           "\x8D\xAE\xA2\xEB\xA5 \xE4\xA0\xA9\xAB\xEB"};
    for (int i = 1; i <= kMessages; ++i) {
      ascii.push_back(Area(names[i % 4], subjects[(i / 4) % 4], ""));
      cp866.push_back(Area(russianNames[i % 2], russianSubjects[(i / 2) % 2], "\x01" "CHRS: CP866 2\r"));
    }
    const std::string englishLine = "A line of the body with ordinary words in it.";
    const std::string russianLine =
        EncodeFromUtf8("Строка письма с обычными словами в ней, и всё", *FindCharset("CP866"));
    for (int i = 1; i <= kMessages; ++i) {
      asciiBodies.push_back(Area(names[i % 4], subjects[(i / 4) % 4], "", englishLine));
      cp866Bodies.push_back(Area(names[i % 4], subjects[(i / 4) % 4], "\x01" "CHRS: CP866 2\r", russianLine));
    }
  }

  static std::unique_ptr<MemoryArea> Area(const std::string& from, const std::string& subject,
                                          const std::string& chrs,
                                          const std::string& line = "A line of the body with ordinary words in it.") {
    MemoryMessage m;
    m.from = from;
    m.to = "All";
    m.subject = subject;
    m.orig = {2, 280, 1, 0};
    m.dest = {2, 280, 5, 0};
    m.text = "\x01MSGID: 2:280/1 12345678\r\x01PID: GoldED 3.0\r" + chrs;
    for (int n = 0; n < 20; ++n) m.text += line + "\r";
    auto base = std::make_shared<MemoryBase>();
    MemoryArea::Add(*base, m);
    auto area = std::make_unique<MemoryArea>(base);
    area->SeekFrom(1);
    area->ReadMessage();
    return area;
  }
};

// Built on the first call and shared by all four cases. Each case calls this for its vector before
// entering Runs, so construction is never timed.
Messages& TheMessages() {
  static Messages messages;
  return messages;
}

void Runs(benchmark::State& bench, const std::vector<std::unique_ptr<MemoryArea>>& areas, const std::string& rules) {
  Messages& m = TheMessages();
  // The count-and-character constructor is needed to append a NUL: a plain "\0" literal would be
  // taken as an empty string and add nothing.
  const std::string text = rules + std::string(1, '\0');
  // Discards console text, so writing DISPLAY lines to a terminal is not part of the measurement.
  SetConsoleForTesting([](std::string_view) {});
  for (auto _ : bench)
    for (const auto& area : areas) RunRules(m.state, area.get(), "SU.GENERAL", text);
  SetConsoleForTesting({});
  // One iteration runs the rules once per area, so 10 iterations count as 50,000 runs, which
  // kIsRate divides by the measured time.
  bench.counters["runs_per_second"] =
      benchmark::Counter(static_cast<double>(bench.iterations()) * kMessages, benchmark::Counter::kIsRate);
}

void BM_SixteenIfAsciiMessages(benchmark::State& bench) { Runs(bench, TheMessages().ascii, bench::kSixteenIfRules); }
void BM_SixteenIfCp866Messages(benchmark::State& bench) { Runs(bench, TheMessages().cp866, bench::kSixteenIfRules); }
void BM_RussianRulesAsciiMessages(benchmark::State& bench) { Runs(bench, TheMessages().ascii, kRussianRules); }
void BM_RussianRulesCp866Messages(benchmark::State& bench) { Runs(bench, TheMessages().cp866, kRussianRules); }
void BM_RussianTextAsciiBodies(benchmark::State& bench) { Runs(bench, TheMessages().asciiBodies, kRussianTextRules); }
void BM_RussianTextCp866Bodies(benchmark::State& bench) { Runs(bench, TheMessages().cp866Bodies, kRussianTextRules); }
BENCHMARK(BM_SixteenIfAsciiMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixteenIfCp866Messages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RussianRulesAsciiMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RussianRulesCp866Messages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RussianTextAsciiBodies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RussianTextCp866Bodies)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ossmek

// Stays outside the namespaces because it defines main.
BENCHMARK_MAIN();

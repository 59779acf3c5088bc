// CONTAINSANY and MATCHESANY over a 1,000-line list, beside what a script
// had to write before them: 1,000 CONTAINS or MATCHES terms joined by OR.
// No line matches, so every message is searched for every entry.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "area/run_state.h"
#include "platform/console.h"
#include "rules/interpreter.h"
#include "support/memory_area.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

constexpr int kMessages = 1000;
constexpr int kEntries = 1000;

// The word "offer" occurs in neither the subjects nor the bodies built below, so none of these
// entries can be found. Word(7) is "offer7 now".
std::string Word(int n) { return "offer" + std::to_string(n) + " now"; }
// The number makes each pattern a different one: Pattern(12) is "^free 12[0-9]* (coins|days)".
// Subjects start with "Re:" and no body line holds "free", so a search has to give up on every
// pattern.
std::string Pattern(int n) { return "^free " + std::to_string(n) + "[0-9]* (coins|days)"; }

std::string MessageText(int n) {
  std::string text = "\x01MSGID: 2:280/1 " + std::to_string(10000 + n) + "\r";
  // Bodies run from 20 to 49 lines, so the timing covers a spread of lengths: n = 30 gives 20
  // lines, n = 59 gives 49.
  for (int line = 0; line < 20 + n % 30; ++line)
    text += "This is line " + std::to_string(line) + " of a message body with some ordinary words in it.\r";
  return text + "--- Ossmek\r * Origin: Benchmark (2:280/5)\r";
}

struct Corpus {
  testing::ScratchDir dir;
  RunState state;
  std::vector<std::unique_ptr<MemoryArea>> areas;

  // Each message gets a base and an area object of its own, because an area has one current
  // message and the timed loop needs all 1,000 ready at once. Seeking to and reading message 1
  // here keeps that work out of the timings.
  Corpus() {
    state.Addresses.entries = {{2, 280, 5, 0}};
    for (int i = 1; i <= kMessages; ++i) {
      MemoryMessage m;
      m.from = "Alice Smith";
      m.to = "All";
      m.subject = "Re: modem settings " + std::to_string(i);
      m.orig = {2, 280, 1, 0};
      m.dest = {2, 280, 5, 0};
      m.text = MessageText(i);
      auto base = std::make_shared<MemoryBase>();
      MemoryArea::Add(*base, m);
      auto area = std::make_unique<MemoryArea>(base);
      area->SeekFrom(1);
      area->ReadMessage();
      areas.push_back(std::move(area));
    }
    std::string words, patterns;
    for (int n = 0; n < kEntries; ++n) {
      words += Word(n) + "\r\n";
      patterns += Pattern(n) + "\r\n";
    }
    dir.Put("words.lst", words);
    dir.Put("patterns.lst", patterns);
    dir.Put("one-word.lst", Word(0) + "\r\n");
  }
};

// The corpus is built on the first call and then shared, its RunState included, by every benchmark
// of the process. Callers fetch it before their timed loop, so building it is not measured.
Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

// Every term of the list joined by OR, a line each.
std::string OrOfTerms(const std::string& field, const std::string& op, std::string (*entry)(int)) {
  // For TEXT and CONTAINS the script starts IF TEXT CONTAINS "offer0 now", and the second term
  // goes on the next line as OR TEXT CONTAINS "offer1 now".
  std::string script = "IF ";
  for (int n = 0; n < kEntries; ++n)
    script += (n == 0 ? "" : "\r\n   OR ") + field + " " + op + " \"" + entry(n) + "\"";
  return script + " THEN\r\n  DISPLAY \"hit\"\r\nEND\r\nSTOP\r\n";
}

std::string ListTest(const std::string& field, const std::string& op, const std::string& list) {
  return "IF " + field + " " + op + " \"" + list + "\" THEN\r\n  DISPLAY \"hit\"\r\nEND\r\nSTOP\r\n";
}

// The scripts name their lists without a directory, so the current directory is moved to the
// scratch directory for the run and put back afterwards.
void RunOverCorpus(benchmark::State& bench, const std::string& script) {
  Corpus& corpus = TheCorpus();
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(corpus.dir.path());
  std::uint64_t lines = 0;
  // The handler counts what reaches the console, where the script's DISPLAY would show a match. It
  // refers to the local `lines`, so it has to be replaced before this function returns.
  SetConsoleForTesting([&](std::string_view) { ++lines; });
  // The closing NUL is added as a one-character string, since appending the literal "\0" would add
  // nothing.
  const std::string text = script + std::string(1, '\0');
  for (auto _ : bench)
    for (auto& area : corpus.areas) RunRules(corpus.state, area.get(), "FIDONEWS", text);
  SetConsoleForTesting({});
  std::filesystem::current_path(saved);
  // The figures mean something only when every entry was tried in vain, so console output or a
  // counted warning turns the result into an error.
  if (lines != 0 || corpus.state.Report.Counters.Warnings != 0) bench.SkipWithError("a line matched, or a warning");
  // One iteration runs the rules over all 1,000 messages, so 50 iterations count as 50,000
  // messages, which kIsRate divides by the elapsed time.
  bench.counters["messages_per_second"] =
      benchmark::Counter(static_cast<double>(bench.iterations()) * kMessages, benchmark::Counter::kIsRate);
}

void BM_TextContainsAny1000(benchmark::State& b) { RunOverCorpus(b, ListTest("TEXT", "CONTAINSANY", "words.lst")); }
void BM_TextContainsAny1(benchmark::State& b) { RunOverCorpus(b, ListTest("TEXT", "CONTAINSANY", "one-word.lst")); }
void BM_TextOrOf1000Contains(benchmark::State& b) { RunOverCorpus(b, OrOfTerms("TEXT", "CONTAINS", Word)); }
void BM_SubjectMatchesAny1000(benchmark::State& b) {
  RunOverCorpus(b, ListTest("SUBJECT", "MATCHESANY", "patterns.lst"));
}
void BM_SubjectOrOf1000Matches(benchmark::State& b) { RunOverCorpus(b, OrOfTerms("SUBJECT", "MATCHES", Pattern)); }
void BM_TextMatchesAny1000(benchmark::State& b) { RunOverCorpus(b, ListTest("TEXT", "MATCHESANY", "patterns.lst")); }

// What a changed list costs the next message: the file read again and the
// whole set compiled, for one rules run.
void BM_ReloadPatterns1000(benchmark::State& bench) {
  Corpus& corpus = TheCorpus();
  const std::string patterns = corpus.dir.Get("patterns.lst");
  // The list is named by its full path because this benchmark leaves the current directory alone.
  const std::string text = ListTest("SUBJECT", "MATCHESANY", corpus.dir / "reloaded.lst") + std::string(1, '\0');
  SetConsoleForTesting([](std::string_view) {});
  int round = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    // Odd rounds add "yy" and even rounds "x", so the size changes by one byte from round to
    // round. Neither occurs in the subject tested. Writing the file is kept out of the timing.
    corpus.dir.Put("reloaded.lst", patterns + (++round % 2 == 0 ? "x\r\n" : "yy\r\n"));  // a new size each time
    bench.ResumeTiming();
    RunRules(corpus.state, corpus.areas.front().get(), "FIDONEWS", text);
  }
  SetConsoleForTesting({});
}

BENCHMARK(BM_ReloadPatterns1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextContainsAny1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextContainsAny1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextOrOf1000Contains)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubjectMatchesAny1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubjectOrOf1000Matches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextMatchesAny1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ossmek

BENCHMARK_MAIN();

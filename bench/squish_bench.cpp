// Squish areas of 10,000 messages (2 to 4 KB texts with control information)
// through the whole-scan cases, each next to its floor; and saving and
// deleting at three sizes, to show that both grow linearly.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "actions/action_commands.h"
#include "area/run_state.h"
#include "drivers/drivers.h"
#include "drivers/squish/squish_area.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "scan_cases.h"
#include "support/scratch_dir.h"

namespace ossmek::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 10000;

void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

std::string MessageText(int n) {
  std::string text = "\x01MSGID: 2:280/7 " + std::to_string(100000 + n) + "\r\x01PID: GoldED+ 1.1\r";
  std::size_t size = 2048 + static_cast<std::size_t>(n % 2048);
  while (text.size() < size) text += "This is a line of a message body with some ordinary words in it.\r";
  return text + "--- GoldED+\r * Origin: Benchmark (2:280/7)\r";
}

// The three files of a base of `count` messages, written byte by byte.
void WriteBase(const std::string& base, int count) {
  std::string sqd(256, '\0'), sqi;
  std::uint32_t previous = 0;
  for (int n = 1; n <= count; ++n) {
    std::uint32_t at = static_cast<std::uint32_t>(sqd.size());
    std::string header(238, '\0');
    header.replace(4, 12, "Sender " + std::to_string(n % 97));
    header.replace(40, 3, "All");
    std::string subject = "Subject of message " + std::to_string(n);
    header.replace(76, subject.size(), subject);
    Put16(header, 150, 280);
    Put16(header, 152, 7);
    Put16(header, 164, 0x24E4);
    Put16(header, 166, 0x48A4);
    std::string body = header + MessageText(n) + std::string(1, '\0');
    std::string frame(28, '\0');
    Put32(frame, 0, 0xAFAE4453);
    Put32(frame, 8, previous);
    Put32(frame, 12, static_cast<std::uint32_t>(body.size()));
    Put32(frame, 16, static_cast<std::uint32_t>(body.size()));
    if (previous != 0) Put32(sqd, previous + 4, at);
    sqd += frame + body;
    std::string entry(12, '\0');
    Put32(entry, 0, at);
    Put32(entry, 4, static_cast<std::uint32_t>(n));
    Put32(entry, 8, squish::NameHash("All"));
    sqi += entry;
    previous = at;
  }
  Put16(sqd, 0, 256);
  Put32(sqd, 4, static_cast<std::uint32_t>(count));
  Put32(sqd, 8, static_cast<std::uint32_t>(count));
  Put32(sqd, 20, static_cast<std::uint32_t>(count + 1));
  Put32(sqd, 104, count > 0 ? 256 : 0);
  Put32(sqd, 108, previous);
  Put32(sqd, 120, static_cast<std::uint32_t>(sqd.size()));
  Put16(sqd, 130, 28);
  testing::WriteBytes(base + ".sqd", sqd);
  testing::WriteBytes(base + ".sqi", sqi);
  testing::WriteBytes(base + ".sql", "");
}

// The scratch directory is the current one, so the list file is found there.
class Setting {
 public:
  Setting() {
    RegisterDrivers();
    RegisterActionCommands();
    ::chdir(dir_.str().c_str());
    WriteBase("pristine", kMessages);
    for (int n : {2500, 5000, 10000}) WriteBase("pristine" + std::to_string(n), n);
    std::string list;
    for (int i = 0; i < 200; ++i) list += "User Number " + std::to_string(i) + "\r\n";
    testing::WriteBytes(kListFileName, list + "Sysop\r\n");
  }
  // A fresh copy of a pristine base as BENCH, and no COPIES base.
  void Reset(const std::string& pristine = "pristine") const {
    for (const char* ext : {".sqd", ".sqi", ".sql"})
      fs::copy_file(pristine + ext, std::string("bench") + ext, fs::copy_options::overwrite_existing);
    for (const char* ext : {".sqd", ".sqi", ".sql"}) fs::remove(std::string("copies") + ext);
  }
  RunState State(const std::string& rules) const {
    RunState state;
    state.Addresses.entries = {{2, 280, 5, 0}};
    AddAreaLine(state, Text("BENCH bench -$"), kKindEcho);
    AddAreaLine(state, Text("COPIES copies -$"), kKindEcho);
    LoadRules(state, rules);
    return state;
  }

 private:
  testing::ScratchDir dir_;
};

const Setting& TheSetting() {
  static Setting setting;
  return setting;
}

std::int64_t ReadWhole(const std::string& name) {
  File file;
  if (file.Open(name, OpenMode::ReadOnly) != 0) return 0;
  std::vector<char> chunk(1 << 16);
  std::int64_t total = 0;
  for (;;) {
    std::size_t got = 0;
    if (file.Read(chunk.data(), chunk.size(), got) != 0 || got == 0) break;
    total += static_cast<std::int64_t>(got);
  }
  return total;
}

// Floors: reading the data file once; that plus one small write in place per
// message; that plus writing the bytes of every message once more.
double ReadFloor() {
  TheSetting().Reset();
  return BestSeconds([] { benchmark::DoNotOptimize(ReadWhole("bench.sqd")); });
}

double ReadAndWriteFloor(std::size_t bytesPerMessage) {
  TheSetting().Reset();
  return BestSeconds([&] {
    benchmark::DoNotOptimize(ReadWhole("bench.sqd"));
    File file;
    file.Open("bench.sqd", OpenMode::ReadWrite);
    std::string bytes(bytesPerMessage, '\0');
    for (int n = 0; n < kMessages; ++n) {
      file.Seek(256 + static_cast<std::int64_t>(n) * 3000);
      file.Write(bytes.data(), bytes.size());
    }
  });
}

double CopyFloor() {
  TheSetting().Reset();
  return BestSeconds([] {
    std::int64_t size = ReadWhole("bench.sqd");
    File out;
    out.Create("floor.out");
    std::string chunk(1 << 16, 'x');
    for (std::int64_t done = 0; done < size; done += static_cast<std::int64_t>(chunk.size())) out.Write(chunk.data(), chunk.size());
    out.Close();
    fs::remove("floor.out");
  });
}

// Rules this build cannot read yet (a condition word still to come) are
// measured with that word replaced, and the label says so.
std::string RulesThisBuildReads(benchmark::State& state, std::string rules) {
  const Setting& setting = TheSetting();
  for (int attempt = 0; attempt < 4; ++attempt) {
    try {
      setting.Reset("pristine2500");
      RunState probe = setting.State(rules);
      ScanOnce(probe, Text("BENCH"));
      return rules;
    } catch (const FatalError& error) {
      std::string what = error.what();
      const std::string prefix = "Unknown variable - ";
      if (what.rfind(prefix, 0) != 0) throw;
      std::string word = what.substr(prefix.size());
      for (std::size_t at = rules.find(word); at != std::string::npos; at = rules.find(word)) rules.replace(at, word.size(), "ISLOCAL");
      state.SetLabel(word + " read as ISLOCAL");
    }
  }
  return rules;
}

void RunScanCase(benchmark::State& state, const std::string& wanted, double floor) {
  const Setting& setting = TheSetting();
  RunState run = setting.State(RulesThisBuildReads(state, wanted));
  RunAgainstFloor(state, floor, [&] { setting.Reset(); }, [&] { ScanOnce(run, Text("BENCH")); });
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_SquishScanStop(benchmark::State& state) { RunScanCase(state, kStopRules, ReadFloor()); }
void BM_SquishScan16If(benchmark::State& state) { RunScanCase(state, kSixteenIfRules, ReadFloor()); }
void BM_SquishScan16IfWithList(benchmark::State& state) { RunScanCase(state, kSixteenIfWithListRules, ReadFloor()); }
void BM_SquishDeleteEvery(benchmark::State& state) { RunScanCase(state, kDeleteRules, ReadAndWriteFloor(28)); }
void BM_SquishSetFlagEvery(benchmark::State& state) { RunScanCase(state, kSetFlagRules, ReadAndWriteFloor(4)); }
void BM_SquishForwardEvery(benchmark::State& state) { RunScanCase(state, ForwardRules("COPIES"), CopyFloor()); }

// Every line of every message read through the driver, as a text-heavy scan does.
void BM_SquishReadEveryLine(benchmark::State& state) {
  double floor = ReadFloor();
  RunAgainstFloor(state, floor, [] {}, [] {
    SquishArea area;
    area.SetPath(Text("bench"));
    area.OpenArea();
    std::int64_t chars = 0;
    for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
      area.ReadMessage();
      area.RewindText();
      for (Text line = area.ReadLine(250); !area.TextEnd(); line = area.ReadLine(250))
        chars += static_cast<std::int64_t>(line.size());
    }
    area.CloseArea();
    benchmark::DoNotOptimize(chars);
  });
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Saving N messages into one area in one run, each through a new area object
// as FORWARD and POST do; the base has no maximum, so the index grows to N.
void BM_SquishSaveN(benchmark::State& state) {
  TheSetting();
  const int n = static_cast<int>(state.range(0));
  const std::string text = MessageText(7);
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* ext : {".sqd", ".sqi", ".sql"}) fs::remove(std::string("saved") + ext);
    {
      SquishArea create;
      create.SetPath(Text("saved"));
      create.CreateArea(0, 0);
    }
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) {
      SquishArea area;
      area.SetPath(Text("saved"));
      area.OpenArea();
      area.NewMessage();
      area.SetTo(Text("All"));
      area.SetDate(Text("07-04-98"));
      area.SetTime(Text("09:05:00"));
      for (std::size_t at = 0; at < text.size(); at += 200) area.WriteText(Text(text.substr(at, 200)));
      if (area.SaveNew() != 0) state.SkipWithError("save failed");
      area.CloseArea();
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Deleting every message of an N-message area in one scan.
void BM_SquishDeleteN(benchmark::State& state) {
  const Setting& setting = TheSetting();
  const int n = static_cast<int>(state.range(0));
  RunState run = setting.State(kDeleteRules);
  for (auto _ : state) {
    state.PauseTiming();
    setting.Reset("pristine" + std::to_string(n));
    state.ResumeTiming();
    ScanOnce(run, Text("BENCH"));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_SquishScanStop)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishScan16If)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishScan16IfWithList)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishDeleteEvery)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishSetFlagEvery)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishForwardEvery)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishReadEveryLine)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishSaveN)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SquishDeleteN)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ossmek::bench

BENCHMARK_MAIN();

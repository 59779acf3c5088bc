// Squish areas of 10,000 messages (2 to 4 KB texts with control information)
// through the whole-scan cases, each next to its floor; and saving and
// deleting at three sizes, to show that both grow linearly.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "area/run_state.h"
#include "drivers/drivers.h"
#include "drivers/squish/squish_area.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "scan_cases.h"
#include "support/scratch_dir.h"
#include "support/test_bases.h"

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

std::string MessageText(int n, std::size_t base = 2048) {
  std::string text = "\x01MSGID: 2:280/7 " + std::to_string(100000 + n) + "\r\x01PID: GoldED+ 1.1\r";
  std::size_t size = base + static_cast<std::size_t>(n) % base;
  while (text.size() < size) text += "This is a line of a message body with some ordinary words in it.\r";
  return text + "--- GoldED+\r * Origin: Benchmark (2:280/7)\r";
}

// The three files of a base of `count` messages, written byte by byte.
void WriteBase(const std::string& base, int count, std::size_t textSize = 2048) {
  std::string sqd(256, '\0'), sqi;
  std::uint32_t previous = 0;
  for (int n = 1; n <= count; ++n) {
    std::uint32_t at = static_cast<std::uint32_t>(sqd.size());
    std::string header(238, '\0');
    const std::string from = "Sender " + std::to_string(n % 97);
    header.replace(4, from.size(), from);  // the header keeps its 238 bytes
    header.replace(40, 3, "All");
    std::string subject = "Subject of message " + std::to_string(n);
    header.replace(76, subject.size(), subject);
    Put16(header, 150, 280);
    Put16(header, 152, 7);
    Put16(header, 164, 0x24E4);
    Put16(header, 166, 0x48A4);
    if (header.size() != 238) std::abort();
    std::string body = header + MessageText(n, textSize) + std::string(1, '\0');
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
    ::chdir(dir_.str().c_str());
    WriteBase("pristine", kMessages);
    for (int n : {2500, 5000, 10000}) WriteBase("pristine" + std::to_string(n), n);
    // Short texts, so that a base of 100,000 messages stays small.
    for (int n : {10000, 100000}) WriteBase("short" + std::to_string(n), n, 128);
    WriteListFile(".");
  }
  // A fresh copy of a pristine base as BENCH, and COPIES an empty base
  // without a maximum (the area table's own would purge every save past 200).
  void Reset(const std::string& pristine = "pristine") const {
    for (const char* ext : {".sqd", ".sqi", ".sql"})
      fs::copy_file(pristine + ext, std::string("bench") + ext, fs::copy_options::overwrite_existing);
    for (const char* ext : {".sqd", ".sqi", ".sql"}) fs::remove(std::string("copies") + ext);
    SquishArea copies(ossmek::testing::TestBases());
    copies.SetPath(Text("copies"));
    Must(copies.CreateArea(0, 0));
  }
  RunState State(const std::string& rules) const {
    RunState state;
    RegisterActionCommands(state);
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

// The floors do the file work a careful program must do for each case, with
// the frame offsets known beforehand and one positioned system call per
// transfer: the raw read of the base files, and per message the lock, the
// base header and index checks under it, the frame headers whose links are
// checked or changed, and the writes the change needs.
struct RawBase {
  int sqd = -1, sqi = -1;
  RawBase(const std::string& base = "bench") {
    sqd = ::open((base + ".sqd").c_str(), O_RDWR);
    sqi = ::open((base + ".sqi").c_str(), O_RDWR);
  }
  ~RawBase() {
    ::close(sqd);
    ::close(sqi);
  }
  void Lock(short type) const {
    if (!floorShares) return;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    ::fcntl(sqd, F_OFD_SETLK, &lock);
  }
  // Taking the lock and looking whether another program changed the base.
  void LockAndCheck(std::uint8_t* base) const {
    if (!floorShares) return;
    Lock(F_WRLCK);
    benchmark::DoNotOptimize(::pread(sqd, base, 256, 0));
    struct stat st;
    benchmark::DoNotOptimize(::fstat(sqi, &st));
  }
  void Unlock() const { Lock(F_UNLCK); }
};

std::uint32_t Get32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// The frame offsets of a pristine base, in the order of its index.
const std::vector<std::uint32_t>& Offsets(const std::string& pristine) {
  static std::map<std::string, std::vector<std::uint32_t>> kept;
  auto [it, added] = kept.try_emplace(pristine);
  if (!added) return it->second;
  TheSetting();  // the pristine base is written, and its directory is the current one
  std::string sqi = testing::ReadBytes(pristine + ".sqi");
  for (std::size_t at = 0; at + 12 <= sqi.size(); at += 12) it->second.push_back(Get32(sqi, at));
  return it->second;
}

double ReadFloor() {
  TheSetting().Reset();
  return BestSeconds([] {
    benchmark::DoNotOptimize(ReadWhole("bench.sqi"));
    benchmark::DoNotOptimize(ReadWhole("bench.sqd"));
  });
}

// Per message: the frame and its two neighbours (next message, last free
// frame) read and checked and the three frame headers written. Per batch of
// deletes under one lock (as many as a careful program gathers before others
// must see the base again): the lock, the base header written, the index
// compacted once and cut.
double DeleteFloor(const std::string& pristine = "pristine") {
  const std::vector<std::uint32_t>& offsets = Offsets(pristine);
  double best = 1e30;
  for (int run = 0; run < 2; ++run) {
    TheSetting().Reset(pristine);
    std::string sqi = testing::ReadBytes("bench.sqi");
    best = std::min(best, BestSeconds([&] {
      benchmark::DoNotOptimize(ReadWhole("bench.sqi"));
      benchmark::DoNotOptimize(ReadWhole("bench.sqd"));
      RawBase raw;
      std::uint8_t base[256], frame[28];
      constexpr std::size_t kBatch = 1024;
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (i % kBatch == 0) raw.LockAndCheck(base);
        std::uint32_t next = i + 1 < offsets.size() ? offsets[i + 1] : 0, lastFree = i > 0 ? offsets[i - 1] : 0;
        ::pread(raw.sqd, frame, 28, offsets[i]);
        if (next != 0) ::pread(raw.sqd, frame, 28, next);
        if (lastFree != 0) ::pread(raw.sqd, frame, 28, lastFree);
        if (next != 0) ::pwrite(raw.sqd, frame, 28, next);
        if (lastFree != 0) ::pwrite(raw.sqd, frame, 28, lastFree);
        ::pwrite(raw.sqd, frame, 28, offsets[i]);
        if ((i + 1) % kBatch != 0 && i + 1 != offsets.size()) continue;
        ::pwrite(raw.sqd, base, 256, 0);
        std::size_t left = (offsets.size() - i - 1) * 12;
        if (left > 0) ::pwrite(raw.sqi, sqi.data() + (i + 1) * 12, left, 0);
        ::ftruncate(raw.sqi, static_cast<off_t>(left));
        struct stat st;
        if (floorShares) ::fstat(raw.sqi, &st);  // the index's new stamp, to see the next change
        raw.Unlock();
      }
    }, 1));
  }
  return best;
}

// Per message: the frame and message header read as they are now, the
// changed attribute bytes written.
double SetFlagFloor(const std::string& pristine = "pristine") {
  const std::vector<std::uint32_t>& offsets = Offsets(pristine);
  TheSetting().Reset(pristine);
  return BestSeconds([&] {
    benchmark::DoNotOptimize(ReadWhole("bench.sqi"));
    benchmark::DoNotOptimize(ReadWhole("bench.sqd"));
    RawBase raw;
    std::uint8_t base[256], stored[28 + 238];
    for (std::uint32_t offset : offsets) {
      raw.LockAndCheck(base);
      ::pread(raw.sqd, stored, sizeof stored, offset);
      ::pwrite(raw.sqd, stored + 28, 4, offset + 28);
      raw.Unlock();
    }
  });
}

// Per message, into an empty base whose two files stay open from the first
// message to the last (as the program keeps a target open for the SCAN):
// under the lock, the base header read and the index looked at, the old last
// frame read and checked, the new frame (header, message header, text)
// written in one piece, the old last frame's link, the index entry and the
// base header written.
double ForwardFloor(const std::string& pristine = "pristine") {
  const std::vector<std::uint32_t>& offsets = Offsets(pristine);
  std::string sqd = testing::ReadBytes(pristine + ".sqd");
  double best = 1e30;
  for (int run = 0; run < 2; ++run) {
    TheSetting().Reset(pristine);
    best = std::min(best, BestSeconds([&] {
      benchmark::DoNotOptimize(ReadWhole("bench.sqi"));
      benchmark::DoNotOptimize(ReadWhole("bench.sqd"));
      std::uint32_t end = 256, last = 0;
      std::uint8_t base[256], frame[28], entry[12] = {};
      RawBase raw("copies");
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        raw.LockAndCheck(base);
        // Alone with the base, the program knows the last frame it wrote.
        if (last != 0 && floorShares) ::pread(raw.sqd, frame, 28, last);
        std::uint32_t length = 28 + Get32(sqd, offsets[i] + 16);
        ::pwrite(raw.sqd, sqd.data() + offsets[i], length, end);
        if (last != 0) ::pwrite(raw.sqd, frame, 28, last);
        ::pwrite(raw.sqi, entry, 12, static_cast<off_t>(i * 12));
        ::pwrite(raw.sqd, base, 256, 0);
        struct stat st;
        if (floorShares) ::fstat(raw.sqi, &st);
        raw.Unlock();
        last = end;
        end += length;
      }
    }, 1));
  }
  return best;
}

// What the last run of a case must have done: an empty text, or what is wrong.
using WorkCheck = std::function<std::string(const ScanCounters&)>;

std::string EveryMessageScanned(const ScanCounters& c, int messages) {
  return c.Scanned == static_cast<std::uint32_t>(messages) && c.Warnings == 0 ? "" : "not every message was scanned";
}

// Every message of the base gone: counted, and out of index and header.
std::string EveryMessageDeleted(const ScanCounters& c, int messages) {
  std::string sqd = testing::ReadBytes("bench.sqd");
  if (c.Deleted != static_cast<std::uint32_t>(messages) || c.Warnings != 0) return "not every message was deleted";
  if (!testing::ReadBytes("bench.sqi").empty() || sqd.size() < 256 || Get32(sqd, 4) != 0) return "messages were left";
  return "";
}

// The crash flag set on the last message, and counted on every one.
std::string EveryFlagSet(const ScanCounters& c, int messages) {
  std::string sqd = testing::ReadBytes("bench.sqd");
  if (c.FlagsChanged != static_cast<std::uint32_t>(messages) || c.Warnings != 0) return "not every flag was changed";
  if (sqd.size() < 256 || (Get32(sqd, Get32(sqd, 108) + 28) & 0x02) == 0) return "the flag was not written";
  return "";
}

std::string EveryMessageForwarded(const ScanCounters& c, int messages) {
  if (c.Forwarded != static_cast<std::uint32_t>(messages) || c.Warnings != 0) return "not every message was forwarded";
  if (testing::ReadBytes("copies.sqi").size() != static_cast<std::size_t>(messages) * 12) return "copies are missing";
  return "";
}

void RunScanCase(benchmark::State& state, const std::string& rules, double floor, const WorkCheck& check,
                 double lockFreeFloor = 0) {
  const Setting& setting = TheSetting();
  RunState run = setting.State(rules);
  RunAgainstFloor(state, floor, [&] { setting.Reset(); }, [&] { ScanOnce(run, Text("BENCH")); });
  ReportLockFreeFloor(state, floor, lockFreeFloor);
  if (std::string wrong = check(run.Report.Counters); !wrong.empty()) state.SkipWithError(wrong.c_str());
  state.SetItemsProcessed(state.iterations() * kMessages);
}

WorkCheck Scanned() {
  return [](const ScanCounters& c) { return EveryMessageScanned(c, kMessages); };
}

void BM_SquishScanStop(benchmark::State& state) { RunScanCase(state, kStopRules, ReadFloor(), Scanned()); }
void BM_SquishScan16If(benchmark::State& state) { RunScanCase(state, kSixteenIfRules, ReadFloor(), Scanned()); }
void BM_SquishScan16IfWithList(benchmark::State& state) {
  RunScanCase(state, kSixteenIfWithListRules, ReadFloor(), Scanned());
}
void BM_SquishDeleteEvery(benchmark::State& state) {
  RunScanCase(state, kDeleteRules, DeleteFloor(), [](const ScanCounters& c) { return EveryMessageDeleted(c, kMessages); },
              LockFreeSeconds([] { return DeleteFloor(); }));
}
void BM_SquishSetFlagEvery(benchmark::State& state) {
  RunScanCase(state, kSetFlagRules, SetFlagFloor(), [](const ScanCounters& c) { return EveryFlagSet(c, kMessages); },
              LockFreeSeconds([] { return SetFlagFloor(); }));
}
void BM_SquishForwardEvery(benchmark::State& state) {
  RunScanCase(state, ForwardRules("COPIES"), ForwardFloor(),
              [](const ScanCounters& c) { return EveryMessageForwarded(c, kMessages); }, LockFreeSeconds([] { return ForwardFloor(); }));
}

// Every message's header read through the driver, as a scan does before its rules run.
void BM_SquishReadEveryHeader(benchmark::State& state) {
  double floor = ReadFloor();
  RunAgainstFloor(state, floor, [] {}, [] {
    SquishArea area(ossmek::testing::TestBases());
    area.SetPath(Text("bench"));
    Must(area.OpenArea());
    std::int64_t attributes = 0;
    for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
      area.ReadMessage();
      attributes += area.Has(Flag::Private);
    }
    Must(area.CloseArea());
    benchmark::DoNotOptimize(attributes);
  });
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Every line of every message read through the driver, as a text-heavy scan does.
void BM_SquishReadEveryLine(benchmark::State& state) {
  double floor = ReadFloor();
  RunAgainstFloor(state, floor, [] {}, [] {
    SquishArea area(ossmek::testing::TestBases());
    area.SetPath(Text("bench"));
    Must(area.OpenArea());
    std::int64_t chars = 0;
    for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
      area.ReadMessage();
      area.RewindText();
      for (Text line = area.ReadLine(250); !area.TextEnd(); line = area.ReadLine(250))
        chars += static_cast<std::int64_t>(line.size());
    }
    Must(area.CloseArea());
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
      SquishArea create(ossmek::testing::TestBases());
      create.SetPath(Text("saved"));
      Must(create.CreateArea(0, 0));
    }
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) {
      SquishArea area(ossmek::testing::TestBases());
      area.SetPath(Text("saved"));
      Must(area.OpenArea());
      area.NewMessage();
      area.SetTo(Text("All"));
      area.SetDate(Text("07-04-98"));
      area.SetTime(Text("09:05:00"));
      for (std::size_t at = 0; at < text.size(); at += 200) area.WriteText(Text(text.substr(at, 200)));
      if (area.SaveNew() != 0) state.SkipWithError("save failed");
      Must(area.CloseArea());
    }
  }
  if (testing::ReadBytes("saved.sqi").size() != static_cast<std::size_t>(n) * 12) state.SkipWithError("messages are missing");
  state.SetItemsProcessed(state.iterations() * n);
}

// A whole scan of an N-message base with `rules`, checked by `check`; with
// a `floor`, set against it, sharing and lock-free.
void RunOverN(benchmark::State& state, const std::string& pristine, const std::string& rules,
              std::string (*check)(const ScanCounters&, int), double (*floor)(const std::string&) = nullptr) {
  const Setting& setting = TheSetting();
  const int n = static_cast<int>(state.range(0));
  const std::string base = pristine + std::to_string(n);
  RunState run = setting.State(rules);
  if (floor != nullptr) {
    const double sharing = floor(base), lockFree = LockFreeSeconds([&] { return floor(base); });
    RunAgainstFloor(state, sharing, [&] { setting.Reset(base); }, [&] { ScanOnce(run, Text("BENCH")); });
    ReportLockFreeFloor(state, sharing, lockFree);
  } else {
    for (auto _ : state) {
      state.PauseTiming();
      setting.Reset(base);
      state.ResumeTiming();
      ScanOnce(run, Text("BENCH"));
    }
  }
  if (std::string wrong = check(run.Report.Counters, n); !wrong.empty()) state.SkipWithError(wrong.c_str());
  state.SetItemsProcessed(state.iterations() * n);
}

// Deleting every message of an N-message area in one scan.
void BM_SquishDeleteN(benchmark::State& state) { RunOverN(state, "pristine", kDeleteRules, EveryMessageDeleted); }
// The same with short texts at 10,000 and 100,000 messages: the time per
// message stays the same (the index is not rewritten once per delete, the
// target of a forward is not opened once per message).
void BM_SquishDeleteShortN(benchmark::State& state) {
  RunOverN(state, "short", kDeleteRules, EveryMessageDeleted, DeleteFloor);
}
void BM_SquishSetFlagShortN(benchmark::State& state) {
  RunOverN(state, "short", kSetFlagRules, EveryFlagSet, SetFlagFloor);
}
void BM_SquishForwardShortN(benchmark::State& state) {
  RunOverN(state, "short", ForwardRules("COPIES"), EveryMessageForwarded, ForwardFloor);
}

BENCHMARK(BM_SquishScanStop)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishScan16If)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishScan16IfWithList)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishDeleteEvery)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishSetFlagEvery)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishForwardEvery)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishReadEveryHeader)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishReadEveryLine)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SquishSaveN)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SquishDeleteN)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SquishDeleteShortN)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SquishSetFlagShortN)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SquishForwardShortN)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace ossmek::bench

BENCHMARK_MAIN();

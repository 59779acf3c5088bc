// Whole scans of a JAM area of 10,000 messages the way SCAN runs them, each
// next to the floor of the same file work done by hand; and saving (one area
// object per message, as FORWARD and POST do) and deleting every message at
// three sizes, to show that both grow linearly.
//
// The floors, each measured just before its case on the same files:
// - headers: the index and header files read once, whole (a scan that reads
//   no text);
// - texts: the index, header and text files read once, whole;
// - flags: the headers floor, and per message the lock taken, the attribute
//   word written in place, the lock released;
// - deletes: the headers floor, and per message under the lock: the
//   header-information block read, the attribute word and the index record
//   written in place, the block written back;
// - forwards: the texts floor over the source, and per message under the
//   target's lock: its block read, the three file ends looked up, the text,
//   the header with its subfields and the index record appended, the block
//   written back. The target's files stay open from the first message to the
//   last, which the program does not do: it opens the target for every one;
// - forwards reopening: the forwards floor with the target's three files
//   opened before each message and closed after it, as the program's design
//   has it (printed as a row of its own, for the table).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "area/run_state.h"
#include "drivers/byte_record.h"
#include "drivers/drivers.h"
#include "drivers/jam/jam_area.h"
#include "drivers/jam/jam_format.h"
#include "platform/file.h"
#include "scan_cases.h"
#include "support/scratch_dir.h"
#include "support/test_bases.h"

namespace ossmek::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 10000;
const char* const kExtensions[] = {".jhr", ".jdt", ".jdx", ".jlr"};

void Compose(MessageArea& area, int n) {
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

// Saves `count` messages into a new base at `base` through one area object.
void SaveMessages(const std::string& base, int count) {
  JamArea area(ossmek::testing::TestBases());
  area.SetPath(Text(base));
  if (area.CreateArea(200, 10) != 0) return;
  if (area.OpenArea() != 0) return;
  for (int n = 1; n <= count; ++n) {
    Compose(area, n);
    if (area.SaveNew() != 0) break;
  }
  // Committed as a tosser's base would be: a copy of it holds no unsettled save.
  if (area.CloseArea() == 0) (void)ossmek::testing::TestBases().commits.CommitDeferred();
}

// Saves `count` messages into `base`, each through a new area object that
// is opened (the base created when missing), composed into, saved and
// closed, as FORWARD and POST do.
bool SaveEachThroughNewArea(const std::string& base, int count) {
  const AreaSpec spec{kStorageJam, Text(base)};
  for (int n = 1; n <= count; ++n) {
    std::unique_ptr<MessageArea> area;
    if (!OpenOrCreateAreaSpec(spec, ossmek::testing::TestBases(), area)) return false;
    Compose(*area, n);
    if (area->SaveNew() != 0) return false;
    if (!CloseAreaSpec(area)) return false;
  }
  return true;
}

// Where one message of the master base lies.
struct Placement {
  std::uint32_t header = 0, headerLength = 0, text = 0, textLength = 0;
};

ByteView ViewOf(const std::string& bytes) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::vector<Placement> PlacementsOf(const std::string& base) {
  const std::string headers = testing::ReadBytes(base + ".jhr");
  const std::string index = testing::ReadBytes(base + ".jdx");
  std::vector<Placement> placements;
  for (std::size_t at = 0; at + jam::kIndexSize <= index.size(); at += jam::kIndexSize) {
    Placement p;
    p.header = ViewOf(index).U32(at + 4);
    ByteView all = ViewOf(headers);
    p.headerLength = static_cast<std::uint32_t>(jam::kHeaderSize + all.U32(p.header + jam::kHdrSubfieldLen));
    p.text = all.U32(p.header + jam::kHdrTextOffset);
    p.textLength = all.U32(p.header + jam::kHdrTextLen);
    placements.push_back(p);
  }
  return placements;
}

// A case whose work was not done fails the whole run (the exit status), not
// only its row: a regression that turns every change into a warning must not
// show as a speed-up.
bool workFailed = false;

void FailWork(benchmark::State& st, const std::string& why) {
  workFailed = true;
  st.SkipWithError(why.c_str());
}

// What the files of a base hold, read without the driver: active count,
// live index records, and how many live headers have all `bits` set.
struct BaseTally {
  std::uint32_t active = 0, records = 0, live = 0, withBits = 0;
};

BaseTally Tally(const std::string& base, std::uint32_t bits = 0) {
  const std::string headers = testing::ReadBytes(base + ".jhr");
  const std::string index = testing::ReadBytes(base + ".jdx");
  BaseTally t;
  if (headers.size() < jam::kInfoSize) return t;
  ByteView all = ViewOf(headers);
  t.active = all.U32(jam::kInfoActiveMsgs);
  for (std::size_t at = 0; at + jam::kIndexSize <= index.size(); at += jam::kIndexSize) {
    ++t.records;
    const std::uint32_t offset = ViewOf(index).U32(at + 4);
    if (offset == jam::kNoHeader || offset + jam::kHeaderSize > headers.size()) continue;
    const std::uint32_t attributes = all.U32(offset + jam::kHdrAttribute);
    if (attributes & jam::kAttrDeleted) continue;
    ++t.live;
    if (bits != 0 && (attributes & bits) == bits) ++t.withBits;
  }
  return t;
}

// The least a program can do to hold and release byte 0 of a header file.
// (The floors are written by hand; their results are not checked.)
void LockByteZero(File& file, bool take) {
  if (!floorShares) return;
  if (take) (void)file.LockRange(0, 1);
  else (void)file.UnlockRange(0, 1);
}

// Reads a file whole into `buffer` (grown once to the file's size) and
// returns its size.
std::size_t ReadWhole(const std::string& name, std::vector<char>& buffer) {
  File file;
  if (file.Open(name, OpenMode::ReadOnly) != 0) return 0;
  const std::int64_t size = file.Size();
  if (size <= 0) return 0;
  if (buffer.size() < static_cast<std::size_t>(size)) buffer.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  (void)file.Read(buffer.data(), static_cast<std::size_t>(size), got);
  return got;
}

// One scratch directory for the program run: the master base, the work
// copy the scans change, and the empty target of FORWARD.
class Bench {
 public:
  Bench() {
    RegisterDrivers();
    RegisterActionCommands(state_);
    fs::current_path(dir_.path());  // the list file is looked up in the current directory
    dir_.Put(kListFileName, "Sysop\r\nModerator\r\n");
    SaveMessages(Master(), kMessages);
    placements_ = PlacementsOf(Master());
    state_.Addresses.entries = {{2, 280, 5, 0}};
    AddAreaLine(state_, Text("FIDO " + Work() + " -J"), kKindEcho);
    AddAreaLine(state_, Text("OUT " + Target() + " -J"), kKindEcho);
    ::sync();  // the cases and the floors meet a base that has gone to disk
  }

  std::string Master() const { return dir_ / "master"; }
  std::string Work() const { return dir_ / "work"; }
  std::string Target() const { return dir_ / "out"; }
  std::string Sized() const { return dir_ / "sized"; }
  RunState& State() { return state_; }

  void Prepare() {
    CopyBase(Master(), Work());
    RemoveBase(Target());
  }

  // Each floor is the best of three, each on a fresh work copy.
  double Floor(void (Bench::*work)()) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
      Prepare();
      best = std::min(best, BestSeconds([&] { (this->*work)(); }, 1));
    }
    return best;
  }

  void ReadHeaders() {
    std::size_t total = 0;
    for (const char* ext : {".jdx", ".jhr"}) total += ReadWhole(Work() + ext, buffer_);
    benchmark::DoNotOptimize(total);
  }

  void ReadTexts() {
    ReadHeaders();
    benchmark::DoNotOptimize(ReadWhole(Work() + ".jdt", buffer_));
  }

  void SetFlags() {
    ReadHeaders();
    File headers;
    (void)headers.Open(Work() + ".jhr", OpenMode::ReadWrite);
    const char attribute[4] = {0, 1, 0, 1};
    for (const Placement& p : placements_) {
      LockByteZero(headers, true);
      (void)headers.WriteAt(attribute, sizeof attribute, p.header + jam::kHdrAttribute);
      LockByteZero(headers, false);
    }
  }

  void DeleteAll() {
    ReadHeaders();
    File headers, index;
    (void)headers.Open(Work() + ".jhr", OpenMode::ReadWrite);
    (void)index.Open(Work() + ".jdx", OpenMode::ReadWrite);
    const char attribute[4] = {0, 0, 0, '\x80'};
    const std::string emptied(jam::kIndexSize, '\xFF');
    char info[jam::kInfoSize];
    std::int64_t record = 0;
    for (const Placement& p : placements_) {
      LockByteZero(headers, true);
      std::size_t got = 0;
      if (floorShares || record == 0) (void)headers.ReadAt(info, sizeof info, 0, got);
      (void)headers.WriteAt(attribute, sizeof attribute, p.header + jam::kHdrAttribute);
      (void)index.WriteAt(emptied.data(), emptied.size(), record++ * static_cast<std::int64_t>(jam::kIndexSize));
      (void)headers.WriteAt(info, sizeof info, 0);
      LockByteZero(headers, false);
    }
  }

  void ForwardAll() { Forward(false); }
  void ForwardAllReopening() { Forward(true); }

  void Forward(bool reopening) {
    std::vector<char> headers, texts;
    ReadWhole(Work() + ".jhr", headers);
    ReadWhole(Work() + ".jdt", texts);
    ReadWhole(Work() + ".jdx", buffer_);
    File out[3];
    const std::string info(headers.data(), jam::kInfoSize);
    for (int i = 0; i < 3; ++i) (void)out[i].Create(Target() + (i == 0 ? ".jhr" : i == 1 ? ".jdt" : ".jdx"));
    (void)out[0].Write(info.data(), info.size());
    File& header = out[0];
    File& text = out[1];
    File& index = out[2];
    char block[jam::kInfoSize];
    char entry[jam::kIndexSize] = {};
    std::memcpy(block, info.data(), sizeof block);
    std::int64_t textEnd = 0, headerEnd = jam::kInfoSize, indexEnd = 0;
    for (const Placement& p : placements_) {
      if (reopening)
        for (int i = 0; i < 3; ++i) (void)out[i].Open(Target() + (i == 0 ? ".jhr" : i == 1 ? ".jdt" : ".jdx"), OpenMode::ReadWrite);
      LockByteZero(header, true);
      std::size_t got = 0;
      // Alone with the base, the program knows its header and where its files end.
      if (floorShares || reopening) {
        (void)header.ReadAt(block, sizeof block, 0, got);
        textEnd = text.Size(), headerEnd = header.Size(), indexEnd = index.Size();
      }
      (void)text.WriteAt(texts.data() + p.text, p.textLength, textEnd);
      (void)header.WriteAt(headers.data() + p.header, p.headerLength, headerEnd);
      (void)index.WriteAt(entry, sizeof entry, indexEnd);
      (void)header.WriteAt(block, sizeof block, 0);
      textEnd += p.textLength, headerEnd += p.headerLength, indexEnd += jam::kIndexSize;
      LockByteZero(header, false);
      if (reopening)
        for (File& file : out) (void)file.Close();
    }
  }

 private:
  testing::ScratchDir dir_;
  RunState state_;
  std::vector<Placement> placements_;
  std::vector<char> buffer_;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

// `check` says what is wrong with the last run's work ("" when it was done).
void ScanCase(benchmark::State& st, const std::string& rules, void (Bench::*floorWork)(), const char* floorName,
              ExpectedWork expected, const std::function<std::string(Bench&)>& check) {
  Bench& bench = TheBench();
  LoadRules(bench.State(), rules);
  const double floor = bench.Floor(floorWork);
  const double lockFree = LockFreeSeconds([&] { return bench.Floor(floorWork); });
  RunAgainstFloor(
      st, floor, [&] { bench.Prepare(); }, [&] { ScanOnce(bench.State(), "FIDO"); });
  ReportLockFreeFloor(st, floor, lockFree);
  st.SetItemsProcessed(st.iterations() * kMessages);
  st.SetLabel(std::string("floor: ") + floorName);
  expected.scanned = kMessages;
  if (!CheckWork(st, bench.State().Report.Counters, expected)) {
    workFailed = true;
    return;
  }
  if (std::string wrong = check(bench); !wrong.empty()) FailWork(st, wrong);
}

std::string NothingMore(Bench&) { return ""; }

void BM_JamScanStop(benchmark::State& st) { ScanCase(st, kStopRules, &Bench::ReadHeaders, "headers", {}, NothingMore); }
void BM_JamScanSixteenIf(benchmark::State& st) {
  ScanCase(st, kSixteenIfRules, &Bench::ReadTexts, "texts", {}, NothingMore);
}
void BM_JamScanSixteenIfWithList(benchmark::State& st) {
  ScanCase(st, kSixteenIfWithListRules, &Bench::ReadTexts, "texts", {}, NothingMore);
}
void BM_JamScanDeleteEvery(benchmark::State& st) {
  ScanCase(st, kDeleteRules, &Bench::DeleteAll, "deletes", {.deleted = kMessages}, [](Bench& b) -> std::string {
    BaseTally t = Tally(b.Work());
    if (t.live != 0 || t.active != 0) return "messages were left in the files";
    return "";
  });
}
void BM_JamScanSetFlagEvery(benchmark::State& st) {
  ScanCase(st, kSetFlagRules, &Bench::SetFlags, "flags", {.flagsChanged = kMessages}, [](Bench& b) -> std::string {
    BaseTally t = Tally(b.Work(), jam::kAttrCrash);
    if (t.withBits != kMessages) return "the flag was not written into every header";
    return "";
  });
}
void BM_JamScanForwardEvery(benchmark::State& st) {
  ScanCase(st, ForwardRules("OUT"), &Bench::ForwardAll, "forwards", {.forwarded = kMessages}, [](Bench& b) -> std::string {
    BaseTally t = Tally(b.Target());
    if (t.live != kMessages || t.active != kMessages) return "not every copy is in the target's files";
    return "";
  });
}
BENCHMARK(BM_JamScanStop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamScanSixteenIf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamScanSixteenIfWithList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamScanDeleteEvery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamScanSetFlagEvery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamScanForwardEvery)->Unit(benchmark::kMillisecond);

// The driver alone reading every line of every message.
void BM_JamReadEveryLine(benchmark::State& st) {
  Bench& bench = TheBench();
  const double floor = bench.Floor(&Bench::ReadTexts);
  bench.Prepare();
  int read = 0;
  RunAgainstFloor(
      st, floor, [] {},
      [&] {
        JamArea area(ossmek::testing::TestBases());
        area.SetPath(Text(bench.Work()));
        if (area.OpenArea() != 0) return;
        std::int64_t chars = 0;
        read = 0;
        for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
          area.ReadMessage();
          area.RewindText();
          for (Text line = area.ReadLine(250); !area.TextEnd(); line = area.ReadLine(250))
            chars += static_cast<std::int64_t>(line.size());
          read += area.ReadError() == 0 && chars > 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(chars);
        (void)area.CloseArea();
      });
  if (read != kMessages) FailWork(st, "not every message was read");
  st.SetItemsProcessed(st.iterations() * kMessages);
  st.SetLabel("floor: texts");
}
BENCHMARK(BM_JamReadEveryLine)->Unit(benchmark::kMillisecond);

// The floors themselves, for the table.
void FloorRow(benchmark::State& st, void (Bench::*work)()) {
  Bench& bench = TheBench();
  for (auto _ : st) {
    st.PauseTiming();
    bench.Prepare();
    st.ResumeTiming();
    (bench.*work)();
  }
}
void BM_JamFloorHeaders(benchmark::State& st) { FloorRow(st, &Bench::ReadHeaders); }
void BM_JamFloorTexts(benchmark::State& st) { FloorRow(st, &Bench::ReadTexts); }
void BM_JamFloorFlags(benchmark::State& st) { FloorRow(st, &Bench::SetFlags); }
void BM_JamFloorDeletes(benchmark::State& st) { FloorRow(st, &Bench::DeleteAll); }
void BM_JamFloorForwards(benchmark::State& st) { FloorRow(st, &Bench::ForwardAll); }
void BM_JamFloorForwardsReopening(benchmark::State& st) { FloorRow(st, &Bench::ForwardAllReopening); }
BENCHMARK(BM_JamFloorHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamFloorTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamFloorFlags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamFloorDeletes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamFloorForwards)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JamFloorForwardsReopening)->Unit(benchmark::kMillisecond);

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
    bool saved = true;
    seconds += BestSeconds([&] { saved = SaveEachThroughNewArea(bench.Sized(), count); }, 1);
    BaseTally t = Tally(bench.Sized());
    if (!saved || t.live != static_cast<std::uint32_t>(count) || t.active != t.live) {
      FailWork(st, "not every message was saved");
      break;
    }
    ++runs;
  }
  PerMessage(st, seconds, runs);
}
BENCHMARK(BM_JamSaveMessages)->Arg(2500)->Arg(5000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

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
    int deleted = 0;
    seconds += BestSeconds(
        [&] {
          JamArea area(ossmek::testing::TestBases());
          area.SetPath(Text(bench.Sized()));
          if (area.OpenArea() != 0) return;
          for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
            area.ReadMessage();
            deleted += area.DeleteMessage() == 0 ? 1 : 0;
          }
          (void)area.CloseArea();
        },
        1);
    BaseTally t = Tally(bench.Sized());
    if (deleted != count || t.live != 0 || t.active != 0) {
      FailWork(st, "messages were left");
      break;
    }
    ++runs;
  }
  PerMessage(st, seconds, runs);
}
BENCHMARK(BM_JamDeleteAll)->Arg(2500)->Arg(5000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ossmek::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return ossmek::bench::workFailed ? 1 : 0;
}

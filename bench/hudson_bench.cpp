// Hudson boards: whole scans of one board of a 10,000-message base spread
// over 20 boards, each against the raw file work it cannot avoid, and saving
// into one board at growing sizes with and without the commit. Every case
// fails when the counters or the files show that the work was not done.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "actions/action_commands.h"
#include "area/deferred_commits.h"
#include "drivers/drivers.h"
#include "drivers/hudson/hudson_area.h"
#include "drivers/hudson/hudson_records.h"
#include "platform/file.h"
#include "scan_cases.h"
#include "support/scratch_dir.h"
#include "support/test_bases.h"

namespace {

namespace fs = std::filesystem;
namespace hudson = ossmek::hudson;
using ossmek::bench::Must;
using ossmek::File;
using ossmek::HudsonArea;
using ossmek::OpenMode;
using ossmek::RunState;
using ossmek::Text;
using ossmek::bench::BestSeconds;
using ossmek::bench::LoadRules;
using ossmek::bench::RunAgainstFloor;
using ossmek::bench::floorShares;
using ossmek::bench::LockFreeSeconds;
using ossmek::bench::ReportLockFreeFloor;
using ossmek::bench::ScanOnce;

constexpr int kMessages = 10000;
constexpr int kBoards = 20;
constexpr int kScannedBoard = 1;
constexpr int kEmptyBoard = 99;
const char* const kFiles[] = {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"};

std::string MessageText(int n) {
  std::string text = "\x01MSGID: 2:280/5 " + std::to_string(n) + "\r\x01PID: Bench 1.0\r";
  // About 3.5 text records on average: 10,000 of them and the copies stay within 65,280.
  for (int line = 0; line < 5 + n % 10; ++line)
    text += "This is line " + std::to_string(line) + " of a message body with some ordinary words in it.\r";
  return text + "--- Ossmek\r * Origin: Benchmark (2:280/5)\r";
}

struct Placement {
  std::int64_t record, startBlock, numBlocks;
};

// The pristine base, written once as its layouts say; every case works on a copy.
class BenchBase {
 public:
  BenchBase() {
    std::string hdr, idx, toidx, txt;
    hudson::InfoRecord info = hudson::InfoRecord::NewBase();
    for (int n = 1; n <= kMessages; ++n) {
      const int board = (n - 1) % kBoards + 1;
      const std::string text = MessageText(n);
      hudson::HeaderRecord h;
      h.PutWord(hudson::HeaderRecord::kMsgNum, static_cast<std::uint16_t>(n));
      h.PutWord(hudson::HeaderRecord::kStartBlock, static_cast<std::uint16_t>(txt.size() / 256));
      h.PutWord(hudson::HeaderRecord::kNumBlocks, static_cast<std::uint16_t>(hudson::TextRecordCount(text.size())));
      h.PutWord(hudson::HeaderRecord::kOrigNet, 280);
      h.PutWord(hudson::HeaderRecord::kOrigNode, 5);
      h.PutByte(hudson::HeaderRecord::kOrigZone, 2);
      h.PutByte(hudson::HeaderRecord::kDestZone, 2);
      h.PutByte(hudson::HeaderRecord::kBoard, static_cast<std::uint8_t>(board));
      h.PutString(hudson::HeaderRecord::kPostTime, 6, "09:05");
      h.PutString(hudson::HeaderRecord::kPostDate, 9, "07-04-23");
      h.PutString(hudson::HeaderRecord::kWhoTo, 36, "All");
      h.PutString(hudson::HeaderRecord::kWhoFrom, 36, "Sender " + std::to_string(n));
      h.PutString(hudson::HeaderRecord::kSubject, 73, "Subject of message " + std::to_string(n));
      if (board == kScannedBoard)
        placements_.push_back({static_cast<std::int64_t>(hdr.size() / 187), h.Word(hudson::HeaderRecord::kStartBlock),
                               h.Word(hudson::HeaderRecord::kNumBlocks)});
      hdr.append(reinterpret_cast<const char*>(h.data()), hudson::kHeaderSize);
      std::uint8_t entry[3];
      hudson::IndexEntry{static_cast<std::uint16_t>(n), static_cast<std::uint8_t>(board)}.Encode(entry);
      idx.append(reinterpret_cast<const char*>(entry), 3);
      auto to = hudson::ToIndexRecord("All");
      toidx.append(reinterpret_cast<const char*>(to.data()), to.size());
      txt += hudson::TextRecords(text);
      info.CountAdded(board);
    }
    info.SetHighMsg(kMessages);
    if (txt.size() / 256 > 50000) std::abort();  // StartBlock is a 16-bit record number
    pristine_.MakeDir("pristine");
    pristine_.Put("pristine/msginfo.bbs", std::string(reinterpret_cast<const char*>(info.data()), hudson::kInfoSize));
    pristine_.Put("pristine/msghdr.bbs", hdr);
    pristine_.Put("pristine/msgidx.bbs", idx);
    pristine_.Put("pristine/msgtoidx.bbs", toidx);
    pristine_.Put("pristine/msgtxt.bbs", txt);
    pristine_.MakeDir("work");
    Restore();
    // The list-file case reads its list from the current directory; a list
    // written just now would be read afresh at every test.
    ossmek::bench::WriteListFile(pristine_.str());
    if (::chdir(pristine_.str().c_str()) != 0) std::abort();
  }

  // The working base back to the pristine one, export lists removed.
  void Restore() const {
    for (const char* name : kFiles)
      fs::copy_file(pristine_ / ("pristine/" + std::string(name)), pristine_ / ("work/" + std::string(name)),
                    fs::copy_options::overwrite_existing);
    fs::remove(pristine_ / "work/echomail.bbs");
  }
  std::string Work() const { return pristine_ / "work"; }
  const std::vector<Placement>& Board() const { return placements_; }

 private:
  ossmek::testing::ScratchDir pristine_;
  std::vector<Placement> placements_;
};

const BenchBase& Base() {
  static BenchBase base;
  return base;
}

RunState& State() {
  static RunState state = [] {
    ossmek::RegisterDrivers();
    RunState s;
    ossmek::RegisterActionCommands(s);
    s.Addresses.entries = {{2, 280, 5, 0}};
    auto area = [](const char* tag, int board) {
      ossmek::AreaEntry entry;
      entry.tag = tag;
      entry.writtenPath = Text(std::string(board < 10 ? "00" : "0") + std::to_string(board) + Base().Work());
      entry.path = entry.writtenPath;
      entry.flags = static_cast<std::uint8_t>(ossmek::kStorageHudson) | static_cast<std::uint8_t>(ossmek::kKindEcho);
      return entry;
    };
    s.Areas = {area("BOARD", kScannedBoard), area("EMPTY", kEmptyBoard)};
    return s;
  }();
  return state;
}

// --- Floors: the raw file work of each case, with positions known beforehand.

struct RawBase {
  File files[5];
  RawBase() {
    for (int i = 0; i < 5; ++i) Must(files[i].Open(Base().Work() + "/" + kFiles[i], OpenMode::ReadWrite));
  }
  File& Info() { return files[0]; }
  File& Header() { return files[1]; }
  File& Index() { return files[2]; }
  File& ToIndex() { return files[3]; }
  File& Texts() { return files[4]; }
};

// Best of `runs`, each on a freshly restored base (the restore is not timed).
double BestSecondsAfterRestore(const std::function<void()>& work, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    Base().Restore();
    best = std::min(best, BestSeconds(work, 1));
  }
  return best;
}

// One pass over MSGIDX.BBS in the windows the driver reads.
std::int64_t IndexPass(RawBase& raw) {
  std::uint8_t window[HudsonArea::kWindowEntries * 3];
  std::int64_t entries = 0;
  Must(raw.Index().Seek(0));
  for (;;) {
    std::size_t got = 0;
    Must(raw.Index().Read(window, sizeof window, got));
    entries += static_cast<std::int64_t>(got / 3);
    if (got < sizeof window) return entries;
  }
}

void ReadRecord(File& file, std::int64_t offset, void* buffer, std::size_t size) {
  std::size_t got = 0;
  Must(file.Seek(offset));
  Must(file.Read(buffer, size, got));
}

double FloorIndexAndHeaders() {
  return BestSeconds([] {
    RawBase raw;
    benchmark::DoNotOptimize(IndexPass(raw));
    std::uint8_t header[187];
    for (const Placement& p : Base().Board()) ReadRecord(raw.Header(), p.record * 187, header, sizeof header);
  });
}

double FloorIndexAndText() {
  return BestSeconds([] {
    RawBase raw;
    benchmark::DoNotOptimize(IndexPass(raw));
    std::vector<std::uint8_t> text(65536 * 4);
    for (const Placement& p : Base().Board())
      ReadRecord(raw.Texts(), p.startBlock * 256, text.data(), static_cast<std::size_t>(p.numBlocks) * 256);
  });
}

// Everything a scan reading every line must read: the index pass, then each
// message's header and text records.
double FloorIndexHeadersAndText() {
  return BestSeconds([] {
    RawBase raw;
    benchmark::DoNotOptimize(IndexPass(raw));
    std::uint8_t header[187];
    std::vector<std::uint8_t> text(65536 * 4);
    for (const Placement& p : Base().Board()) {
      ReadRecord(raw.Header(), p.record * 187, header, sizeof header);
      ReadRecord(raw.Texts(), p.startBlock * 256, text.data(), static_cast<std::size_t>(p.numBlocks) * 256);
    }
  });
}

// Per message, under MSGINFO.BBS's lock as every program sharing the base
// takes it: the counters read again, the header read, its three records
// written, the counters written.
double FloorRewrite() {
  return BestSecondsAfterRestore([] {
    RawBase raw;
    benchmark::DoNotOptimize(IndexPass(raw));
    std::uint8_t header[187], to[36] = {}, entry[3] = {0xFF, 0xFF, 1}, info[406];
    for (const Placement& p : Base().Board()) {
      if (floorShares) {
        Must(raw.Info().LockRange(hudson::kInfoSize, 1));
        ReadRecord(raw.Info(), 0, info, sizeof info);
      }
      ReadRecord(raw.Header(), p.record * 187, header, sizeof header);
      Must(raw.Header().Seek(p.record * 187));
      Must(raw.Header().Write(header, sizeof header));
      Must(raw.ToIndex().Seek(p.record * 36));
      Must(raw.ToIndex().Write(to, sizeof to));
      Must(raw.Index().Seek(p.record * 3));
      Must(raw.Index().Write(entry, sizeof entry));
      Must(raw.Info().Seek(0));
      Must(raw.Info().Write(info, sizeof info));
      if (floorShares) Must(raw.Info().UnlockRange(hudson::kInfoSize, 1));
    }
  }, 5);
}

// Per message: what a scan reading every line reads (its header and text
// records); then, under MSGINFO.BBS's lock as every program sharing the base
// takes it, the counters read again, the text appended with a header and
// index records, an export record and the counters written; each file
// committed once at the end, as a committed scan must.
double FloorForward() {
  return BestSecondsAfterRestore([] {
    RawBase raw;
    File exportList;
    Must(exportList.OpenAppend(Base().Work() + "/echomail.bbs"));
    benchmark::DoNotOptimize(IndexPass(raw));
    std::vector<std::uint8_t> text(65536 * 4);
    std::uint8_t header[187] = {}, to[36] = {}, entry[3] = {}, info[406] = {}, record[2] = {};
    for (const Placement& p : Base().Board()) {
      std::size_t bytes = static_cast<std::size_t>(p.numBlocks) * 256;
      ReadRecord(raw.Header(), p.record * 187, header, sizeof header);
      ReadRecord(raw.Texts(), p.startBlock * 256, text.data(), bytes);
      if (floorShares) {
        Must(raw.Info().LockRange(hudson::kInfoSize, 1));
        ReadRecord(raw.Info(), 0, info, sizeof info);
      }
      Must(raw.Texts().SeekEnd());
      Must(raw.Texts().Write(text.data(), bytes));
      Must(raw.Header().SeekEnd());
      Must(raw.Header().Write(header, sizeof header));
      Must(raw.ToIndex().SeekEnd());
      Must(raw.ToIndex().Write(to, sizeof to));
      Must(raw.Index().SeekEnd());
      Must(raw.Index().Write(entry, sizeof entry));
      Must(exportList.Write(record, sizeof record));
      Must(raw.Info().Seek(0));
      Must(raw.Info().Write(info, sizeof info));
      if (floorShares) Must(raw.Info().UnlockRange(hudson::kInfoSize, 1));
    }
    Must(exportList.Sync());
    for (File& file : raw.files) Must(file.Sync());
  }, 3);
}

using ossmek::bench::ExpectedWork;

void ScanCase(benchmark::State& bench, const std::string& rules, double floor, bool restore, ExpectedWork expected,
              double lockFreeFloor = 0) {
  RunState& state = State();
  LoadRules(state, rules);
  RunAgainstFloor(bench, floor, [&] { if (restore) Base().Restore(); }, [&] { ScanOnce(state, Text("BOARD")); });
  ReportLockFreeFloor(bench, floor, lockFreeFloor);
  ossmek::bench::CheckWork(bench, state.Report.Counters, expected);
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(Base().Board().size()));
}

ExpectedWork Scanned() { return ExpectedWork{.scanned = static_cast<std::uint32_t>(Base().Board().size())}; }

void BM_HudsonScanStop(benchmark::State& bench) {
  static const double floor = FloorIndexAndHeaders();
  ScanCase(bench, ossmek::bench::kStopRules, floor, false, Scanned());
}
BENCHMARK(BM_HudsonScanStop)->Unit(benchmark::kMillisecond);

void BM_HudsonScan16If(benchmark::State& bench) {
  static const double floor = FloorIndexAndText();
  ScanCase(bench, ossmek::bench::kSixteenIfRules, floor, false, Scanned());
}
BENCHMARK(BM_HudsonScan16If)->Unit(benchmark::kMillisecond);

void BM_HudsonScan16IfWithList(benchmark::State& bench) {
  static const double floor = FloorIndexAndText();
  ScanCase(bench, ossmek::bench::kSixteenIfWithListRules, floor, false, Scanned());
}
BENCHMARK(BM_HudsonScan16IfWithList)->Unit(benchmark::kMillisecond);

void BM_HudsonDeleteEvery(benchmark::State& bench) {
  static const double floor = FloorRewrite(), lockFree = LockFreeSeconds(FloorRewrite);
  ExpectedWork expected = Scanned();
  expected.deleted = expected.scanned;
  ScanCase(bench, ossmek::bench::kDeleteRules, floor, true, expected, lockFree);
}
BENCHMARK(BM_HudsonDeleteEvery)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HudsonSetFlagEvery(benchmark::State& bench) {
  static const double floor = FloorRewrite(), lockFree = LockFreeSeconds(FloorRewrite);
  ExpectedWork expected = Scanned();
  expected.flagsChanged = expected.scanned;
  ScanCase(bench, ossmek::bench::kSetFlagRules, floor, true, expected, lockFree);
}
BENCHMARK(BM_HudsonSetFlagEvery)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HudsonForwardEvery(benchmark::State& bench) {
  static const double floor = FloorForward(), lockFree = LockFreeSeconds(FloorForward);
  ExpectedWork expected = Scanned();
  expected.forwarded = expected.scanned;
  ScanCase(bench, ossmek::bench::ForwardRules("EMPTY"), floor, true, expected, lockFree);
  const auto copies = fs::file_size(fs::path(Base().Work()) / "msgidx.bbs") / 3 - kMessages;
  if (copies != Base().Board().size()) bench.SkipWithError("the copies are not in the base");
}
BENCHMARK(BM_HudsonForwardEvery)->Unit(benchmark::kMillisecond)->Iterations(3);

// The scan's reading alone: every line of the board's messages through the
// driver, against the floor of its text records and one index pass.
void BM_HudsonBoardLines(benchmark::State& bench) {
  static const double floor = FloorIndexAndText();
  RunAgainstFloor(bench, floor, [] {}, [] {
    HudsonArea area(ossmek::testing::TestBases());
    area.SetPath(Text("001" + Base().Work()));
    if (area.OpenArea() != 0) return;
    std::int64_t chars = 0;
    for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
      area.ReadMessage();
      area.RewindText();
      for (Text line = area.ReadLine(250); !area.TextEnd(); line = area.ReadLine(250))
        chars += static_cast<std::int64_t>(line.size());
    }
    (void)area.CloseArea();  // read only: nothing to lose
    benchmark::DoNotOptimize(chars);
  });
  // Beside the floor of the text records alone: the raw read of every file the lines come from.
  static const double rawRead = FloorIndexHeadersAndText();
  bench.counters["x_raw_read"] = bench.counters["x_floor"] * floor / rawRead;
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(Base().Board().size()));
}
BENCHMARK(BM_HudsonBoardLines)->Unit(benchmark::kMillisecond);

// Saving N messages into one board of a new base: the time per message must
// not grow with N. Argument 2: 1 with the commit (once for the whole run, as
// at the end of a scan), 0 without; argument 3: 1 when all saves are made
// under one lock the caller holds.
void BM_HudsonSave(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  const bool commit = bench.range(1) != 0;
  const bool batch = bench.range(2) != 0;
  const std::string text = MessageText(7);
  for (auto _ : bench) {
    bench.PauseTiming();
    ossmek::testing::ScratchDir dir;
    HudsonArea area(ossmek::testing::TestBases());
    area.SetPath(Text("005" + dir.str()));
    if (area.OpenArea() != 0) bench.SkipWithError("no base");
    area.SetCommitAfterSave(commit);
    bench.ResumeTiming();
    if (batch && !area.Lock()) bench.SkipWithError("no lock");
    for (int n = 0; n < count; ++n) {
      area.SetAreaKind(ossmek::MailKind::Echomail);
      area.NewMessage();
      area.SetFrom(Text("Sender"));
      area.SetTo(Text("All"));
      area.SetSubject(Text("Saved message"));
      area.Set(ossmek::Flag::Echoed, true);
      for (char c : text) area.WriteChar(c);
      if (area.SaveNew() != 0) bench.SkipWithError("save failed");
    }
    if (batch && !area.Unlock()) bench.SkipWithError("the batch was not committed");
    if (!ossmek::testing::TestBases().commits.CommitDeferred().empty()) bench.SkipWithError("the saves were not committed");
    bench.PauseTiming();
    if (area.CloseArea() != 0) bench.SkipWithError("close failed");
    if (fs::file_size(dir / "msgidx.bbs") != static_cast<std::uintmax_t>(count) * 3)
      bench.SkipWithError("not every message was saved");
    bench.ResumeTiming();
  }
  bench.SetItemsProcessed(bench.iterations() * count);
}
BENCHMARK(BM_HudsonSave)
    ->Args({2500, 0, 0})->Args({5000, 0, 0})->Args({10000, 0, 0})
    ->Args({2500, 1, 0})->Args({5000, 1, 0})->Args({10000, 1, 0})
    ->Args({10000, 1, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

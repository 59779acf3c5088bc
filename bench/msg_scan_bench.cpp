// *.MSG areas through the whole scan, each case beside the floor of the same
// file work done plainly (list the directory once; open, read and close each
// file; then unlink it, write its header in place, or create a copy): the
// scans of 10,000 messages with the shared rules, and DELETEMSG, SETFLAG and
// FORWARD of every message at 1,000, 2,000 and 4,000 messages, which must
// grow linearly.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "drivers/drivers.h"
#include "drivers/msg/msg_dir_area.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "scan_cases.h"
#include "support/scratch_dir.h"
#include "support/test_bases.h"

namespace {

namespace fs = std::filesystem;
using namespace ossmek;
using namespace ossmek::bench;

constexpr int kScanMessages = 10000;
// Larger than the longest message built here (49 text lines, under 4 KB), so a single read call
// takes in a whole file.
constexpr int kMaxFileSize = 1 << 16;

// A message of 2 to 4 KB as a tosser leaves it.
std::string MessageFile(int n) {
  // The header is 190 zero bytes, and what is not filled in below stays zero, which also ends each
  // string put into it.
  std::string buf(190, '\0');
  // Overwrites as many bytes as `s` holds, so the header keeps its length and the later offsets
  // stay right while offset plus size is within 190.
  auto put = [&](std::size_t offset, const std::string& s) { buf.replace(offset, s.size(), s); };
  put(0, "Sender " + std::to_string(n % 50));
  put(36, n % 7 == 0 ? "Sysop" : "All");
  put(72, "Subject of message " + std::to_string(n));
  put(144, "04 Jul 23  09:05:03");
  // Low byte first: 0x18 + 1 * 256 = 280.
  buf[172] = static_cast<char>(0x18), buf[173] = 1;  // orig net 280
  // 0 to 199 fits one byte, so the byte after it can stay zero.
  buf[168] = static_cast<char>(n % 200);
  std::string text = "\x01INTL 2:280/1 2:280/5\r\x01MSGID: 2:280/5 " + std::to_string(n) + "\r\x01PID: Bench 1\r";
  // 25 to 49 lines depending on the number, so sizes vary within an area but are the same on each
  // run.
  for (int line = 0; line < 25 + n % 25; ++line) {
    text += "This is line " + std::to_string(line) + " of a message body with some ordinary words in it.\r";
  }
  text += "--- Ossmek\r * Origin: Benchmark (2:280/5)\r";
  // The closing zero byte needs an explicit length, since appending "\0" as a literal would add
  // nothing.
  return buf + text + std::string(1, '\0');
}

// Starts from an empty directory, so the area holds exactly 1.msg to `messages`.msg and nothing an
// earlier pass changed, added or left behind.
void FillArea(const fs::path& dir, int messages) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (int n = 1; n <= messages; ++n) ossmek::testing::WriteBytes(dir / (std::to_string(n) + ".msg"), MessageFile(n));
}

// The run's areas, removed at exit.
struct Bench {
  ossmek::testing::ScratchDir dir;
  Bench() {
    RegisterDrivers();
    FillArea(dir.path() / "scan", kScanMessages);
    ossmek::bench::WriteListFile(".");
  }
  // The list file is written to the current directory, outside `dir`, so it is removed separately;
  // the current directory must not change in between.
  ~Bench() { fs::remove(kListFileName); }
  fs::path Path(const std::string& name) const { return dir.path() / name; }

  // Gives each case its own state with the same three areas: BENCH is refilled by the cases that
  // change messages, SCANNED is filled once and only read, TARGET takes the forwarded copies. The
  // commands are registered before the rules that use them are loaded.
  RunState State(const std::string& rules) const {
    RunState state;
    RegisterActionCommands(state);
    state.Addresses.entries = {{2, 280, 5, 0}};
    EchoAreaKeyword(state, Text("BENCH " + Path("area").string()));
    EchoAreaKeyword(state, Text("SCANNED " + Path("scan").string()));
    EchoAreaKeyword(state, Text("TARGET " + Path("target").string()));
    LoadRules(state, rules);
    return state;
  }
};

// Built on first use, so the large scan area is filled once per process, before the calling case
// starts its timed loop.
Bench& TheBench() {
  static Bench bench;
  return bench;
}

// ---------------------------------------------------------------- floors

// Lists the directory once and reads each file once; `after` then does the
// file work of the case with the file still open.
std::int64_t ReadEach(const fs::path& dir, const std::function<void(int fd, const std::string& name,
                                                                    const std::uint8_t* bytes, ssize_t got)>& after) {
  // Kept between calls, so allocating it does not weigh on each pass. The next file overwrites it:
  // `after` must be done with `bytes` when it returns.
  static std::vector<std::uint8_t> buffer(kMaxFileSize);
  std::int64_t total = 0;
  std::vector<std::string> names;
  Directory handle;
  if (handle.Open(dir.string()) != 0) return 0;
  // All names are copied before the first file is touched, so files that `after` unlinks or
  // creates cannot disturb the listing.
  handle.ForEachRegularFile([&](std::string_view name) { names.emplace_back(name); });
  // The floor is the plain system calls, beside the program's own layer.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  for (const std::string& name : names) {
    // Opened for writing only when `after` is given, as WriteHeaderOfEach writes through this same
    // descriptor; a plain read floor asks for no more than reading.
    int fd = ::openat(dirFd, name.c_str(), after ? O_RDWR : O_RDONLY);
    if (fd < 0) continue;
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    total += got;
    if (after) after(fd, name, buffer.data(), got);
    ::close(fd);
  }
  ::close(dirFd);
  return total;
}

double ReadFloor(const fs::path& dir) {
  // The null callback selects the read-only path, and handing the byte total to DoNotOptimize
  // keeps the work from being dropped as unused.
  return BestSeconds([&] { benchmark::DoNotOptimize(ReadEach(dir, nullptr)); });
}

// Seconds of `work` after `prepare`, best of three.
double PreparedFloor(const std::function<void()>& prepare, const std::function<void()>& work) {
  // Higher than any real time, so the first pass always replaces it; taking the minimum then
  // discards passes slowed by other activity.
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    // Runs before the clock starts: the work may use up its files, as unlinking does, and
    // restoring them must not count.
    prepare();
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void UnlinkEach(const fs::path& dir) {
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  // The name goes while ReadEach still has the file open, so the file itself is released at
  // ReadEach's close, which is inside the timed work too.
  ReadEach(dir, [&](int, const std::string& name, const std::uint8_t*, ssize_t) { ::unlinkat(dirFd, name.c_str(), 0); });
  ::close(dirFd);
}

void WriteHeaderOfEach(const fs::path& dir) {
  ReadEach(dir, [](int fd, const std::string&, const std::uint8_t* bytes, ssize_t) {
    // Sets one bit and keeps the others, from the bytes just read: 0x00 becomes 0x02, and byte 187
    // is written back unchanged. The write names its offset because reading has moved the file
    // position.
    std::uint8_t attribute[2] = {static_cast<std::uint8_t>(bytes[186] | 0x02), bytes[187]};
    ::pwrite(fd, attribute, 2, 186);
  });
}

void CopyEach(const fs::path& from, const fs::path& to) {
  int toFd = ::open(to.c_str(), O_RDONLY | O_DIRECTORY);
  // Copies are numbered from 2, so 1,000 messages become 2.msg to 1001.msg.
  int next = 2;
  ReadEach(from, [&](int, const std::string&, const std::uint8_t* bytes, ssize_t got) {
    std::string name = std::to_string(next++) + ".msg";
    // O_EXCL refuses an existing name, so the target must be emptied before each pass or the
    // copies are skipped.
    int fd = ::openat(toFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return;
    ::write(fd, bytes, static_cast<std::size_t>(got));
    ::close(fd);
  });
  ::close(toFd);
}

// The same with each copy written as a file without a name and then linked
// under its number, which never replaces a file: the file work of a message
// that appears whole, as the driver does it.
void CopyEachAtomically(const fs::path& from, const fs::path& to) {
  int toFd = ::open(to.c_str(), O_RDONLY | O_DIRECTORY);
  int next = 2;
  ReadEach(from, [&](int, const std::string&, const std::uint8_t* bytes, ssize_t got) {
    std::string name = std::to_string(next++) + ".msg";
    // The unnamed file is created through the target directory, because a link can only be made
    // within one file system.
    int fd = ::openat(toFd, ".", O_TMPFILE | O_WRONLY, 0666);
    if (fd < 0) return;
    ::write(fd, bytes, static_cast<std::size_t>(got));
    // This path is a symbolic link to the open file; AT_SYMLINK_FOLLOW makes linkat name the file
    // itself instead of the link. It needs /proc to be mounted.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    ::linkat(AT_FDCWD, self.c_str(), toFd, name.c_str(), AT_SYMLINK_FOLLOW);
    ::close(fd);
  });
  ::close(toFd);
}

// ---------------------------------------------------------------- scans

void ScanCase(benchmark::State& bench, const std::string& rules) {
  Bench& b = TheBench();
  // Measured once, by whichever scan case runs first, and shared by the others: they all read the
  // same unchanged area.
  static const double floor = ReadFloor(b.Path("scan"));
  RunState state = b.State(rules);
  RunAgainstFloor(bench, floor, [] {}, [&] { ScanOnce(state, "SCANNED"); });
  // The expected count is that of one pass, however many iterations ran; the items processed below
  // cover them all.
  CheckWork(bench, state.Report.Counters, {.scanned = kScanMessages});
  bench.SetItemsProcessed(bench.iterations() * kScanMessages);
}

void BM_MsgScanStop(benchmark::State& bench) { ScanCase(bench, kStopRules); }
void BM_MsgScanSixteenIfs(benchmark::State& bench) { ScanCase(bench, kSixteenIfRules); }
void BM_MsgScanSixteenIfsAndList(benchmark::State& bench) { ScanCase(bench, kSixteenIfWithListRules); }
// Real time, because waiting for the file system does not show up as CPU time.
BENCHMARK(BM_MsgScanStop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MsgScanSixteenIfs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MsgScanSixteenIfsAndList)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- every message changed

void BM_MsgDeleteEvery(benchmark::State& bench) {
  Bench& b = TheBench();
  int messages = static_cast<int>(bench.range(0));
  fs::path area = b.Path("area");
  // Deleting empties the area, so the floor and the scan both need it refilled before each pass.
  auto prepare = [&] { FillArea(area, messages); };
  double floor = PreparedFloor(prepare, [&] { UnlinkEach(area); });
  RunState state = b.State(kDeleteRules);
  RunAgainstFloor(bench, floor, prepare, [&] { ScanOnce(state, "BENCH"); });
  ReportLockFreeFloor(bench, floor, floor);  // a *.MSG area has no lock
  const auto count = static_cast<std::uint32_t>(messages);
  // The directory is looked at only once the counters agree, and catches a message counted as
  // deleted whose file is still there.
  if (CheckWork(bench, state.Report.Counters, {.scanned = count, .deleted = count}) && !fs::is_empty(area))
    bench.SkipWithError("messages were left");
  bench.SetItemsProcessed(bench.iterations() * messages);
}

void BM_MsgSetFlagEvery(benchmark::State& bench) {
  Bench& b = TheBench();
  int messages = static_cast<int>(bench.range(0));
  fs::path area = b.Path("area");
  // Rewriting the files clears the flag again; otherwise later passes would find it already set
  // and have nothing to write.
  auto prepare = [&] { FillArea(area, messages); };
  double floor = PreparedFloor(prepare, [&] { WriteHeaderOfEach(area); });
  RunState state = b.State(kSetFlagRules);
  RunAgainstFloor(bench, floor, prepare, [&] { ScanOnce(state, "BENCH"); });
  ReportLockFreeFloor(bench, floor, floor);  // a *.MSG area has no lock
  const auto count = static_cast<std::uint32_t>(messages);
  // The highest-numbered message stands as a sample for the area. Its size is checked before byte
  // 186 is looked at, so a short file is reported too.
  std::string last = ossmek::testing::ReadBytes(area / (std::to_string(messages) + ".msg"));
  if (CheckWork(bench, state.Report.Counters, {.scanned = count, .flagsChanged = count}) &&
      (last.size() < 190 || (last[186] & 0x02) == 0))
    bench.SkipWithError("the flag was not written");
  bench.SetItemsProcessed(bench.iterations() * messages);
}

void BM_MsgForwardEvery(benchmark::State& bench) {
  Bench& b = TheBench();
  int messages = static_cast<int>(bench.range(0));
  fs::path area = b.Path("area"), target = b.Path("target");
  // Filled once, as forwarding and both floors only read the source; `prepare` resets the target
  // alone.
  FillArea(area, messages);
  auto prepare = [&] {
    fs::remove_all(target);
    fs::create_directories(target);
  };
  double floor = PreparedFloor(prepare, [&] { CopyEach(area, target); });
  double atomicFloor = PreparedFloor(prepare, [&] { CopyEachAtomically(area, target); });
  RunState state = b.State(ForwardRules("TARGET"));
  RunAgainstFloor(bench, floor, prepare, [&] { ScanOnce(state, "BENCH"); });
  ReportLockFreeFloor(bench, floor, floor);  // a *.MSG area has no lock
  // x_floor times floor gives back the scan's time, which is then divided by the other floor: 1.5
  // times 20 ms over 30 ms gives 1.0. x_floor must therefore be set by now.
  bench.counters["x_atomic_floor"] = bench.counters["x_floor"] * floor / atomicFloor;
  const auto count = static_cast<std::uint32_t>(messages);
  if (CheckWork(bench, state.Report.Counters, {.scanned = count, .forwarded = count}) &&
      std::distance(fs::directory_iterator(target), fs::directory_iterator()) != messages)
    bench.SkipWithError("not every message was forwarded");
  bench.SetItemsProcessed(bench.iterations() * messages);
}

// Each size doubles the one before, so with linear growth the time doubles too and the items per
// second stay level.
BENCHMARK(BM_MsgDeleteEvery)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MsgSetFlagEvery)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MsgForwardEvery)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- the driver alone

// The walk the scan makes, without rules: the driver's own share.
void BM_MsgDriverWalk(benchmark::State& bench) {
  Bench& b = TheBench();
  static const double floor = ReadFloor(b.Path("scan"));
  const std::string path = b.Path("scan").string();
  std::int64_t messages = 0, unread = 0;
  RunAgainstFloor(bench, floor, [] {}, [&] {
    // A new area object for each pass, so opening the area is part of the measured share.
    MsgDirArea area(ossmek::testing::TestBases());
    area.SetPath(Text(path));
    if (area.OpenArea() != 0) return;
    // Reset in each pass, so the checks after the loop see one walk and not the sum of all.
    messages = unread = 0;
    for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
      area.ReadMessage();
      // Counted whether or not the read succeeded; failures are tallied apart, so a short walk and
      // an unreadable message give different errors.
      ++messages;
      if (area.ReadError() != 0) ++unread;
    }
    benchmark::DoNotOptimize(messages);
  });
  if (CheckCount(bench, "messages walked", static_cast<std::uint64_t>(messages), kScanMessages))
    CheckCount(bench, "messages that failed to read", static_cast<std::uint64_t>(unread), 0);
  bench.SetItemsProcessed(bench.iterations() * kScanMessages);
}
BENCHMARK(BM_MsgDriverWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

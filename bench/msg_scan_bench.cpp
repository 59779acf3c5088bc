// Scanning a *.MSG area of 10,000 messages the way the area scan does, next to
// the floor of reading every file once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/msg/msg_dir_area.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "support/scratch_dir.h"

namespace {

using ossmek::MsgDirArea;
using ossmek::Text;

constexpr int kMessages = 10000;

std::string MessageFile(int n) {
  std::string buf(190, '\0');
  auto put = [&](std::size_t offset, const std::string& s) { buf.replace(offset, s.size(), s); };
  put(0, "Sender " + std::to_string(n));
  put(36, "All");
  put(72, "Subject of message " + std::to_string(n));
  put(144, "04 Jul 23  09:05:03");
  buf[172] = static_cast<char>(0x18), buf[173] = 1;  // orig net 280
  std::string text = "\x01INTL 2:280/1 2:280/5\r\x01MSGID: 2:280/5 " + std::to_string(n) + "\r";
  for (int line = 0; line < 20 + n % 30; ++line) {
    text += "This is line " + std::to_string(line) + " of a message body with some ordinary words in it.\r";
  }
  text += "--- Ossmek\r * Origin: Benchmark (2:280/5)\r";
  return buf + text + std::string(1, '\0');
}

// One area for the whole program run, removed at exit.
class BenchArea {
 public:
  BenchArea() {
    for (int n = 1; n <= kMessages; ++n) dir_.Put(std::to_string(n) + ".MSG", MessageFile(n));
  }
  std::string Path() const { return dir_.str(); }

 private:
  ossmek::testing::ScratchDir dir_;
};

const BenchArea& Area() {
  static BenchArea area;
  return area;
}

void BM_MsgScan(benchmark::State& state) {
  const std::string path = Area().Path();
  for (auto _ : state) {
    MsgDirArea area;
    area.SetPath(Text(path));
    std::int64_t messages = 0, chars = 0;
    for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
      area.ReadMessage();
      area.RewindText();
      Text line = area.ReadLine(250);
      while (!area.TextEnd()) {
        chars += static_cast<std::int64_t>(line.size());
        line = area.ReadLine(250);
      }
      ++messages;
    }
    if (messages != kMessages) state.SkipWithError("scan did not visit every message");
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_MsgScan)->Unit(benchmark::kMillisecond);

// The same walk without reading the text lines: the driver's own share.
void BM_MsgScanWithoutLines(benchmark::State& state) {
  const std::string path = Area().Path();
  for (auto _ : state) {
    MsgDirArea area;
    area.SetPath(Text(path));
    std::int64_t messages = 0;
    for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
      area.ReadMessage();
      ++messages;
    }
    if (messages != kMessages) state.SkipWithError("scan did not visit every message");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_MsgScanWithoutLines)->Unit(benchmark::kMillisecond);

// One listing of the directory: what every seek would cost without the kept list.
void BM_MsgListing(benchmark::State& state) {
  const std::string path = Area().Path();
  for (auto _ : state) {
    MsgDirArea area;
    area.SetPath(Text(path));
    benchmark::DoNotOptimize(area.MessageCount());
  }
}
BENCHMARK(BM_MsgListing)->Unit(benchmark::kMillisecond);

// The floor: list the directory once and read each file once.
void BM_ReadEachFileOnce(benchmark::State& state) {
  const std::string path = Area().Path();
  std::vector<std::uint8_t> buffer(MsgDirArea::kBufferSize);
  for (auto _ : state) {
    std::int64_t bytes = 0;
    for (const ossmek::DirEntry& entry : ossmek::FindFiles(path + "/*.MSG", false)) {
      ossmek::File file;
      if (file.Open(path + "/" + entry.name, ossmek::OpenMode::ReadOnly) != 0) continue;
      std::size_t got = 0;
      file.Read(buffer.data(), buffer.size(), got);
      bytes += static_cast<std::int64_t>(got);
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReadEachFileOnce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

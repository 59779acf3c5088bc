#include "actions/msgid_serial.h"

#include <chrono>
#include <string_view>

#include "area/state_store.h"
#include "platform/file.h"

namespace ossmek {

namespace {

using Sixteenths = std::chrono::duration<std::int64_t, std::ratio<1, 16>>;

// Sixteen steps a second, cut to the low 32 bits: 10.5 seconds after the epoch would give 168.
std::uint32_t ClockSerial() {
  const auto now = std::chrono::duration_cast<Sixteenths>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(now.count());
}

// Serials are compared around the circle of 32-bit numbers, so the wrap
// after eight years is no step back.
bool After(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

constexpr std::uint32_t kStatelessStride = 256;

// The first serial in this process's class after `floor`: odd, which no
// state gives out, and with its next seven bits from the process id, so
// that runs without a state at the same time do not meet either.
std::uint32_t StatelessSerialAfter(std::uint32_t floor) {
  const std::uint32_t processClass = (ProcessId() % (kStatelessStride / 2)) * 2 + 1;
  const std::uint32_t step = (processClass - floor) % kStatelessStride;
  return floor + (step == 0 ? kStatelessStride : step);
}

}  // namespace

std::string MsgIdSerialFileName(const RunOptions& options) {
  // The absolute name once the run is in the configuration's directory.
  const std::string& config = options.ConfigFilePath.empty() ? options.ConfigFileName.str() : options.ConfigFilePath;
  const std::size_t slash = config.find_last_of('/');
  return (slash == std::string::npos ? std::string() : config.substr(0, slash + 1)) + "ossmek.msgid";
}

std::optional<std::uint32_t> StoredMsgIdSerial(const std::string& fileName) {
  std::string content;
  int openCode = 0;
  if (ReadWholeFile(fileName, content, openCode) != 0 || openCode != 0) return std::nullopt;
  if (content.size() < 8) return std::nullopt;
  std::uint32_t serial = 0;
  for (char c : std::string_view(content).substr(0, 8)) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    serial = serial << 4 | static_cast<std::uint32_t>(digit);
  }
  return serial;
}

std::uint32_t NextMsgIdSerial(RunState& run) {
  const std::uint32_t clock = ClockSerial();
  // A state that refuses the reservation (a full disk) gives way to the
  // serials of a run without one.
  if (StateStore* store = run.State())
    if (const std::optional<std::uint32_t> kept = store->NextMsgIdSerial(clock)) return *kept;
  std::uint32_t floor = clock - 1;
  if (run.LastMsgIdSerial && !After(clock, *run.LastMsgIdSerial)) floor = *run.LastMsgIdSerial;
  const std::uint32_t serial = StatelessSerialAfter(floor);
  run.LastMsgIdSerial = serial;
  return serial;
}

}  // namespace ossmek

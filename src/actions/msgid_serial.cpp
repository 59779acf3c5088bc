/*
 * Hands out serials that follow the clock but step past the last one given. NextMsgIdSerial takes
 * the last serial from the run state, or from the file when the run has none yet, and marks the
 * new one to be kept. KeepMsgIdSerial, called after that, writes it to the file, or waits for the
 * clock to pass it when the write fails.
 */
#include "actions/msgid_serial.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "platform/clock.h"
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

// The serial the file keeps; none when it is missing or holds no serial.
std::optional<std::uint32_t> StoredSerial(const std::string& fileName) {
  std::string content;
  int openCode = 0;
  if (ReadWholeFile(fileName, content, openCode) != 0 || openCode != 0) return std::nullopt;
  if (content.size() < 8) return std::nullopt;
  std::uint32_t serial = 0;
  for (char c : std::string_view(content).substr(0, 8)) {
    // Only lower-case hex is taken, as WriteSerial prints it: "0000001f" gives 31, while
    // "0000001F" counts as no serial. Anything after the eighth character is ignored.
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    serial = serial << 4 | static_cast<std::uint32_t>(digit);
  }
  return serial;
}

bool WriteSerial(const std::string& fileName, std::uint32_t serial) {
  char line[16];
  std::snprintf(line, sizeof line, "%08x\r\n", static_cast<unsigned>(serial));
  // Written beside the real file and renamed over it, so a failed write leaves the old serial in
  // place.
  const std::string temporary = fileName + ".new";
  File file;
  if (file.Create(temporary) != 0) return false;
  // Ten bytes are the eight digits with CR and LF.
  const bool written = file.Write(line, 10) == 0 && file.Close() == 0;
  if (!written || RenameFile(temporary, fileName) != 0) {
    (void)UnlinkFile(temporary);
    return false;
  }
  return true;
}

// Milliseconds until the clock is past the serial, 0 when it already is. A lead of 3 gives 4 *
// 1000 / 16 = 250.
int ClockLeadMs(std::uint32_t serial) {
  const std::int32_t lead = static_cast<std::int32_t>(serial - ClockSerial());
  // One sixteenth more, so the clock is past the serial, not on it.
  return lead < 0 ? 0 : (lead + 1) * 1000 / 16;
}

}  // namespace

std::string MsgIdSerialFileName(const RunState& run) {
  // The name is put after the last slash: "conf/a.cfg" gives "conf/ossmek.msgid", and a bare
  // "a.cfg" gives "ossmek.msgid".
  const std::string& config = run.ConfigFileName.str();
  const std::size_t slash = config.find_last_of('/');
  return (slash == std::string::npos ? std::string() : config.substr(0, slash + 1)) + "ossmek.msgid";
}

std::uint32_t NextMsgIdSerial(RunState& run) {
  if (!run.LastMsgIdSerial) run.LastMsgIdSerial = StoredSerial(MsgIdSerialFileName(run));
  std::uint32_t serial = ClockSerial();
  // Several serials within one sixteenth, or a clock set back, count on from the last: clock 100
  // and last 105 give 106.
  if (run.LastMsgIdSerial && !After(serial, *run.LastMsgIdSerial)) serial = *run.LastMsgIdSerial + 1;
  run.LastMsgIdSerial = serial;
  run.MsgIdSerialToKeep = true;
  return serial;
}

void KeepMsgIdSerial(RunState& run) {
  if (!run.MsgIdSerialToKeep || !run.LastMsgIdSerial) return;
  run.MsgIdSerialToKeep = false;
  if (WriteSerial(MsgIdSerialFileName(run), *run.LastMsgIdSerial)) return;
  // With nothing stored, a later run has just the clock to go by, so this one must not end while
  // the clock could still repeat its serial. The lead is measured again after each sleep.
  for (int ms = ClockLeadMs(*run.LastMsgIdSerial); ms > 0; ms = ClockLeadMs(*run.LastMsgIdSerial))
    SleepMilliseconds(ms);
}

}  // namespace ossmek

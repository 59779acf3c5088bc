// The activity log in the line format of a mailer: FrontDoor, Portal of Power
// or Portal of Power Y2K. Installed as RunState::LogLine, the one way the rest
// of the program writes to it.
#pragma once

#include <cstdint>
#include <string>

#include "area/run_state.h"
#include "area/text.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace ossmek {

enum class LogStyle : std::uint8_t { Portal = 0, PortalY2K = 1, FrontDoor = 2 };

constexpr std::size_t kLogIdMax = 20;

// One log line without its line end: " " + prefix + " " + stamp + text.
std::string FormatLogLine(LogStyle style, const Text& logId, const LocalTime& when, char prefix,
                          const Text& text);

class ActivityLog {
 public:
  ActivityLog() = default;
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Closes an open log, then opens `name` for appending and writes the start
  // lines. An empty name leaves logging off. Open failures are FatalError.
  void Open(LogStyle style, const Text& name);
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }
  int OpenError() const { return openError_; }  // the DOS code of the last failed Open
  const Text& FileName() const { return fileName_; }
  LogStyle Style() const { return style_; }

  const Text& LogId() const { return logId_; }
  void SetLogId(const Text& id) { logId_ = id.substr(0, kLogIdMax); }

  // Does nothing while logging is off; a failed write is RunError 101.
  // `text` is UTF-8, or operator text in the run's default charset; the line
  // is written in the charset of the operator's files, whatever the locale.
  void Write(char prefix, const Text& text);
  // The run whose CHARSET keyword the lines follow; without one, UTF-8 with
  // CP437 as the default.
  void SetRun(const RunState* run) { run_ = run; }
  // A line about what happened before the log could be opened (a wait for
  // another run): written after the start lines of each log opened.
  void NoteBeforeStart(const Text& text) { noteBeforeStart_ = text; }

 private:
  void WriteRaw(const std::string& line);

  LogStyle style_ = LogStyle::Portal;
  Text logId_{"OSSMEK"};
  Text fileName_;
  File file_;
  int openError_ = 0;
  Text noteBeforeStart_;
  const RunState* run_ = nullptr;
};

// Installs a log for `state` (as state.LogLine) unless one is installed, and
// returns it.
ActivityLog& InstallActivityLog(RunState& state);
// The log installed for `state`, or null.
ActivityLog* FindActivityLog(RunState& state);
// Closes the installed log, if any; logging is off afterwards.
void CloseActivityLog(RunState& state);

// The configuration keywords LOG and LOGID.
void LogKeyword(RunState& state, const Text& argument);
void LogIdKeyword(RunState& state, const Text& argument);
// LOGLEVEL 1, 2 or 3: what the log tells beyond the run's progress.
void LogLevelKeyword(RunState& state, const Text& argument);

}  // namespace ossmek

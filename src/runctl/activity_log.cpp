#include "runctl/activity_log.h"

#include <memory>
#include <string_view>

#include "area/charset.h"
#include "area/date_time.h"
#include "area/run_charsets.h"
#include "area/text_utils.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/system_error.h"

namespace ossmek {

namespace {

std::string ClockText(const LocalTime& when) {
  return (TwoDigits(when.hour) + ":" + TwoDigits(when.minute) + ":" + TwoDigits(when.second)).str();
}

// Ends in a blank because FormatLogLine appends the text directly after it. The caller chooses the
// year's form: 1999 goes in as 99 for Portal and as 1999 for PortalY2K.
std::string PortalStamp(const LocalTime& when, int year, const Text& logId) {
  return TwoDigits(when.day).str() + " " + MonthAbbrev(when.month).str() + " " + std::to_string(year) + " " +
         ClockText(when) + " " + logId.str() + " ";
}

// The std::function target through which the log is both called and found again.
struct LogSink {
  // Shared, because std::function copies its target: each copy must write to the same open file
  // and see the same id.
  std::shared_ptr<ActivityLog> log;
  void operator()(char prefix, const Text& text) const { log->Write(prefix, text); }
};

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Expects the word already upper-cased. On false, `style` is left untouched, so the caller must
// not read it then.
bool ParseLogStyle(const Text& word, LogStyle& style) {
  struct StyleWord {
    std::string_view word;
    LogStyle style;
  };
  static constexpr StyleWord kWords[] = {
      {"FRODO", LogStyle::FrontDoor},     {"FRONTDOOR", LogStyle::FrontDoor}, {"FD", LogStyle::FrontDoor},
      {"PORTAL", LogStyle::Portal},       {"POP", LogStyle::Portal},          {"PORTALY2K", LogStyle::PortalY2K},
      {"POPY2K", LogStyle::PortalY2K},    {"PORTAL2000", LogStyle::PortalY2K}, {"POP2000", LogStyle::PortalY2K},
  };
  for (const StyleWord& entry : kWords) {
    if (word == entry.word) {
      style = entry.style;
      return true;
    }
  }
  return false;
}

void CheckLogFile(const Text& name, int& probe) {
  if (name.empty()) return;
  probe = ProbeAppend(name.view());
  if (probe == kDosOk || probe == kDosFileNotFound) return;
  if (probe == kDosPathNotFound) throw FatalError((Text("Unable to create logfile - ") + name).view());
  throw FatalError((Text("Unable to open logfile \"") + name + "\" for append").view());
}

// A log line's text as the file takes it. Decoded first, so that the filter
// reads characters, not the bytes the locale would make of them: it blanks
// every control and never a part of a letter.
std::string LogFileText(const RunState* run, std::string_view text) {
  std::string utf8(text);
  if (!IsValidUtf8(text)) {
    const Charset& charset = run != nullptr ? OperatorTextCharset(*run, text) : Cp437Charset();
    utf8 = DecodeToUtf8(text, charset);
  }
  const std::string shown(CutUtf8(WithoutControls(utf8, TextForm::Utf8), Text::kMax));
  return run != nullptr ? OperatorFileText(*run, shown) : shown;
}

}  // namespace

// With prefix '+', text "Hi" and the time 14:25:36, the FrontDoor style gives " + 14:25:36  Hi".
std::string FormatLogLine(LogStyle style, const Text& logId, const LocalTime& when, char prefix,
                          const Text& text) {
  std::string line = " ";
  line += prefix;
  line += ' ';
  switch (style) {
    case LogStyle::FrontDoor:
      line += ClockText(when) + "  ";
      break;
    case LogStyle::Portal:
      line += PortalStamp(when, when.year % 100, logId);
      break;
    case LogStyle::PortalY2K:
      line += PortalStamp(when, when.year, logId);
      break;
  }
  line += text.str();
  return line;
}

void ActivityLog::Open(LogStyle style, const Text& name) {
  Close();
  style_ = style;
  fileName_ = name;
  if (name.empty()) return;

  // Tried as it stands first, to tell a log that cannot be created from one
  // that cannot be opened; then opened in append mode for good.
  int result = file_.Open(name.view(), OpenMode::ReadWrite);
  bool missing = result == kDosFileNotFound || result == kDosPathNotFound;
  (void)file_.Close();  // only a probe
  if (result == 0 || missing) result = file_.OpenAppend(name.view());
  openError_ = result;
  if (result != 0) {
    fileName_.clear();
    if (missing) throw FatalError((Text("Unable to create logfile - ") + name).view());
    throw FatalError((Text("Unable to open logfile \"") + name + "\" for append").view());
  }

  WriteRaw("");
  Write('+', kProgramSignature);
  Write(' ', "Starting logging");
  if (style == LogStyle::FrontDoor) {
    LocalTime today = Now();
    Write('d', Text("Date: " + std::to_string(today.day) + " " + MonthAbbrev(today.month).str() + " " +
                    std::to_string(today.year)));
  }
  if (!noteBeforeStart_.empty()) Write(' ', noteBeforeStart_);
}

void ActivityLog::Close() {
  if (file_.IsOpen()) (void)file_.Close();
  fileName_.clear();
}

void ActivityLog::Write(char prefix, const Text& text) {
  if (!file_.IsOpen()) return;
  // A log is read on a terminal too (tail, less): nothing in it may steer one.
  WriteRaw(FormatLogLine(style_, logId_, Now(), prefix, Text(LogFileText(run_, text.view()))));
}

void ActivityLog::WriteRaw(const std::string& line) {
  // One appending write per line, so lines of a mailer sharing the file stay whole.
  std::string bytes = line + "\r\n";
  if (file_.Write(bytes.data(), bytes.size()) != 0) throw RunError(kIoWriteFailure, fileName_.view());
}

ActivityLog& InstallActivityLog(RunState& state) {
  if (ActivityLog* log = FindActivityLog(state)) return *log;
  LogSink sink{std::make_shared<ActivityLog>()};
  ActivityLog& log = *sink.log;
  log.SetRun(&state);
  state.LogLine = sink;
  return log;
}

ActivityLog* FindActivityLog(RunState& state) {
  // target() gives null when LogLine is empty or holds a callable of another type;
  // InstallActivityLog then puts its own in place.
  LogSink* sink = state.LogLine.target<LogSink>();
  return sink ? sink->log.get() : nullptr;
}

void CloseActivityLog(RunState& state) {
  if (ActivityLog* log = FindActivityLog(state)) log->Close();
}

void LogKeyword(RunState& state, const Text& argument) {
  std::size_t pos = 0;
  while (pos < argument.size() && IsBlankOrTab(argument[pos])) ++pos;
  std::size_t wordEnd = pos;
  while (wordEnd < argument.size() && !IsBlankOrTab(argument[wordEnd])) ++wordEnd;
  Text word = UpperText(argument.substr(pos, wordEnd - pos));

  LogStyle style;
  if (!ParseLogStyle(word, style)) throw FatalError((Text("Unknown log style - ") + word).view());

  pos = wordEnd;
  while (pos < argument.size() && IsBlankOrTab(argument[pos])) ++pos;
  // A check or a trial run writes no log, not even its start lines; a check
  // still tells whether the run could write it.
  const Text name = argument.substr(pos);
  int code = 0;
  try {
    if (state.Options.CheckOnly) CheckLogFile(name, code);
    if (state.Options.CheckOnly || state.Options.DryRun) return;
    ActivityLog& log = InstallActivityLog(state);
    try {
      log.Open(style, name);
    } catch (const FatalError&) {
      code = log.OpenError();
      throw;
    }
  } catch (const FatalError&) {
    state.Report.FailureReason = FileFailureReason(name.view(), code);
    throw;
  }
}

void LogIdKeyword(RunState& state, const Text& argument) { InstallActivityLog(state).SetLogId(argument); }

void LogLevelKeyword(RunState& state, const Text& argument) {
  if (argument.size() != 1 || argument[0] < '1' || argument[0] > '3')
    throw FatalError((Text("Unknown log level - ") + argument + " (LOGLEVEL 1, 2 or 3)").view());
  state.Options.LogLevel = static_cast<std::uint8_t>(argument[0] - '0');
}

}  // namespace ossmek

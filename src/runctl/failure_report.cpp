/*
 * Turns the failure that ends a run into log lines, console lines and an exit status.
 * ReportFatalError and ReportRunError both gather the place and reason lines first, then write to
 * the log and the console, and close the log before they return. A fatal error whose log lines
 * cannot be written goes on into ReportRunError, which then decides the exit status. Run errors
 * are located by a source file's index in kSourceFiles and a line number. Failures while reporting
 * are caught at each output step, so that the remaining steps still run.
 */
#include "runctl/failure_report.h"

#include <cstdio>
#include <iterator>

#include "area/source_place.h"
#include "area/warnings.h"
#include "platform/system_error.h"
#include "platform/console.h"
#include "runctl/activity_log.h"

namespace ossmek {

namespace {

// Pairs a code with its text; RunErrorText searches the table from the top, so a code entered
// twice would show its first text.
struct CodeText {
  int code;
  const char* text;
};

// The runs of spaces inside some texts are part of them.
constexpr CodeText kRunErrorTexts[] = {
    {1, "Invalid function number"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files - Edit config.sys if you have files<20    or notify the Drummick otherwise"},
    {5, "File access denied - You on a network buddy?"},
    {6, "Invalid file handle?!"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {16, "Cannot remove current directory - Funny that this program     doesn't remove any"},
    {17, "Cannot rename across drives, Tsk Tsk"},
    {18, "No more files?!"},
    {100, "Disk read error - PANIC NOW!"},
    {101, "Disk write error - PANIC NOW!"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected - What sort of idiot runs fido from   floppy?"},
    {151, "Bad drive request struct length"},
    {152, "Drive not ready - Your running Ossmek off FLOPPY?!"},
    {154, "CRC error in data - PANIC NOW!"},
    {156, "Disk seek error - Time to buy a new HDD I feel"},
    {157, "Unknown media type - Save the time travelling matter converter for later"},
    {158, "Sector Not Found - Is it under the table?"},
    {159, "Printer out of paper, not on fire is it?"},
    {160, "Device write fault - PANIC NOW!"},
    {161, "Device read fault - PANIC NOW!"},
    {162, "Hardware failure - PANIC NOW!"},
    {200, "Division by zero - multiply by \xFB" "(-1) and try again."},
    {201, "Range check error"},
    {202, "Stack overflow error - This isn't a good thing"},
    {203, "Heap overflow error (out of memory): \"640k oughta be enough   for anyone\" Bah!"},
    {204, "Invalid pointer operation - Heart Transplant unsuccessfull"},
    {205, "Floating point overflow - Boat sunk"},
    {206, "Floating point underflow"},
    {207, "Invalid floating point operation"},
    {208, "Overlay manager not installed - Underlay manager asleep"},
    {209, "Overlay file read error - Panic NOW!"},
    {210, "Object not initialized - Universe terminated"},
    {211, "Call to abstract method - Who knows what that means"},
    {216, "General Protection fault - Blame M'soft!"},
};

// Stands in for a code the table lacks, such as 7, so that a report has some text for any number.
constexpr const char* kUnknownCodeText = "A nonexistant error has occurred - REALLY!";

// The program's sources, for the first group of a failure location. Append
// new files at the end so that the numbers of the others stay the same.
constexpr std::string_view kSourceFiles[] = {
    "src/runctl/main.cpp",
    "src/runctl/program.cpp",
    "src/runctl/command_line.cpp",
    "src/runctl/config_reader.cpp",
    "src/runctl/activity_log.cpp",
    "src/runctl/failure_report.cpp",
    "src/runctl/area_scan.cpp",
    "src/platform/clock.cpp",
    "src/platform/console.cpp",
    "src/platform/directory.cpp",
    "src/platform/dos_error.cpp",
    "src/platform/file.cpp",
    "src/platform/memory.cpp",
    "src/platform/path.cpp",
    "src/platform/text_file.cpp",
    "src/area/area_table.cpp",
    "src/area/date_time.cpp",
    "src/area/ftn_address.cpp",
    "src/area/message_area.cpp",
    "src/area/text_utils.cpp",
    "src/drivers/drivers.cpp",
    "src/drivers/file_helpers.cpp",
    "src/drivers/msg/msg_dir_area.cpp",
    "src/drivers/squish/squish_area.cpp",
    "src/drivers/jam/jam_area.cpp",
    "src/drivers/hudson/hudson_area.cpp",
    "src/rules/script_reader.cpp",
    "src/rules/interpreter.cpp",
    "src/rules/rule_context.cpp",
    "src/rules/conditions.cpp",
    "src/rules/text_operators.cpp",
    "src/rules/expander.cpp",
    "src/rules/control_lines.cpp",
    "src/actions/action_commands.cpp",
    "src/actions/message_copy.cpp",
    "src/actions/text_lines.cpp",
    "src/actions/compose.cpp",
    "src/actions/copy_options.cpp",
    "src/actions/forward.cpp",
    "src/actions/bounce.cpp",
    "src/actions/post.cpp",
    "src/actions/flag_commands.cpp",
    "src/actions/file_commands.cpp",
    "src/drivers/byte_record.cpp",
    "src/area/warnings.cpp",
    "src/drivers/hudson/hudson_records.cpp",
    "src/drivers/hudson/hudson_base.cpp",
    "src/rules/origin_address.cpp",
    "src/area/source_place.cpp",
    "src/platform/run_lock.cpp",
    "src/runctl/config_check.cpp",
    "src/drivers/squish/squish_frames.cpp",
    "src/drivers/squish/squish_index.cpp",
    "src/drivers/jam/jam_format.cpp",
    "src/drivers/jam/jam_kludges.cpp",
    "src/drivers/jam/jam_window.cpp",
    "src/drivers/msg/msg_listing.cpp",
    "src/actions/msgid_serial.cpp",
    "src/area/state_store.cpp",
    "src/platform/writable_directory.cpp",
    "src/rules/duplicates.cpp",
    "src/runctl/run_memory.cpp",
    "src/state/sqlite_state_store.cpp",
    "src/state/state_directory.cpp",
    "src/area/charset.cpp",
    "src/area/run_charsets.cpp",
    "src/rules/message_charset.cpp",
    "src/actions/message_charsets.cpp",
    "src/rules/list_check.cpp",
    "src/rules/script_parser.cpp",
    "src/platform/system_error.cpp",
    "src/runctl/area_diagnosis.cpp",
    "src/platform/probe.cpp",
    "src/area/change_log.cpp",
    "src/platform/fault_switch.cpp",
    "src/rules/text_match.cpp",
    "src/rules/message_facts.cpp",
    "src/rules/run_program.cpp",
    "src/platform/process.cpp",
    "src/drivers/jam/jam_reading.cpp",
    "src/drivers/jam/jam_writing.cpp",
    "src/drivers/jam/jam_counts.cpp",
    "src/drivers/jam/jam_last_read.cpp",
    "src/drivers/hudson/hudson_fields.cpp",
    "src/drivers/hudson/hudson_index_window.cpp",
    "src/drivers/hudson/hudson_repair.cpp",
    "src/area/deferred_commits.cpp",
    "src/actions/target_areas.cpp",
    "src/platform/file_watch.cpp",
    "src/drivers/squish/squish_repair.cpp",
    "src/drivers/squish/squish_free_frames.cpp",
    "src/drivers/squish/squish_reading.cpp",
    "src/drivers/squish/squish_deleting.cpp",
    "src/platform/charset_conversion.cpp",
    "src/platform/file_permissions.cpp",
    "src/area/open_to_others.cpp",
    "src/runctl/config_search.cpp",
    "src/drivers/walk_snapshot.cpp",
    "src/platform/change_recorder.cpp",
    "src/drivers/jam/jam_repair.cpp",
    "src/runctl/deferred_deletes.cpp",
    "src/platform/stop_signals.cpp",
    "src/drivers/squish/squish_saving.cpp",
    "src/drivers/hudson/hudson_save_mark.cpp",
    "src/rules/byte_folding.cpp",
    "src/runctl/area_file.cpp",
    "src/runctl/fidoconfig_areas.cpp",
    "src/runctl/crashmail_areas.cpp",
    "src/area/nodelist_index.cpp",
    "src/area/nodelist_reader.cpp",
    "src/state/nodelist_store.cpp",
    "src/runctl/nodelist_keyword.cpp",
    "src/area/did_you_mean.cpp",
    "src/rules/known_words.cpp",
    "src/area/control_line_fields.cpp",
    "src/area/message_fingerprint.cpp",
    "src/actions/unconfirmed_saves.cpp",
    "src/rules/word_lists.cpp",
    "src/rules/message_rank.cpp",
    "src/runctl/scan_pattern.cpp",
    "src/rules/rules_caches.cpp",
    "src/rules/command_args.cpp",
    "src/area/held_locks.cpp",
    "src/actions/option_words.cpp",
    "src/state/platform_vfs.cpp",
    "src/rules/list_files.cpp",
    "src/platform/working_directory.cpp",
    "src/runctl/scan_progress.cpp",
};

// Shows as FFFF in a location. The table must stay shorter than this value, or a real index could
// be taken for it.
constexpr std::uint16_t kUnknownSource = 0xFFFF;

// The compiler may give a source's path with leading directories. "/build/src/runctl/main.cpp"
// names "src/runctl/main.cpp" because a slash stands before the match;
// "/build/mysrc/runctl/main.cpp" does not. The size comparison comes first and keeps the index of
// that slash inside the string.
bool NamesSource(std::string_view fileName, std::string_view source) {
  if (fileName == source) return true;
  return fileName.size() > source.size() && fileName.ends_with(source) &&
         fileName[fileName.size() - source.size() - 1] == '/';
}

// Keeps a failure from looking like success: 0 is not passed on, and on POSIX systems just the low
// eight bits of a status reach the parent, so 256 would arrive as 0. Code 5 gives 5; 0, negative
// codes and 256 give 255.
int ExitStatusFor(int code) { return code > 0 && code < 256 ? code : kFatalExitStatus; }

// The reason line of the failure being reported; the reason is used up.
std::string TakeReasonLine(RunState& state) {
  // The line has to be built before the clear, since it is made from the reason. With the reason
  // gone, a second report in the same run does not repeat it.
  std::string line = ReasonLine(state.Report.FailureReason);
  state.Report.FailureReason.clear();
  return line;
}

}  // namespace

Text RunErrorText(int code) {
  for (const CodeText& entry : kRunErrorTexts)
    if (entry.code == code) return Text(entry.text);
  return Text(kUnknownCodeText);
}

// The index is the position counted from 0: src/runctl/main.cpp gives 0 and
// src/runctl/failure_report.cpp gives 5. Moving or removing an entry therefore changes the
// locations printed for the sources after it.
std::uint16_t SourceFileIndex(std::string_view fileName) {
  for (std::size_t i = 0; i < std::size(kSourceFiles); ++i)
    if (NamesSource(fileName, kSourceFiles[i])) return static_cast<std::uint16_t>(i);
  return kUnknownSource;
}

std::string FormatLocation(std::uint16_t segment, std::uint16_t offset) {
  char buffer[16];
  // Two 16-bit values take nine characters and the terminating null, which fits the buffer.
  // Segment 5 and offset 300 become "0005:012C".
  std::snprintf(buffer, sizeof buffer, "%04X:%04X", static_cast<unsigned>(segment), static_cast<unsigned>(offset));
  return buffer;
}

std::string FailureLocation(const std::source_location& where) {
  return FormatLocation(SourceFileIndex(where.file_name()), static_cast<std::uint16_t>(where.line()));
}

namespace {

// The report goes on when the console itself cannot be written.
void ReportLine(void (*write)(std::string_view), std::string_view line) {
  // Each line has its own try, so a failed write loses that line alone and the caller still gets
  // to the next line, the closing of the log and the exit status.
  try {
    write(line);
  } catch (...) {
  }
}

}  // namespace

int ReportFatalError(RunState& state, const FatalError& error) {
  // A script line number above 0 means a script line is being worked on; otherwise the error is
  // put down to the configuration.
  std::string suffix = state.Script.ScriptLineNumber > 0 ? " on line " + std::to_string(state.Script.ScriptLineNumber)
                                                  : std::string(" in Config file");
  std::string message = "FATAL ERROR: " + error.text() + suffix;
  // Place and reason are fetched before the log is touched. TakeReasonLine empties the state's
  // reason, so if logging fails, ReportRunError does not print this one again as the reason of the
  // log's failure.
  const std::string place = PlaceLine(state);
  const std::string reason = TakeReasonLine(state);

  // A log that cannot be written turns the report into a run-time failure,
  // but the operator still sees why the run stopped.
  bool logFailed = false;
  int logCode = 0;
  // A starting value for failures that carry no location: the catch-all below leaves it as it is,
  // and the report then points to this line.
  std::source_location logWhere = std::source_location::current();
  try {
    // The first line that throws ends the logging; the lines after it are not tried in this block.
    // The console gets all of them further down.
    state.LogLine('!', Text(message));
    if (!place.empty()) state.LogLine('!', Text(place));
    if (!reason.empty()) state.LogLine('!', Text(reason));
  } catch (const RunError& failure) {
    // A RunError brings its own code and location, so the second report names the spot where
    // writing the log failed.
    logFailed = true;
    logCode = failure.code();
    logWhere = failure.where();
  } catch (...) {
    logFailed = true;
    // An exception of another type has no code, so it is given the general one, 216.
    logCode = kGeneralProtectionFault;
  }
  ReportLine(ConsoleAlertLine, message);
  if (!place.empty()) ReportLine(ConsoleErrorLine, place);
  if (!reason.empty()) ReportLine(ConsoleErrorLine, reason);
  // Closed before the second report as well, which closes it once more on its own way out.
  CloseActivityLog(state);
  // The status then tells of the log's failure and no longer of the fatal error: a log that failed
  // with code 101 ends the run with 101, not 255.
  if (logFailed) return ReportRunError(state, logCode, logWhere);
  return kFatalExitStatus;
}

// Log and console differ on purpose in what they show: the log gets the text of RunErrorText, the
// console the bare number and location.
int ReportRunError(RunState& state, int code, const std::source_location& where, std::string_view failedFile) {
  std::string location = FailureLocation(where);
  const std::string place = PlaceLine(state, failedFile);
  // A reason noted earlier wins; one is derived from the file and the code only when none is
  // there. This has to happen before TakeReasonLine, which reads and empties the field.
  if (state.Report.FailureReason.empty() && !failedFile.empty())
    state.Report.FailureReason = FileFailureReason(failedFile, code);
  const std::string reason = TakeReasonLine(state);
  // Goes out before the log is tried; the rest of the console report waits until the log is
  // closed.
  ReportLine(ConsoleErrorWrite, "Unexpected panic: ");
  // A failure while logging the failure is not reported again.
  try {
    state.LogLine('!', Text("Unexpected panic: ") + RunErrorText(code));
    state.LogLine('!', Text(" Location: " + location));
    if (!place.empty()) state.LogLine('!', Text(place));
    if (!reason.empty()) state.LogLine('!', Text(reason));
  } catch (...) {
  }
  CloseActivityLog(state);
  char number[16];
  // Pads to three digits, so code 5 prints as "005"; longer codes print in full, and any 32-bit
  // int fits the buffer.
  std::snprintf(number, sizeof number, "%03d", code);
  ReportLine(ConsoleErrorLine, "Runtime error " + std::string(number) + " at " + location + ".");
  if (!place.empty()) ReportLine(ConsoleErrorLine, place);
  if (!reason.empty()) ReportLine(ConsoleErrorLine, reason);
  return ExitStatusFor(code);
}

}  // namespace ossmek

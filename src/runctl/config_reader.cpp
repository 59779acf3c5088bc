#include "runctl/config_reader.h"

#include <iterator>
#include <string>
#include <vector>

#include "area/area_table.h"
#include "area/charset.h"
#include "area/did_you_mean.h"
#include "area/open_to_others.h"
#include "area/source_place.h"
#include "area/ftn_address.h"
#include "area/run_charsets.h"
#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_permissions.h"
#include "platform/system_error.h"
#include "rules/interpreter.h"
#include "runctl/activity_log.h"
#include "runctl/area_file.h"
#include "runctl/area_scan.h"
#include "runctl/config_check.h"
#include "runctl/nodelist_keyword.h"
#include "runctl/run_memory.h"

namespace ossmek {

namespace {

constexpr std::size_t kMaxArgument = 254;
constexpr char kBackspace = 0x08;

constexpr bool kCreatesFiles = true;

constexpr ConfigKeyword kKeywords[] = {
    {"ADDRESS", AddressKeyword},   {"LOG", LogKeyword, kCreatesFiles}, {"RULES", RulesKeyword},
    {"SCAN", ScanKeyword, kCreatesFiles}, {"INCLUDE", IncludeKeyword}, {"TEARLINE", TearLineKeyword},
    {"ADDTEAR", AddTearKeyword},   {"LOGID", LogIdKeyword},       {"ORIGIN", OriginKeyword},
    {"NETAREA", NetAreaKeyword},   {"ECHOAREA", EchoAreaKeyword}, {"DUPEAREA", DupeAreaKeyword},
    {"BADAREA", BadAreaKeyword},   {"EXEC", ExecKeyword, kCreatesFiles}, {"STATEDIR", StateDirKeyword},
    {"DUPEDAYS", DupeDaysKeyword}, {"CHARSET", CharsetKeyword},   {"LOGLEVEL", LogLevelKeyword},
    {"UMASK", UmaskKeyword},       {"SYNC", SyncKeyword},
    {"AREAFILE", AreaFileKeyword}, {"NODELIST", NodelistKeyword},
};

// The nesting of INCLUDE lines being read. The program reads one
// configuration at a time, so one counter serves the whole run.
int includeDepth = 0;

class IncludeNesting {
 public:
  IncludeNesting() {
    // A file that includes itself must end the same way every time, before
    // the system runs out of handles or stack.
    if (includeDepth >= kMaxIncludeDepth) throw RunError(kDosTooManyOpenFiles);
    ++includeDepth;
  }
  ~IncludeNesting() { --includeDepth; }
  IncludeNesting(const IncludeNesting&) = delete;
  IncludeNesting& operator=(const IncludeNesting&) = delete;
};

const ConfigKeyword* FindKeyword(const Text& keyword) {
  for (const ConfigKeyword& entry : kKeywords)
    if (keyword == entry.word) return &entry;
  return nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == kBackspace; }

// Inside a line a tab separates as a space does; only at the start of a
// line does it make the line a comment.
bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

Text WithoutEdgeSeparators(const Text& text) {
  std::size_t start = 0, end = text.size();
  while (start < end && IsSeparator(text[start])) ++start;
  while (end > start && IsSeparator(text[end - 1])) --end;
  return text.substr(start, end - start);
}

// For the reason line after an unknown keyword: the keyword it is closest to.
std::string KeywordHint(const Text& keyword) {
  std::vector<std::string_view> known;
  for (const ConfigKeyword& entry : kKeywords) known.push_back(entry.word);
  return DidYouMean(keyword.view(), known);
}

// What follows the node of an address that the fixed text, which asks for a
// ".", does not name: "2:280/5@fidonet" goes on with "@fidonet".
std::string AddressRestReason(const Text& written) {
  std::size_t end = written.find('/');
  if (end == Text::npos) return std::string();
  ++end;
  while (end < written.size() && (IsSeparator(written[end]) || written[end] == kBackspace)) ++end;
  while (end < written.size() && IsAsciiDigit(written[end])) ++end;
  const Text address = written.substr(0, end);
  while (end < written.size() && IsSeparator(written[end])) ++end;
  if (end >= written.size()) return std::string();
  std::string reason = "unexpected \"" + written.substr(end).str() + "\" after the address " + address.str();
  if (written[end] == ';') reason += " (a configuration line holds no comment after its value)";
  else if (written[end] == '@') reason += " (an address is written here without a domain)";
  return reason;
}

// The line as read, cut, without a byte order mark and the leading spaces.
std::string_view WithoutIndent(std::string_view raw) {
  raw = WithoutByteOrderMark(raw.substr(0, Text::kMax));
  std::size_t start = 0;
  while (start < raw.size() && (raw[start] == ' ' || raw[start] == kBackspace)) ++start;
  return raw.substr(start);
}

// One to four octal digits, at most 0777.
bool ReadOctalMask(const Text& text, unsigned& mask) {
  if (text.empty() || text.size() > 4) return false;
  mask = 0;
  for (char c : text.view()) {
    if (c < '0' || c > '7') return false;
    mask = mask * 8 + static_cast<unsigned>(c - '0');
  }
  return mask <= kMaxCreationMask;
}

// A keyword behind a tab reads as a comment: the line looks like work and
// does nothing ("<tab>SCAN NETMAIL" scans nothing).
void WarnIndentedKeyword(RunState& state, std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == kBackspace)) ++start;
  if (start == line.size() || !IsBlank(line[start])) return;
  while (start < line.size() && IsBlank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  const Text word = UpperText(Text(line.substr(start, end - start)));
  if (FindKeyword(word))
    ReportWarning(state, "WARNING: Line starts with a tab and is a comment: its " + word.str() + " does nothing");
}

}  // namespace

std::span<const ConfigKeyword> ConfigKeywords() { return kKeywords; }

bool IsConfigComment(std::string_view raw) {
  // Anything that does not start with a letter is a comment, tab-indented lines too.
  const std::string_view line = WithoutIndent(raw);
  return line.empty() || !IsAsciiLetter(line[0]);
}

void ProcessConfigLine(RunState& state, std::string_view raw) {
  if (IsConfigComment(raw)) return;
  // The line as read is cut first; removing blanks makes no room for more.
  Text line(WithoutIndent(raw));

  std::size_t space = 0;
  while (space < line.size() && !IsSeparator(line[space])) ++space;
  if (space == line.size())
    throw FatalError((Text("Unexpected keyword in configuration file - \"") + line + "\"").view());

  Text keyword = UpperText(line.substr(0, space));
  Text argument = line.substr(space + 1, kMaxArgument);
  const ConfigKeyword* entry = FindKeyword(keyword);
  if (!entry) {
    state.Report.FailureReason = KeywordHint(keyword);
    throw FatalError(("Unknown configuration option in file - " + keyword + " Line was: \"" + line + "\"").view());
  }
  if (entry->createsFiles) state.FileCreatingLineRead = true;
  entry->handler(state, argument);
}

void ReadConfigLines(RunState& state, TextFileReader& file, const Text& name) {
  PlaceScope place(state, name);
  std::uint32_t number = 0;
  std::string line;
  while (file.ReadLine(line)) {
    place.SetLine(++number);
    if (!state.Options.CheckOnly) {
      ProcessConfigLine(state, line);
      continue;
    }
    // A check reports a line's error and goes on with the next line.
    WarnIndentedKeyword(state, line);
    CheckStep(state, [&] { ProcessConfigLine(state, line); });
  }
}

void RulesKeyword(RunState& state, const Text& name) {
  ConsoleWriteLine((Text("   \xFE Reading Rules file: ") + name).view());
  if (state.Options.CheckOnly) CheckUnscannedRules(state);
  state.RulesText.clear();
  state.RulesLoaded = false;
  state.RulesChecked = false;
  state.RulesFileName = name;

  std::string content;
  int openCode = 0;
  int readCode = ReadWholeFile(name.view(), content, openCode);
  if (openCode != 0 || readCode != 0)
    state.Report.FailureReason = FileFailureReason(name.view(), openCode ? openCode : readCode);
  if (openCode == kDosFileNotFound) throw FatalError((Text("Unable to find rules file: ") + name).view());
  if (openCode != 0) throw FatalError((Text("Unable to open rules file: ") + name).view());
  if (readCode != 0) throw FatalError("Error while reading rules file");
  // No 64 KB limit: the text is held in one buffer of any size.
  content.erase(0, content.size() - WithoutByteOrderMark(content).size());
  TellOperatorFileCharset(state, "Rules file", name, content);
  content.push_back('\0');
  state.RulesText = std::move(content);
  state.RulesLoaded = true;
  WarnIfOthersCanChange(state, "Rules file", name.view());
}

void IncludeKeyword(RunState& state, const Text& name) {
  ConsoleWriteLine((Text("   \xFE Processing ") + name).view());
  state.LogLine(' ', Text("Included config ") + name);
  {
    IncludeNesting nesting;
    TextFileReader file;
    CheckIo(file.Open(name.view()), name.view());
    WarnIfOthersCanChange(state, "Included file", name.view());
    ReadConfigLines(state, file, name);
    (void)file.Close();  // read only
  }
  ConsoleWriteLine((Text("   \xFE Processing ") + name + " Done").view());
  state.LogLine(' ', Text("Finished included config ") + name);
}

void AddressKeyword(RunState& state, const Text& argument) {
  const Text written = WithoutEdgeSeparators(argument);
  FtnAddress address;
  try {
    address = ParseAddress(written);
  } catch (const FatalError& error) {
    if (error.text().ends_with("Expected \".\"")) state.Report.FailureReason = AddressRestReason(written);
    throw;
  }
  DropAreaFileAddresses(state);
  bool primary = !state.Addresses.HasPrimary();
  if (primary) state.Bases.primaryZone = address.zone == 0 ? 1 : address.zone;
  state.Addresses.entries.push_back(address);
  Text line = "   \xFE" " Address: ";
  line += LongToText(address.zone) + ":" + LongToText(address.net) + "/" + LongToText(address.node) + "." +
          LongToText(address.point);
  if (primary) line += " (Primary)";
  ConsoleWriteLine(line.view());
}

void TearLineKeyword(RunState& state, const Text& argument) { state.TearLine = argument; }

void AddTearKeyword(RunState& state, const Text& argument) {
  Text value = UpperText(argument);
  if (value == "ON" || value == "TRUE") {
    state.AddTear = true;
  } else if (value == "OFF" || value == "FALSE") {
    state.AddTear = false;
  } else {
    throw FatalError("Unknown bool for AddTear");
  }
}

void OriginKeyword(RunState& state, const Text& argument) { state.OriginText = argument; }

// SYNC OFF trades what a power failure may cost for speed: no sync at all,
// and a move deletes its source at once.
void SyncKeyword(RunState& state, const Text& argument) {
  const Text value = UpperText(argument);
  if (value == "ON") {
    state.Sync = true;
  } else if (value == "OFF") {
    state.Sync = false;
  } else {
    throw FatalError((Text("Unknown value for SYNC - \"") + argument + "\" (SYNC ON or SYNC OFF)").view());
  }
  // The barriers inside one change of a base go too.
  SkipSyncs(!state.Sync);
}

void UmaskKeyword(RunState& state, const Text& argument) {
  unsigned mask = 0;
  if (!ReadOctalMask(argument, mask))
    throw FatalError((Text("Bad octal mask for UMASK - \"") + argument + "\" (for example UMASK 022)").view());
  // A file made above would keep the mask it was made with.
  if (state.FileCreatingLineRead) throw FatalError("UMASK must come before the first LOG, SCAN and EXEC line");
  (void)SetCreationMask(mask);
}

}  // namespace ossmek

#include "rules/list_files.h"

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "area/run_charsets.h"
#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_watch.h"
#include "platform/text_file.h"
#include "rules/byte_folding.h"
#include "rules/list_check.h"
#include "rules/text_match.h"

namespace ossmek {

bool ListFileVersionOf(const Text& fileName, ListFileVersion& version) {
  FileStatus status;
  if (StatusOfPath(fileName.view(), status) != kDosOk || !status.regular) return false;
  version = {status.identity, status.size, status.modifiedNs, status.changedNs};
  return true;
}

std::uint64_t RunWatch::ChangesBy(std::uint64_t run) {
  if (run == 0 || run != lookedAtRun) {  // 0: a test outside any rules run
    lookedAtRun = run;
    watch.Look();
  }
  return watch.Changes();
}

namespace {

enum class ListMatch { EqualLine, LineContains };

bool Matches(ListMatch match, std::string_view foldedLine, std::string_view text) {
  return match == ListMatch::EqualLine ? foldedLine == text : ContainsFolded(foldedLine, text);
}

// A list line in the form tests compare: decoded by the list file's charset,
// without the byte-order mark an editor may put before the first line.
Text ListLineKey(const Text& line, const Charset& charset) {
  if (IsAscii(line.view())) return Text(FoldText(line.view()));
  const std::string decoded = DecodeToUtf8(line.view(), charset);
  std::string_view utf8 = decoded;
  if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
  return Text(FoldText(utf8));
}

// A check reports a missing list once and goes on.
void WarnMissingList(RunState& state, const Text& fileName) {
  if (state.Report.MissingListFiles.insert(fileName.str()).second)
    ReportWarning(state, "WARNING: List file " + fileName.str() + " not found");
}

// Walks a list file, a line at a time, for the first line that matches.
// A list that cannot be read stops the run here: taken as empty, a missing
// "users.lst" would make every NOT ... IN true and bounce every message.
bool SearchListFile(RunState& state, const Text& fileName, std::string_view foldedText, ListMatch match) {
  TextFileReader file;
  int code = file.Open(fileName.view());
  if (state.Options.CheckOnly && (code == kDosFileNotFound || code == kDosPathNotFound)) {
    WarnMissingList(state, fileName);
    return false;
  }
  if (state.Options.CheckOnly && code != kDosOk) throw FatalError("Couldn't open " + fileName.str() + " for reading");
  CheckIo(code, fileName.view());
  // Searched in one pass: each line's own bytes tell whether it is UTF-8.
  std::string line;
  while (file.ReadLine(line)) {
    Text entry(line);
    if (Matches(match, ListLineKey(entry, OperatorTextCharset(state, entry.view())).view(), foldedText)) {
      state.Script.MatchedLine = entry;
      (void)file.Close();  // read only
      return true;
    }
  }
  (void)file.Close();
  state.Script.MatchedLine.clear();
  return false;
}

// A file written this soon before it was read may change again within the same
// time-stamp tick (FAT keeps two seconds) without its identity showing it.
constexpr std::int64_t kSettledSeconds = 3;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// Larger lists are searched on disk every time rather than held in memory.
constexpr std::int64_t kMaxKeptListBytes = 8 << 20;
constexpr std::size_t kMaxKeptLists = 32;

// A list file's lines as one test read them, with the file's identity then.
struct KeptList {
  ListFileVersion identity;
  bool settled = false;
  // The rules run whose first test of this list found the copy current: the
  // run's later tests take it as it is. A change is seen at the next run.
  std::uint64_t checkedRun = 0;
  // Whether the watch reports every change to the file, and how many changes
  // it had reported when the copy was last found current.
  bool watched = false;
  std::uint64_t changesSeen = 0;
  std::vector<Text> lines;
  std::vector<Text> foldedLines;
  std::unordered_map<std::string, std::size_t> firstEqual;  // upper-cased line -> its first index
  const Charset* charset = nullptr;  // the whole file's, as it was read

  void Add(const Text& line) {
    lines.push_back(line);
    foldedLines.push_back(ListLineKey(line, *charset));
    firstEqual.emplace(foldedLines.back().str(), lines.size() - 1);
  }
};

// Finds the file as opening it by that name would: the name as written when it
// names an existing file, otherwise the name resolved without regard to case.
bool IdentifyRegularFile(const Text& fileName, ListFileVersion& identity) {
  return ListFileVersionOf(fileName, identity) && identity.size <= kMaxKeptListBytes;
}

std::unique_ptr<KeptList> ReadList(const RunState& state, const Text& fileName, const ListFileVersion& identity) {
  TextFileReader file;
  if (file.Open(fileName.view()) != kDosOk) return nullptr;
  auto list = std::make_unique<KeptList>();
  list->identity = identity;
  const std::int64_t nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  list->settled = nowSeconds - identity.modifiedNs / kNanosecondsPerSecond >= kSettledSeconds;
  std::string line, whole;
  std::vector<Text> lines;
  while (file.ReadLine(line)) {
    lines.emplace_back(line);
    whole.append(line);
  }
  (void)file.Close();
  list->charset = &OperatorTextCharset(state, whole);
  for (const Text& entry : lines) list->Add(entry);
  return list;
}

// Whether the file ends at a line break (or is empty), so that an appended
// line starts a line of its own.
bool EndsWithLineBreak(const Text& fileName, std::int64_t size) {
  if (size == 0) return true;
  File file;
  if (file.Open(fileName.view(), OpenMode::ReadOnly) != kDosOk) return false;
  char last = 0;
  std::size_t got = 0;
  const bool read = file.ReadAt(&last, 1, size - 1, got) == kDosOk && got == 1;
  (void)file.Close();  // read only
  return read && (last == '\n' || last == '\r');
}

// The lines of the list file, held between tests while the file stays as it
// was read; null when the file must be searched on disk (missing, no plain
// file, too large, or it cannot be opened: the search then reports it).
std::unordered_map<std::string, std::unique_ptr<KeptList>>& KeptLists() {
  static std::unordered_map<std::string, std::unique_ptr<KeptList>> kept;
  return kept;
}

// One watch for every kept list.
RunWatch& TheListWatch() {
  static RunWatch watch;
  return watch;
}

// Whether the kept copy may be taken without asking the file: this run has
// found it current, or the watch has reported no change since.
bool StillCurrent(KeptList& list, std::uint64_t run) {
  if (list.checkedRun == run && run != 0) return true;
  if (!list.watched || TheListWatch().ChangesBy(run) != list.changesSeen) return false;
  list.checkedRun = run;
  return true;
}

// Where a look at the file starts: the watch is set before the file is
// looked at, so that no change after the reading goes unseen.
struct WatchMark {
  bool watched = false;
  std::uint64_t changes = 0;
};

WatchMark WatchList(const Text& fileName) {
  RunWatch& watch = TheListWatch();
  WatchMark mark;
  mark.watched = watch.watch.Watch(fileName.view());
  watch.watch.Look();
  mark.changes = watch.watch.Changes();
  return mark;
}

const KeptList* Checked(KeptList& list, const RunState& state, const WatchMark& mark) {
  list.checkedRun = state.Script.RulesRuns;
  list.watched = mark.watched;
  list.changesSeen = mark.changes;
  return &list;
}

const KeptList* KeptListOf(const RunState& state, const Text& fileName) {
  auto& kept = KeptLists();
  auto it = kept.find(fileName.str());
  if (it != kept.end() && StillCurrent(*it->second, state.Script.RulesRuns)) return it->second.get();
  const WatchMark mark = WatchList(fileName);
  ListFileVersion identity;
  if (!IdentifyRegularFile(fileName, identity)) return nullptr;
  if (it != kept.end() && it->second->settled && it->second->identity == identity)
    return Checked(*it->second, state, mark);
  std::unique_ptr<KeptList> list = ReadList(state, fileName, identity);
  if (!list) return nullptr;
  if (it == kept.end() && kept.size() >= kMaxKeptLists) kept.clear();
  std::unique_ptr<KeptList>& slot = kept[fileName.str()];
  slot = std::move(list);
  return Checked(*slot, state, mark);
}

bool SearchList(RunState& state, const Text& fileName, std::string_view foldedText, ListMatch match) {
  const KeptList* list = KeptListOf(state, fileName);
  if (list == nullptr) return SearchListFile(state, fileName, foldedText, match);
  std::size_t hit = list->lines.size();
  if (match == ListMatch::EqualLine) {
    auto found = list->firstEqual.find(std::string(foldedText));
    if (found != list->firstEqual.end()) hit = found->second;
  } else {
    for (std::size_t i = 0; i < list->foldedLines.size() && hit == list->lines.size(); ++i)
      if (ContainsFolded(list->foldedLines[i].view(), foldedText)) hit = i;
  }
  if (hit == list->lines.size()) {
    state.Script.MatchedLine.clear();
    return false;
  }
  state.Script.MatchedLine = list->lines[hit];
  return true;
}

}  // namespace

ListFileAppend::ListFileAppend(const Text& fileName) : fileName_(fileName) {
  auto& kept = KeptLists();
  auto it = kept.find(fileName.str());
  ListFileVersion identity;
  current_ = it != kept.end() && IdentifyRegularFile(fileName, identity) && it->second->identity == identity &&
             EndsWithLineBreak(fileName, identity.size);
}

void ListFileAppend::Appended(const Text& line) {
  auto& kept = KeptLists();
  auto it = kept.find(fileName_.str());
  if (it == kept.end()) return;
  KeptList& list = *it->second;
  ListFileVersion identity;
  // Only when the file grew by exactly this line does the copy know it whole.
  // A line that is not ASCII could change how the whole file is judged
  // (UTF-8 or not): the copy is read again then.
  const bool known = current_ && IsAscii(line.view()) && line.find('\r') == Text::npos && line.find('\n') == Text::npos &&
                     IdentifyRegularFile(fileName_, identity) && identity.file == list.identity.file &&
                     identity.size == list.identity.size + static_cast<std::int64_t>(line.size() + 2);
  if (!known) {
    kept.erase(it);
    return;
  }
  list.Add(line);
  list.identity = identity;
  // Time stamps finer than a second tell a later change by another program
  // even within this second.
  list.settled = list.settled || identity.modifiedNs % kNanosecondsPerSecond != 0;
}

void ForgetListChecks() {
  for (auto& [name, list] : KeptLists()) {
    list->checkedRun = 0;
    list->watched = false;
  }
}

bool ListHasLine(RunState& state, const Text& fileName, std::string_view foldedText) {
  CheckListFileLines(state, fileName);
  return SearchList(state, fileName, foldedText, ListMatch::EqualLine);
}

bool ListLineContains(RunState& state, const Text& fileName, std::string_view foldedText) {
  CheckListFileLines(state, fileName);
  return SearchList(state, fileName, foldedText, ListMatch::LineContains);
}

}  // namespace ossmek

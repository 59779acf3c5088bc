#include "rules/text_operators.h"

#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_watch.h"
#include "platform/path.h"
#include "platform/text_file.h"

namespace ossmek {

namespace {

bool Contains(const Text& field, const Text& value) {
  return !value.empty() && field.find(value.view()) != Text::npos;
}

enum class ListMatch { EqualLine, LineContains };

bool Matches(ListMatch match, const Text& upperLine, const Text& text) {
  return match == ListMatch::EqualLine ? upperLine == text : Contains(upperLine, text);
}

// The field compared as upper-cased with an upper-cased value, without
// making the upper-cased field: a test runs for every message.
bool MatchesUpperAt(std::string_view field, std::size_t at, std::string_view upper) {
  for (std::size_t i = 0; i < upper.size(); ++i)
    if (UpperChar(field[at + i]) != upper[i]) return false;
  return true;
}

bool EqualsUpper(const Text& field, const Text& upper) {
  return field.size() == upper.size() && MatchesUpperAt(field.view(), 0, upper.view());
}

bool ContainsUpper(const Text& field, const Text& upper) {
  if (upper.empty() || upper.size() > field.size()) return false;
  for (std::size_t at = 0; at + upper.size() <= field.size(); ++at)
    if (MatchesUpperAt(field.view(), at, upper.view())) return true;
  return false;
}

// A misspelt list name makes every test false without a word; say so once.
void WarnMissingList(RunState& state, const Text& fileName) {
  if (state.MissingListFiles.insert(fileName.str()).second)
    ReportWarning(state, "WARNING: List file " + fileName.str() + " not found");
}

// Walks a list file, a line at a time, for the first line that matches.
// A missing file is no error: the test is false and LINE keeps its value.
bool SearchListFile(RunState& state, const Text& fileName, const Text& upperText, ListMatch match) {
  TextFileReader file;
  int code = file.Open(fileName.view());
  if (code == kDosFileNotFound || code == kDosPathNotFound) {
    WarnMissingList(state, fileName);
    return false;
  }
  if (code != kDosOk) throw FatalError("Couldn't open " + fileName.str() + " for reading");
  std::string line;
  while (file.ReadLine(line)) {
    Text entry(line);
    if (Matches(match, UpperText(entry), upperText)) {
      state.MatchedLine = entry;
      file.Close();
      return true;
    }
  }
  file.Close();
  state.MatchedLine.clear();
  return false;
}

// What tells one state of a file from another: a write changes the size or the
// times, a replacement the inode, a change of its permissions the change time.
struct ListIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};

  bool operator==(const ListIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// A file written this soon before it was read may change again within the same
// time-stamp tick (FAT keeps two seconds) without its identity showing it.
constexpr time_t kSettledSeconds = 3;
// Larger lists are searched on disk every time rather than held in memory.
constexpr off_t kMaxKeptListBytes = 8 << 20;
constexpr std::size_t kMaxKeptLists = 32;

// A list file's lines as one test read them, with the file's identity then.
struct KeptList {
  ListIdentity identity;
  bool settled = false;
  // The rules run whose first test of this list found the copy current: the
  // run's later tests take it as it is. A change is seen at the next run.
  std::uint64_t checkedRun = 0;
  // Whether the watch reports every change to the file, and how many changes
  // it had reported when the copy was last found current.
  bool watched = false;
  std::uint64_t changesSeen = 0;
  std::vector<Text> lines;
  std::vector<Text> upperLines;
  std::unordered_map<std::string, std::size_t> firstEqual;  // upper-cased line -> its first index

  void Add(const Text& line) {
    lines.push_back(line);
    upperLines.push_back(UpperText(line));
    firstEqual.emplace(upperLines.back().str(), lines.size() - 1);
  }
};

// Finds the file as opening it by that name would: the name as written when it
// names an existing file, otherwise the name resolved without regard to case.
bool IdentifyRegularFile(const Text& fileName, ListIdentity& identity) {
  struct stat st;
  const std::string_view name = fileName.view();
  bool found = !name.empty() && name.find('\\') == std::string_view::npos && ::stat(fileName.c_str(), &st) == 0;
  if (!found) found = ::stat(ResolvePath(name).c_str(), &st) == 0;
  if (!found || !S_ISREG(st.st_mode) || st.st_size > kMaxKeptListBytes) return false;
  identity = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  return true;
}

std::unique_ptr<KeptList> ReadList(const Text& fileName, const ListIdentity& identity) {
  TextFileReader file;
  if (file.Open(fileName.view()) != kDosOk) return nullptr;
  auto list = std::make_unique<KeptList>();
  list->identity = identity;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  list->settled = now.tv_sec - identity.mtime.tv_sec >= kSettledSeconds;
  std::string line;
  while (file.ReadLine(line)) {
    list->Add(Text(line));
  }
  file.Close();
  return list;
}

// Whether the file ends at a line break (or is empty), so that an appended
// line starts a line of its own.
bool EndsWithLineBreak(const Text& fileName, off_t size) {
  if (size == 0) return true;
  File file;
  if (file.Open(fileName.view(), OpenMode::ReadOnly) != kDosOk) return false;
  char last = 0;
  std::size_t got = 0;
  const bool read = file.ReadAt(&last, 1, size - 1, got) == kDosOk && got == 1;
  file.Close();
  return read && (last == '\n' || last == '\r');
}

// The lines of the list file, held between tests while the file stays as it
// was read; null when the file must be searched on disk (missing, no plain
// file, too large, or it cannot be opened: the search then reports it).
std::unordered_map<std::string, std::unique_ptr<KeptList>>& KeptLists() {
  static std::unordered_map<std::string, std::unique_ptr<KeptList>> kept;
  return kept;
}

// One watch for every kept list, looked at once per rules run.
struct ListWatch {
  FileChangeWatch watch;
  std::uint64_t lookedAtRun = 0;

  std::uint64_t ChangesBy(std::uint64_t run) {
    if (run == 0 || run != lookedAtRun) {  // 0: a test outside any rules run
      lookedAtRun = run;
      watch.Look();
    }
    return watch.Changes();
  }
};

ListWatch& TheListWatch() {
  static ListWatch watch;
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
  ListWatch& watch = TheListWatch();
  WatchMark mark;
  mark.watched = watch.watch.Watch(fileName.view());
  watch.watch.Look();
  mark.changes = watch.watch.Changes();
  return mark;
}

const KeptList* Checked(KeptList& list, const RunState& state, const WatchMark& mark) {
  list.checkedRun = state.RulesRuns;
  list.watched = mark.watched;
  list.changesSeen = mark.changes;
  return &list;
}

const KeptList* KeptListOf(const RunState& state, const Text& fileName) {
  auto& kept = KeptLists();
  auto it = kept.find(fileName.str());
  if (it != kept.end() && StillCurrent(*it->second, state.RulesRuns)) return it->second.get();
  const WatchMark mark = WatchList(fileName);
  ListIdentity identity;
  if (!IdentifyRegularFile(fileName, identity)) return nullptr;
  if (it != kept.end() && it->second->settled && it->second->identity == identity)
    return Checked(*it->second, state, mark);
  std::unique_ptr<KeptList> list = ReadList(fileName, identity);
  if (!list) return nullptr;
  if (it == kept.end() && kept.size() >= kMaxKeptLists) kept.clear();
  std::unique_ptr<KeptList>& slot = kept[fileName.str()];
  slot = std::move(list);
  return Checked(*slot, state, mark);
}

bool SearchList(RunState& state, const Text& fileName, const Text& upperText, ListMatch match) {
  const KeptList* list = KeptListOf(state, fileName);
  if (list == nullptr) return SearchListFile(state, fileName, upperText, match);
  std::size_t hit = list->lines.size();
  if (match == ListMatch::EqualLine) {
    auto found = list->firstEqual.find(upperText.str());
    if (found != list->firstEqual.end()) hit = found->second;
  } else {
    for (std::size_t i = 0; i < list->upperLines.size() && hit == list->lines.size(); ++i)
      if (Contains(list->upperLines[i], upperText)) hit = i;
  }
  if (hit == list->lines.size()) {
    state.MatchedLine.clear();
    return false;
  }
  state.MatchedLine = list->lines[hit];
  return true;
}

}  // namespace

bool TextTest(RunState& state, const Text& field, ScriptReader& reader) {
  reader.SkipBlanks();
  if (IsAsciiLetter(reader.Current())) {
    const Text& op = reader.ReadToken();
    if (op == "CONTAINS") return ContainsUpper(field, reader.ReadUpperValue());
    if (op == "EQUALS") return EqualsUpper(field, reader.ReadUpperValue());
    if (op == "IN") {
      if (reader.PeekToken() == "FIELD") throw FatalError("Field not supported yet");
      return ListHasLine(state, reader.ReadValue(), UpperText(field));
    }
    if (op == "WITHIN") return ListLineContains(state, reader.ReadValue(), UpperText(field));
    throw FatalError("Unknown text operator " + op.str());
  }
  const char c = reader.Current();
  const char next = reader.Next();
  if (c == '=') {  // "=" and "=="
    reader.Advance(next == '=' ? 2 : 1);
    return EqualsUpper(field, reader.ReadUpperValue());
  }
  if (c == '~' && next == '=') {
    reader.Advance(2);
    return ContainsUpper(field, reader.ReadUpperValue());
  }
  if ((c == '<' && next == '>') || (c == '!' && next == '=')) {
    reader.Advance(2);
    return !EqualsUpper(field, reader.ReadUpperValue());
  }
  throw FatalError("Expected operator");
}

ListFileAppend::ListFileAppend(const Text& fileName) : fileName_(fileName) {
  auto& kept = KeptLists();
  auto it = kept.find(fileName.str());
  ListIdentity identity;
  current_ = it != kept.end() && IdentifyRegularFile(fileName, identity) && it->second->identity == identity &&
             EndsWithLineBreak(fileName, identity.size);
}

void ListFileAppend::Appended(const Text& line) {
  auto& kept = KeptLists();
  auto it = kept.find(fileName_.str());
  if (it == kept.end()) return;
  KeptList& list = *it->second;
  ListIdentity identity;
  // Only when the file grew by exactly this line does the copy know it whole.
  const bool known = current_ && line.find('\r') == Text::npos && line.find('\n') == Text::npos &&
                     IdentifyRegularFile(fileName_, identity) && identity.device == list.identity.device &&
                     identity.inode == list.identity.inode &&
                     identity.size == list.identity.size + static_cast<off_t>(line.size() + 2);
  if (!known) {
    kept.erase(it);
    return;
  }
  list.Add(line);
  list.identity = identity;
  // Time stamps finer than a second tell a later change by another program
  // even within this second.
  list.settled = list.settled || identity.mtime.tv_nsec != 0;
}

void ForgetListChecks() {
  for (auto& [name, list] : KeptLists()) {
    list->checkedRun = 0;
    list->watched = false;
  }
}

bool ListHasLine(RunState& state, const Text& fileName, const Text& upperText) {
  return SearchList(state, fileName, upperText, ListMatch::EqualLine);
}

bool ListLineContains(RunState& state, const Text& fileName, const Text& upperText) {
  return SearchList(state, fileName, upperText, ListMatch::LineContains);
}

}  // namespace ossmek

#include "rules/text_operators.h"

#include <chrono>
#include <memory>
#include <optional>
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
#include "platform/path.h"
#include "platform/text_file.h"
#include "rules/byte_folding.h"
#include "rules/known_words.h"
#include "rules/list_check.h"
#include "rules/script_parser.h"
#include "rules/text_match.h"

namespace ossmek {

namespace {

enum class ListMatch { EqualLine, LineContains };

bool Matches(ListMatch match, std::string_view foldedLine, std::string_view text) {
  return match == ListMatch::EqualLine ? foldedLine == text : ContainsFolded(foldedLine, text);
}

// A text as tests compare it: ASCII as it is (the tests upper-case it as they
// go), anything else case-folded.
const Text& ComparisonForm(const Text& utf8, Text& folded) {
  if (IsAscii(utf8.view())) return utf8;
  folded = Text(FoldText(utf8.view()));
  return folded;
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

// A misspelt list name makes every test false without a word; say so once.
void WarnMissingList(RunState& state, const Text& fileName) {
  if (state.MissingListFiles.insert(fileName.str()).second)
    ReportWarning(state, "WARNING: List file " + fileName.str() + " not found");
}

// Walks a list file, a line at a time, for the first line that matches.
// A missing file is no error: the test is false and LINE keeps its value.
bool SearchListFile(RunState& state, const Text& fileName, std::string_view foldedText, ListMatch match) {
  TextFileReader file;
  int code = file.Open(fileName.view());
  if (code == kDosFileNotFound || code == kDosPathNotFound) {
    WarnMissingList(state, fileName);
    return false;
  }
  if (code != kDosOk) throw FatalError("Couldn't open " + fileName.str() + " for reading");
  // Searched in one pass: each line's own bytes tell whether it is UTF-8.
  std::string line;
  while (file.ReadLine(line)) {
    Text entry(line);
    if (Matches(match, ListLineKey(entry, OperatorTextCharset(state, entry.view())).view(), foldedText)) {
      state.MatchedLine = entry;
      (void)file.Close();  // read only
      return true;
    }
  }
  (void)file.Close();
  state.MatchedLine.clear();
  return false;
}

// What tells one state of a file from another: a write changes the size or the
// times, a replacement the inode, a change of its permissions the change time.
struct ListFileVersion {
  FileIdentity file;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0, changedNs = 0;

  friend bool operator==(const ListFileVersion&, const ListFileVersion&) = default;
};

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
  FileStatus status;
  if (StatusOfPath(fileName.view(), status) != kDosOk || !status.regular || status.size > kMaxKeptListBytes)
    return false;
  identity = {status.identity, status.size, status.modifiedNs, status.changedNs};
  return true;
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
    state.MatchedLine.clear();
    return false;
  }
  state.MatchedLine = list->lines[hit];
  return true;
}

}  // namespace

std::shared_ptr<const TextPattern> KeptPattern(const std::string& pattern) {
  static std::unordered_map<std::string, std::shared_ptr<const TextPattern>> kept;
  constexpr std::size_t kMaxKeptPatterns = 256;
  auto found = kept.find(pattern);
  if (found != kept.end()) return found->second;
  std::string error;
  std::shared_ptr<const TextPattern> compiled = TextPattern::Compile(pattern, error);
  if (!compiled) throw FatalError("Bad pattern \"" + pattern + "\": " + error);
  if (kept.size() >= kMaxKeptPatterns) kept.clear();
  return kept.emplace(pattern, std::move(compiled)).first->second;
}

std::string PatternUtf8(const Text& written, const Charset& charset) {
  if (IsAscii(written.view())) return written.str();
  return DecodeToUtf8(written.view(), charset);
}

namespace {

// Whether one field passes the operation, before negation. `folded` is the
// operation's value as compared.
bool Passes(RunState& state, const TextOpNode& op, const Text& folded, std::string_view field) {
  using Kind = TextOpNode::Kind;
  switch (op.kind) {
    case Kind::Contains: return ContainsFolded(field, folded.view());
    case Kind::Equals: return EqualsFolded(field, folded.view());
    case Kind::Like: return LikeFolded(field, folded.view());
    case Kind::Matches: return op.pattern->FoundIn(field);
    case Kind::In: return ListHasLine(state, folded, FoldText(field));
    case Kind::Within: return ListLineContains(state, folded, FoldText(field));
  }
  return false;
}

// The value the operation compares with, made once per test: a variable is
// looked up now, a variable pattern compiled (or found kept) now.
struct Operand {
  Operand(RunState& state, const TextOpNode& node) : op(node) {
    if (node.kind == TextOpNode::Kind::In || node.kind == TextOpNode::Kind::Within) {
      listName = ValueOf(state, node.value).text;
      folded = &listName;
    } else if (node.kind == TextOpNode::Kind::Matches) {
      if (!node.pattern) {
        const Text written = ValueOf(state, node.value).text;
        op.pattern = KeptPattern(PatternUtf8(written, OperatorTextCharset(state, written.view())));
      }
    } else {
      folded = &FoldedValueOf(state, node.value, scratch);
    }
  }
  TextOpNode op;  // a copy only for a variable pattern; otherwise the node's own fields
  Text listName, scratch;
  const Text* folded = &scratch;
};

// One operation over the lines of a message in `charset`, before negation.
// CONTAINS and EQUALS compare a single-byte charset's lines as folded bytes
// when the value can be put in that form (decided at the first line that
// needs it): no line is decoded then.
class MessageLineTest {
 public:
  MessageLineTest(RunState& state, const TextOpNode& node, const Charset& charset)
      : state_(state),
        operand_(state, node),
        op_(operand_.op.pattern ? operand_.op : node),
        charset_(charset),
        bytes_(ByteFolding::Of(charset)) {}

  bool Passes(std::string_view line) {
    if (IsAscii(line)) return ossmek::Passes(state_, op_, *operand_.folded, line);
    if (ByBytes()) {
      bytes_->Fold(line, folded_);
      if (op_.kind == TextOpNode::Kind::Equals) return folded_ == value_;
      return !value_.empty() && folded_.find(value_) != std::string::npos;
    }
    folded_ = bytes_ != nullptr ? bytes_->FoldedUtf8(line) : FoldText(DecodeToUtf8(line, charset_));
    return ossmek::Passes(state_, op_, *operand_.folded, folded_);
  }

 private:
  bool ByBytes() {
    if (!byBytes_)
      byBytes_ = bytes_ != nullptr && (op_.kind == TextOpNode::Kind::Contains || op_.kind == TextOpNode::Kind::Equals) &&
                 bytes_->FoldValue(operand_.folded->view(), value_);
    return *byBytes_;
  }

  RunState& state_;
  const Operand operand_;
  const TextOpNode& op_;
  const Charset& charset_;
  const ByteFolding* bytes_;
  std::optional<bool> byBytes_;
  std::string value_;   // the value as folded bytes
  std::string folded_;  // a line may be longer than a Text
};

}  // namespace

bool TextTest(RunState& state, const Text& text, const TextOpNode& op) {
  // Every operator compares the field with values read folded: both are in
  // the same case-folded form.
  Text folded;
  return ComparedTextTest(state, ComparisonForm(text, folded), op);
}

bool ComparedTextTest(RunState& state, const Text& field, const TextOpNode& op) {
  if (op.kind != TextOpNode::Kind::In && op.kind != TextOpNode::Kind::Within &&
      (op.kind != TextOpNode::Kind::Matches || op.pattern)) {
    Text scratch;
    return Passes(state, op, FoldedValueOf(state, op.value, scratch), field.view()) != op.negated;
  }
  const Operand operand(state, op);
  return Passes(state, operand.op.pattern ? operand.op : op, *operand.folded, field.view()) != op.negated;
}

Text ComparisonText(const Text& utf8) {
  Text folded;
  return ComparisonForm(utf8, folded);
}

bool TextTest(RunState& state, const Text& text, ScriptReader& reader) {
  return TextTest(state, text, ReadTextOperation(reader));
}

bool LinesTest(RunState& state, const std::vector<std::string>& lines, const Charset& charset, const TextOpNode& node) {
  MessageLineTest test(state, node, charset);
  bool some = false;
  for (std::size_t i = 0; i < lines.size() && !some; ++i) some = test.Passes(lines[i]);
  return some != node.negated;
}

bool LinesTest(RunState& state, const std::vector<std::string>& lines, const Charset& charset, ScriptReader& reader) {
  return LinesTest(state, lines, charset, ReadTextOperation(reader));
}

bool NumberTest(std::uint32_t value, const NumberOpNode& op) {
  using Compare = NumberOpNode::Compare;
  switch (op.compare) {
    case Compare::Equal: return value == op.number;
    case Compare::Differ: return value != op.number;
    case Compare::Less: return value < op.number;
    case Compare::Greater: return value > op.number;
    case Compare::AtMost: return value <= op.number;
    case Compare::AtLeast: return value >= op.number;
  }
  return false;
}

bool NumberTest(std::uint32_t value, ScriptReader& reader) { return NumberTest(value, ReadNumberOperation(reader)); }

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

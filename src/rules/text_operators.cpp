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
#include "platform/path.h"
#include "platform/text_file.h"
#include "rules/text_match.h"

namespace ossmek {

namespace {

enum class ListMatch { EqualLine, LineContains };

bool Matches(ListMatch match, std::string_view foldedLine, std::string_view text) {
  return match == ListMatch::EqualLine ? foldedLine == text : ContainsFolded(foldedLine, text);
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
  std::string line;
  while (file.ReadLine(line)) {
    Text entry(line);
    if (Matches(match, FoldText(entry.view()), foldedText)) {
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
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};

  bool operator==(const FileIdentity& o) const {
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
  FileIdentity identity;
  bool settled = false;
  std::vector<Text> lines;
  std::vector<std::string> foldedLines;
  std::unordered_map<std::string, std::size_t> firstEqual;  // folded line -> its first index
};

// Finds the file as opening it by that name would: the name as written when it
// names an existing file, otherwise the name resolved without regard to case.
bool IdentifyRegularFile(const Text& fileName, FileIdentity& identity) {
  struct stat st;
  const std::string_view name = fileName.view();
  bool found = !name.empty() && name.find('\\') == std::string_view::npos && ::stat(fileName.c_str(), &st) == 0;
  if (!found) found = ::stat(ResolvePath(name).c_str(), &st) == 0;
  if (!found || !S_ISREG(st.st_mode) || st.st_size > kMaxKeptListBytes) return false;
  identity = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  return true;
}

std::unique_ptr<KeptList> ReadList(const Text& fileName, const FileIdentity& identity) {
  TextFileReader file;
  if (file.Open(fileName.view()) != kDosOk) return nullptr;
  auto list = std::make_unique<KeptList>();
  list->identity = identity;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  list->settled = now.tv_sec - identity.mtime.tv_sec >= kSettledSeconds;
  std::string line;
  while (file.ReadLine(line)) {
    list->lines.emplace_back(line);
    list->foldedLines.push_back(FoldText(list->lines.back().view()));
    list->firstEqual.emplace(list->foldedLines.back(), list->lines.size() - 1);
  }
  file.Close();
  return list;
}

// The lines of the list file, held between tests while the file stays as it
// was read; null when the file must be searched on disk (missing, no plain
// file, too large, or it cannot be opened: the search then reports it).
const KeptList* KeptListOf(const Text& fileName) {
  static std::unordered_map<std::string, std::unique_ptr<KeptList>> kept;
  FileIdentity identity;
  if (!IdentifyRegularFile(fileName, identity)) return nullptr;
  auto it = kept.find(fileName.str());
  if (it != kept.end() && it->second->settled && it->second->identity == identity) return it->second.get();
  std::unique_ptr<KeptList> list = ReadList(fileName, identity);
  if (!list) return nullptr;
  if (it == kept.end() && kept.size() >= kMaxKeptLists) kept.clear();
  std::unique_ptr<KeptList>& slot = kept[fileName.str()];
  slot = std::move(list);
  return slot.get();
}

bool SearchList(RunState& state, const Text& fileName, std::string_view foldedText, ListMatch match) {
  const KeptList* list = KeptListOf(fileName);
  if (list == nullptr) return SearchListFile(state, fileName, foldedText, match);
  std::size_t hit = list->lines.size();
  if (match == ListMatch::EqualLine) {
    auto found = list->firstEqual.find(std::string(foldedText));
    if (found != list->firstEqual.end()) hit = found->second;
  } else {
    for (std::size_t i = 0; i < list->foldedLines.size() && hit == list->lines.size(); ++i)
      if (ContainsFolded(list->foldedLines[i], foldedText)) hit = i;
  }
  if (hit == list->lines.size()) {
    state.MatchedLine.clear();
    return false;
  }
  state.MatchedLine = list->lines[hit];
  return true;
}

// A regular expression is compiled the first time its text is met and kept
// for later tests; one that does not compile is an error wherever it is read.
const TextPattern& PatternOf(const Text& pattern) {
  static std::unordered_map<std::string, std::shared_ptr<const TextPattern>> kept;
  constexpr std::size_t kMaxKeptPatterns = 256;
  auto found = kept.find(pattern.str());
  if (found != kept.end()) return *found->second;
  std::string error;
  std::shared_ptr<const TextPattern> compiled = TextPattern::Compile(pattern.view(), error);
  if (!compiled) throw FatalError("Bad pattern \"" + pattern.str() + "\": " + error);
  if (kept.size() >= kMaxKeptPatterns) kept.clear();
  return *kept.emplace(pattern.str(), std::move(compiled)).first->second;
}

}  // namespace

TextOperation ReadTextOperation(ScriptReader& reader) {
  TextOperation op;
  reader.SkipBlanks();
  if (IsAsciiLetter(reader.Current())) {
    const Text& word = reader.ReadToken();
    if (word == "CONTAINS") op.kind = TextOperation::Kind::Contains;
    else if (word == "EQUALS") op.kind = TextOperation::Kind::Equals;
    else if (word == "LIKE") op.kind = TextOperation::Kind::Like;
    else if (word == "MATCHES") op.kind = TextOperation::Kind::Matches;
    else if (word == "IN") op.kind = TextOperation::Kind::In;
    else if (word == "WITHIN") op.kind = TextOperation::Kind::Within;
    else throw FatalError("Unknown text operator " + word.str());
  } else {
    const char c = reader.Current();
    const char next = reader.Next();
    if (c == '=') {  // "=" and "=="
      reader.Advance(next == '=' ? 2 : 1);
      op.kind = TextOperation::Kind::Equals;
    } else if (c == '~' && next == '=') {
      reader.Advance(2);
      op.kind = TextOperation::Kind::Contains;
    } else if ((c == '<' && next == '>') || (c == '!' && next == '=')) {
      reader.Advance(2);
      op.kind = TextOperation::Kind::Equals;
      op.negated = true;
    } else {
      throw FatalError("Expected operator");
    }
  }
  switch (op.kind) {
    case TextOperation::Kind::In:
      if (reader.PeekToken() == "FIELD") throw FatalError("Field not supported yet");
      op.listName = reader.ReadValue();
      break;
    case TextOperation::Kind::Within:
      op.listName = reader.ReadValue();
      break;
    case TextOperation::Kind::Matches:
      op.pattern = &PatternOf(reader.ReadValue());
      break;
    default:
      op.folded = &reader.ReadFoldedValue();  // valid until the reader reads again
      break;
  }
  return op;
}

bool Passes(RunState& state, const TextOperation& op, std::string_view field) {
  switch (op.kind) {
    case TextOperation::Kind::Contains: return ContainsFolded(field, op.folded->view());
    case TextOperation::Kind::Equals: return EqualsFolded(field, op.folded->view());
    case TextOperation::Kind::Like: return LikeFolded(field, op.folded->view());
    case TextOperation::Kind::Matches: return op.pattern->FoundIn(field);
    case TextOperation::Kind::In: return ListHasLine(state, op.listName, FoldText(field));
    case TextOperation::Kind::Within: return ListLineContains(state, op.listName, FoldText(field));
  }
  return false;
}

bool TextTest(RunState& state, const Text& field, ScriptReader& reader) {
  const TextOperation op = ReadTextOperation(reader);
  return Passes(state, op, field.view()) != op.negated;
}

bool LinesTest(RunState& state, const std::vector<std::string>& lines, ScriptReader& reader) {
  const TextOperation op = ReadTextOperation(reader);
  bool some = false;
  for (std::size_t i = 0; i < lines.size() && !some; ++i) some = Passes(state, op, lines[i]);
  return some != op.negated;
}

bool NumberTest(std::uint32_t value, ScriptReader& reader) {
  reader.SkipBlanks();
  const char c = reader.Current();
  const char next = reader.Next();
  enum class Compare { Equal, Differ, Less, Greater, AtMost, AtLeast } compare;
  std::size_t length = 2;
  if (c == '=') {
    compare = Compare::Equal;
    length = next == '=' ? 2 : 1;
  } else if ((c == '<' && next == '>') || (c == '!' && next == '=')) {
    compare = Compare::Differ;
  } else if (c == '<') {
    compare = next == '=' ? Compare::AtMost : Compare::Less;
    length = next == '=' ? 2 : 1;
  } else if (c == '>') {
    compare = next == '=' ? Compare::AtLeast : Compare::Greater;
    length = next == '=' ? 2 : 1;
  } else {
    throw FatalError("Expected operator");
  }
  reader.Advance(length);
  const std::uint32_t number = reader.ReadNumber();
  switch (compare) {
    case Compare::Equal: return value == number;
    case Compare::Differ: return value != number;
    case Compare::Less: return value < number;
    case Compare::Greater: return value > number;
    case Compare::AtMost: return value <= number;
    case Compare::AtLeast: return value >= number;
  }
  return false;
}

bool ListHasLine(RunState& state, const Text& fileName, std::string_view foldedText) {
  return SearchList(state, fileName, foldedText, ListMatch::EqualLine);
}

bool ListLineContains(RunState& state, const Text& fileName, std::string_view foldedText) {
  return SearchList(state, fileName, foldedText, ListMatch::LineContains);
}

}  // namespace ossmek

#include "rules/text_operators.h"

#include <chrono>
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
  std::vector<Text> lines;
  std::vector<Text> upperLines;
  std::unordered_map<std::string, std::size_t> firstEqual;  // upper-cased line -> its first index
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

std::unique_ptr<KeptList> ReadList(const Text& fileName, const ListFileVersion& identity) {
  TextFileReader file;
  if (file.Open(fileName.view()) != kDosOk) return nullptr;
  auto list = std::make_unique<KeptList>();
  list->identity = identity;
  const std::int64_t nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  list->settled = nowSeconds - identity.modifiedNs / kNanosecondsPerSecond >= kSettledSeconds;
  std::string line;
  while (file.ReadLine(line)) {
    list->lines.emplace_back(line);
    list->upperLines.push_back(UpperText(list->lines.back()));
    list->firstEqual.emplace(list->upperLines.back().str(), list->lines.size() - 1);
  }
  (void)file.Close();
  return list;
}

// The lines of the list file, held between tests while the file stays as it
// was read; null when the file must be searched on disk (missing, no plain
// file, too large, or it cannot be opened: the search then reports it).
const KeptList* KeptListOf(const Text& fileName) {
  static std::unordered_map<std::string, std::unique_ptr<KeptList>> kept;
  ListFileVersion identity;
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

bool SearchList(RunState& state, const Text& fileName, const Text& upperText, ListMatch match) {
  const KeptList* list = KeptListOf(fileName);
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

bool ListHasLine(RunState& state, const Text& fileName, const Text& upperText) {
  return SearchList(state, fileName, upperText, ListMatch::EqualLine);
}

bool ListLineContains(RunState& state, const Text& fileName, const Text& upperText) {
  return SearchList(state, fileName, upperText, ListMatch::LineContains);
}

}  // namespace ossmek

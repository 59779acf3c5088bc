#include "rules/word_lists.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "area/charset.h"
#include "area/run_charsets.h"
#include "area/warnings.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_watch.h"
#include "platform/text_file.h"
#include "rules/list_files.h"
#include "rules/text_match.h"

namespace ossmek {

struct WordList::Compiled {
  explicit Compiled(const RE2::Options& options) : options(options), set(options, RE2::UNANCHORED) {}
  RE2::Options options;
  RE2::Set set;
  std::vector<std::string> patterns;  // as added to the set
  // Each pattern on its own, made only when the set's search once ran out
  // of memory on some field: slower, but it answers in linear time too.
  mutable std::vector<std::unique_ptr<RE2>> apart;

  bool FoundApart(std::string_view field) const {
    if (apart.empty())
      for (const std::string& pattern : patterns) apart.push_back(std::make_unique<RE2>(pattern, options));
    for (const auto& re : apart)
      if (RE2::PartialMatch(field, *re)) return true;
    return false;
  }
};

WordList::WordList(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
WordList::~WordList() = default;

bool WordList::FoundIn(std::string_view field) const {
  if (compiled_->patterns.empty()) return false;
  RE2::Set::ErrorInfo error{};
  if (compiled_->set.Match(field, nullptr, &error)) return true;
  // A search that ran out of memory (a stranger's text can make it) found
  // nothing: the patterns are asked one by one then.
  if (error.kind != RE2::Set::kNoError) return compiled_->FoundApart(field);
  return false;
}

namespace {

// Patterns may be longer than a name list's lines.
constexpr std::size_t kMaxListLine = 4096;
// What the compiled set may take; a list that needs more is refused when read.
constexpr std::int64_t kMaxSetMemory = 64 << 20;
constexpr std::size_t kMaxKeptWordLists = 32;

RE2::Options SetOptions() {
  RE2::Options options;
  // Fields reach the matcher decoded, as UTF-8, as MATCHES has them.
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  options.set_max_mem(kMaxSetMemory);
  return options;
}

// A list line as UTF-8, without the byte-order mark an editor may put first.
std::string LineUtf8(const std::string& line, const Charset& charset) {
  std::string utf8 = IsAscii(line) ? line : DecodeToUtf8(line, charset);
  if (utf8.starts_with("\xEF\xBB\xBF")) utf8.erase(0, 3);
  return utf8;
}

std::string Where(const Text& fileName, std::size_t line) {
  return fileName.str() + " line " + std::to_string(line);
}

std::shared_ptr<const WordList> Compile(const RunState& state, const Text& fileName, WordListKind kind,
                                        const std::vector<std::string>& lines) {
  std::string whole;
  for (const std::string& line : lines) whole += line;
  const Charset& charset = OperatorTextCharset(state, whole);
  auto compiled = std::make_unique<WordList::Compiled>(SetOptions());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string utf8 = LineUtf8(lines[i], charset);
    if (utf8.empty()) continue;  // an empty line would be found in every field
    // A word is compared as CONTAINS compares it: folded, and literally.
    const std::string pattern = kind == WordListKind::Words ? RE2::QuoteMeta(FoldText(utf8)) : utf8;
    std::string error;
    if (compiled->set.Add(pattern, &error) < 0) {
      if (kind == WordListKind::Words) throw FatalError("Unusable word in " + Where(fileName, i + 1));
      throw FatalError("Bad pattern in " + Where(fileName, i + 1) + ": " + error);
    }
    compiled->patterns.push_back(pattern);
  }
  if (!compiled->patterns.empty() && !compiled->set.Compile())
    throw FatalError("List " + fileName.str() + " is too large to compile");
  return std::make_shared<const WordList>(std::move(compiled));
}

// What tells one state of a file from another: a write changes the size or
// the times, a replacement the inode.
struct KeptWordList {
  ListFileVersion version;
  std::uint64_t checkedRun = 0;  // the rules run that last found it current
  std::uint64_t changesSeen = 0;  // the watch's count then
  bool watched = false;
  std::shared_ptr<const WordList> list;
};

struct WordLists {
  std::map<std::pair<int, std::string>, KeptWordList> kept;
  RunWatch watch;
};

WordLists& TheWordLists() {
  static WordLists lists;
  return lists;
}

void WarnMissing(RunState& state, const Text& fileName) {
  if (state.Report.MissingListFiles.insert(fileName.str()).second)
    ReportWarning(state, "WARNING: List file " + fileName.str() + " not found");
}

// A list that cannot be read stops a run at its test, as an IN list does:
// taken as empty, NOT TEXT CONTAINSANY would pass every message. A check
// reports a missing one and goes on.
std::vector<std::string> ReadLines(const RunState& state, const Text& fileName, bool& missing) {
  TextFileReader file;
  const int code = file.Open(fileName.view());
  missing = code == kDosFileNotFound || code == kDosPathNotFound;
  if (missing && state.Options.CheckOnly) return {};
  if (state.Options.CheckOnly && code != kDosOk) throw FatalError("Couldn't open " + fileName.str() + " for reading");
  CheckIo(code, fileName.view());
  std::vector<std::string> lines;
  std::string line;
  while (file.ReadLine(line, kMaxListLine)) lines.push_back(line);
  (void)file.Close();  // read only
  return lines;
}

}  // namespace

std::shared_ptr<const WordList> WordListOf(RunState& state, const Text& fileName, WordListKind kind) {
  WordLists& lists = TheWordLists();
  const auto key = std::make_pair(static_cast<int>(kind), fileName.str());
  auto it = lists.kept.find(key);
  const std::uint64_t run = state.Script.RulesRuns;
  if (it != lists.kept.end()) {
    KeptWordList& kept = it->second;
    if (run != 0 && kept.checkedRun == run) return kept.list;
    if (kept.watched && lists.watch.ChangesBy(run) == kept.changesSeen) {
      kept.checkedRun = run;
      return kept.list;
    }
  }
  // The watch is set before the file is looked at: no later change goes unseen.
  const bool watched = lists.watch.watch.Watch(fileName.view());
  lists.watch.watch.Look();
  const std::uint64_t changes = lists.watch.watch.Changes();
  ListFileVersion version;
  const bool found = ListFileVersionOf(fileName, version);
  if (found && it != lists.kept.end() && it->second.version == version) {
    it->second = KeptWordList{version, run, changes, watched, it->second.list};
    return it->second.list;
  }
  bool missing = false;
  std::vector<std::string> lines = ReadLines(state, fileName, missing);
  if (missing) {
    if (it != lists.kept.end()) lists.kept.erase(it);
    WarnMissing(state, fileName);
    return nullptr;
  }
  std::shared_ptr<const WordList> list = Compile(state, fileName, kind, lines);
  // A file that is no plain file (a pipe) is read every time.
  if (!found) return list;
  if (it == lists.kept.end() && lists.kept.size() >= kMaxKeptWordLists) lists.kept.clear();
  lists.kept[key] = KeptWordList{version, run, changes, watched, list};
  return list;
}

}  // namespace ossmek

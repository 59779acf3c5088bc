/*
 * Reads a fidoconfig file and the files it includes into one AreaFileContent. ReadFile joins
 * continued lines and passes each whole statement to Statement, which strips the comment, replaces
 * variables, splits the words and picks the handler for the keyword. Variables, echo defaults and
 * the comment character are kept in the reader, so they act on the lines after them and carry over
 * into and out of included files. Lines that cannot be used are noted with a reason where they
 * look like ones this reader handles; other statements are passed over silently.
 */
#include "runctl/fidoconfig_areas.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "runctl/config_reader.h"

namespace ossmek {

namespace {

struct AreaKeyword {
  std::string_view word;  // upper case
  AreaKind kind;
};

// LOCALAREA shares the echo kind, but AreaStatement goes by the word, so the echo defaults do not
// reach it.
constexpr AreaKeyword kAreaKeywords[] = {
    {"NETMAILAREA", kKindNet}, {"ECHOAREA", kKindEcho}, {"LOCALAREA", kKindEcho},
    {"BADAREA", kKindBad},     {"DUPEAREA", kKindDupe},
};

// The other statements read here, beside the area lines.
constexpr std::string_view kEchoDefaults = "ECHOAREADEFAULTS";
constexpr std::string_view kInclude = "INCLUDE";
constexpr std::string_view kSet = "SET";
constexpr std::string_view kCommentChar = "COMMENTCHAR";
constexpr std::string_view kAddress = "ADDRESS";

// The conditional statements: their branches are not chosen here.
constexpr std::string_view kConditionals[] = {"IF", "IFDEF", "IFNDEF", "ELSEIF"};

const AreaKeyword* FindAreaKeyword(const std::string& word) {
  for (const AreaKeyword& entry : kAreaKeywords)
    if (word == entry.word) return &entry;
  return nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Knows nothing of quotes, so it also works on a line SplitQuotedWords rejects; a blank line gives
// an empty word.
std::string FirstWord(const std::string& line) {
  std::size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  return line.substr(start, end - start);
}

std::string Trimmed(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// What "-b" names: a storage type, or none for a pass-through area.
struct BaseType {
  // Two separate answers: `known` is false for a word that names no type, while an empty `storage`
  // with `known` true is a valid pass-through. The default values describe an area line without
  // switches: MSG.
  bool known = true;
  std::optional<StorageType> storage = kStorageMsg;
};

BaseType BaseTypeOf(const std::string& word) {
  const std::string upper = UpperWord(word);
  if (upper == "MSG") return {true, kStorageMsg};
  if (upper == "SQUISH") return {true, kStorageSquish};
  if (upper == "JAM") return {true, kStorageJam};
  if (upper == "PASSTHROUGH") return {true, std::nullopt};
  return {false, std::nullopt};
}

class FidoconfigReader {
 public:
  AreaFileContent Read(const Text& name) {
    ReadFile(name, 0);
    return std::move(content_);
  }

 private:
  // Calls itself through Include, with `depth` counting from 0 for the main file. The including
  // file stays open meanwhile and goes on after its include line.
  void ReadFile(const Text& name, int depth) {
    TextFileReader file;
    OpenAreaFile(file, name);
    std::uint32_t number = 0;
    std::string raw;
    std::string line;
    std::uint32_t first = 0;
    while (file.ReadLine(raw, kAreaFileLineLimit)) {
      ++number;
      if (line.empty()) first = number;
      line += raw;
      // " \" at the end: the next line goes on with this one.
      if (line.size() >= 2 && line.back() == '\\' && IsBlank(line[line.size() - 2])) {
        // Just the backslash goes. The blank before it keeps the words of the two lines apart, and
        // keeps `line` from being empty, which would move `first` to the next line.
        line.resize(line.size() - 1);
        continue;
      }
      Statement(AreaFilePlace{name, first}, line, depth);
      line.clear();
    }
    // The file may end on a continued line; what was gathered is still a statement.
    if (!line.empty()) Statement(AreaFilePlace{name, first}, line, depth);
    (void)file.Close();  // read only
  }

  // The line without its comment: the comment character at the start, or
  // standing alone between blanks (or at the end), starts one.
  std::string WithoutComment(const std::string& line) const {
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    if (start < line.size() && line[start] == commentChar_) return std::string();
    // With '#', "EchoArea a b # note" is cut before the '#', while "C#1" stays whole. Starting one
    // past the first character keeps line[i - 1] inside the string.
    for (std::size_t i = start + 1; i < line.size(); ++i) {
      if (line[i] != commentChar_ || !IsBlank(line[i - 1])) continue;
      if (i + 1 == line.size() || IsBlank(line[i + 1])) return line.substr(0, i);
    }
    return line;
  }

  // "[name]" replaced by the value of a set variable. A name no set line
  // gave is not looked up anywhere else: false, and `missing` names it.
  bool Expanded(std::string& line, std::string& missing) const {
    // Goes through the line once, so brackets inside an inserted value are not replaced in turn.
    // With BASE set to /msg, "[base]/x" becomes "/msg/x". On failure `line` is left as it was.
    std::string result;
    std::size_t i = 0;
    while (i < line.size()) {
      const std::size_t open = line.find('[', i);
      const std::size_t close = open == std::string::npos ? std::string::npos : line.find(']', open);
      // An opening bracket without a closing one is plain text, copied with the rest below.
      if (close == std::string::npos) break;
      result += line.substr(i, open - i);
      const std::string name = UpperWord(line.substr(open + 1, close - open - 1));
      const auto value = variables_.find(name);
      if (value == variables_.end()) {
        missing = line.substr(open, close - open + 1);
        return false;
      }
      result += value->second;
      i = close + 1;
    }
    line = result + line.substr(i);
    return true;
  }

  void Unused(const AreaFilePlace& place, std::string reason) { content_.unused.push_back({place, std::move(reason)}); }

  void Statement(const AreaFilePlace& place, const std::string& raw, int depth) {
    // The order counts: the comment goes first, so that a backquote, bracket or open quote inside
    // it does not spoil the statement.
    std::string line = WithoutComment(raw);
    const std::string first = UpperWord(FirstWord(line));
    for (std::string_view conditional : kConditionals)
      if (first == conditional) return Unused(place, "a conditional: the lines of every branch are read");
    if (line.find('`') != std::string::npos) {
      // The tosser would run the command; a line of it is never run here.
      if (LooksLikeOurs(line)) Unused(place, "a command in backquotes is not run");
      return;
    }
    std::string missing;
    if (!Expanded(line, missing)) {
      if (LooksLikeOurs(line)) Unused(place, "the variable " + missing + " is not set in the file");
      return;
    }
    std::vector<std::string> words;
    if (!SplitQuotedWords(line, words)) {
      // Statements of other kinds are dropped without a note, since losing them costs no area or
      // address.
      if (LooksLikeOurs(line)) Unused(place, "a quote is not closed");
      return;
    }
    if (words.empty()) return;
    const std::string keyword = UpperWord(words[0]);
    if (const AreaKeyword* area = FindAreaKeyword(keyword)) return AreaStatement(place, *area, words);
    if (keyword == kEchoDefaults) return EchoDefaults(place, words);
    if (keyword == kInclude) return Include(place, words, depth);
    // Gets the line and not the words, because blanks around the equals sign would spread the
    // assignment over several words. The variables in it are already replaced, so a value can
    // build on earlier ones.
    if (keyword == kSet) return Set(line);
    if (keyword == kCommentChar) return CommentChar(words);
    if (keyword == kAddress) {
      if (words.size() < 2) return Unused(place, "an Address line without an address");
      // The domain ("@fidonet") is no part of the address here.
      const std::string address = words[1].substr(0, words[1].find('@'));
      content_.addresses.push_back({Text(address), place});
      return;
    }
  }

  // Whether a line the reader cannot take apart was meant for an area or an address.
  static bool LooksLikeOurs(const std::string& line) {
    const std::string keyword = UpperWord(FirstWord(line));
    return FindAreaKeyword(keyword) || keyword == kAddress || keyword == kInclude || keyword == kEchoDefaults ||
           keyword == kSet;
  }

  // Reads "-b type" and "-pass" among `words` from `from` on into `base`.
  static bool ReadSwitches(const std::vector<std::string>& words, std::size_t from, BaseType& base, std::string& bad) {
    // `base` comes in holding the defaults and is changed only by the switches found; options not
    // known here are stepped over. The type after "-b" is consumed with it.
    for (std::size_t i = from; i < words.size(); ++i) {
      const std::string word = UpperWord(words[i]);
      if (word == "-PASS") {
        base.storage = std::nullopt;
      } else if (word == "-B") {
        if (i + 1 >= words.size()) {
          bad = "-b without a message base type";
          return false;
        }
        const BaseType named = BaseTypeOf(words[++i]);
        if (!named.known) {
          bad = "the message base type " + words[i] + " is not one of Squish, Jam and Msg";
          return false;
        }
        base = named;
      }
    }
    return true;
  }

  void AreaStatement(const AreaFilePlace& place, const AreaKeyword& keyword, const std::vector<std::string>& words) {
    // Keyword, tag and path come first, which is why the switches are read from index 3.
    if (words.size() < 3) return Unused(place, words.size() < 2 ? "no area tag" : "no path for area " + words[1]);
    BaseType base = keyword.word == "ECHOAREA" ? echoDefaults_ : BaseType{};
    if (UpperWord(words[2]) == "PASSTHROUGH") base.storage = std::nullopt;
    std::string bad;
    if (!ReadSwitches(words, 3, base, bad)) return Unused(place, bad);
    // Checked before the tag and path, since a pass-through area has no base to open, and before
    // `storage` is dereferenced below.
    if (!base.storage) {
      ++content_.skipped;
      return;
    }
    if (std::string reason = UnusableTagOrPath(words[1], words[2]); !reason.empty()) return Unused(place, reason);
    content_.areas.push_back({Text(words[1]), Text(words[2]), *base.storage, keyword.kind, place});
  }

  void EchoDefaults(const AreaFilePlace& place, const std::vector<std::string>& words) {
    // Starts afresh, so a second defaults line replaces the first instead of adding to it. "off"
    // leaves the plain MSG default.
    echoDefaults_ = BaseType{};
    if (words.size() == 2 && UpperWord(words[1]) == "OFF") return;
    std::string bad;
    if (!ReadSwitches(words, 1, echoDefaults_, bad)) Unused(place, bad);
  }

  void Include(const AreaFilePlace& place, const std::vector<std::string>& words, int depth) {
    if (words.size() < 2) return Unused(place, "an include line without a file");
    if (std::string reason = UnusableTagOrPath("include", words[1]); !reason.empty()) return Unused(place, reason);
    // A file that includes itself ends here, as INCLUDE does.
    if (depth + 1 >= kMaxIncludeDepth) return Unused(place, "includes nest too deep");
    try {
      ReadFile(Text(words[1]), depth + 1);
    } catch (const FatalError& error) {
      // The error costs the rest of the included file, noted at the include line; areas read from
      // it before stay, and the including file goes on. An error in the main file is not caught
      // here.
      Unused(place, error.text());
    }
  }

  // "set name=value" (the value may be quoted).
  void Set(const std::string& line) {
    const std::size_t keyword = line.find_first_not_of(" \t");
    const std::size_t afterKeyword = line.find_first_of(" \t", keyword);
    if (afterKeyword == std::string::npos) return;
    const std::string assignment = line.substr(afterKeyword);
    // The first equals sign divides, so a value may hold more of them: set a=b=c gives A the value
    // "b=c".
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) return;
    std::string value = Trimmed(assignment.substr(equals + 1));
    // The size test keeps a single quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // The name is stored in upper case because Expanded looks it up that way; setting it again
    // replaces the value for later lines.
    variables_[UpperWord(Trimmed(assignment.substr(0, equals)))] = value;
  }

  void CommentChar(const std::vector<std::string>& words) {
    // A word longer than one character changes nothing. The new character counts from the next
    // statement on, in place of the old one.
    if (words.size() >= 2 && words[1].size() == 1) commentChar_ = words[1][0];
  }

  AreaFileContent content_;
  std::map<std::string, std::string> variables_;
  BaseType echoDefaults_;
  char commentChar_ = '#';
};

}  // namespace

AreaFileContent ReadFidoconfigAreas(const Text& name) { return FidoconfigReader().Read(name); }

}  // namespace ossmek

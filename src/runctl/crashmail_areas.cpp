/*
 * Sorts the lines of a crashmail configuration into areas kept in content_.areas, unusable lines
 * noted with place and reason, and a count of skipped ones. Read feeds the lines to Statement in
 * file order and hands the collected result out at the end. The order matters because
 * lastAreaIndex_ ties an UNCONFIRMED line to the area kept above it, and every new area line cuts
 * that tie first.
 */
#include "runctl/crashmail_areas.h"

#include <string>
#include <vector>

namespace ossmek {

namespace {

struct AreaKeyword {
  std::string_view word;  // upper case
  AreaKind kind;
};

constexpr AreaKeyword kAreaKeywords[] = {{"AREA", kKindEcho}, {"NETMAIL", kKindNet}, {"LOCALAREA", kKindEcho}};

constexpr std::string_view kBadTag = "BAD";
// "DEFAULT" and "DEFAULT_<groups>": templates for areas crashmail adds.
constexpr std::string_view kTemplateTag = "DEFAULT";

const AreaKeyword* FindAreaKeyword(const std::string& word) {
  for (const AreaKeyword& entry : kAreaKeywords)
    if (word == entry.word) return &entry;
  return nullptr;
}

// An equal tag is accepted first, so a character does follow the prefix when it is looked at:
// DEFAULT_A is a template, DEFAULTS an ordinary tag.
bool IsTemplate(const std::string& upperTag) {
  return upperTag == kTemplateTag || (upperTag.starts_with(kTemplateTag) && upperTag[kTemplateTag.size()] == '_');
}

bool IsCommentLine(const std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t");
  return start == std::string::npos || line[start] == ';';
}

class CrashmailReader {
 public:
  AreaFileContent Read(const Text& name) {
    TextFileReader file;
    OpenAreaFile(file, name);
    std::uint32_t number = 0;
    std::string line;
    while (file.ReadLine(line, kAreaFileLineLimit)) Statement(AreaFilePlace{name, ++number}, line);
    (void)file.Close();  // read only
    // Moves the result out, so one reader serves for one Read.
    return std::move(content_);
  }

 private:
  void Unused(const AreaFilePlace& place, std::string reason) {
    content_.unused.push_back({place, std::move(reason)});
  }

  void Statement(const AreaFilePlace& place, const std::string& line) {
    if (IsCommentLine(line)) return;
    std::vector<std::string> words;
    const bool split = SplitQuotedWords(line, words);
    const std::string keyword = words.empty() ? std::string() : UpperWord(words[0]);
    // Every area line starts the area anew; one we cannot use is left behind.
    const AreaKeyword* area = FindAreaKeyword(keyword);
    // Done before the quote check: an UNCONFIRMED below a broken area line must not remove the
    // area above that line.
    if (area) lastAreaIndex_ = kNone;
    if (!split) {
      if (area) Unused(place, "a quote is not closed");
      return;
    }
    if (area) return AreaStatement(place, *area, words);
    // crashmail treats an unconfirmed area as if it did not exist.
    if (keyword == "UNCONFIRMED" && lastAreaIndex_ != kNone) {
      // This is the last element, so no other area shifts; the reset below makes a second
      // UNCONFIRMED do nothing.
      content_.areas.erase(content_.areas.begin() + static_cast<std::ptrdiff_t>(lastAreaIndex_));
      lastAreaIndex_ = kNone;
      ++content_.skipped;
    }
  }

  // AREA "tag" aka [MSG|JAM path]
  void AreaStatement(const AreaFilePlace& place, const AreaKeyword& keyword, const std::vector<std::string>& words) {
    if (words.size() < 2) return Unused(place, "no area tag");
    const std::string tag = UpperWord(words[1]);
    // Three words, as in AREA "tag" aka, are a complete line without a message base.
    if (words.size() < 4 || IsTemplate(tag)) {
      ++content_.skipped;  // pass-through (no message base), or a template
      return;
    }
    const std::string type = UpperWord(words[3]);
    StorageType storage = kStorageMsg;
    if (type == "JAM") {
      storage = kStorageJam;
    } else if (type != "MSG") {
      return Unused(place, "the message base type " + words[3] + " is not one of MSG and JAM");
    }
    const std::string path = words.size() > 4 ? words[4] : std::string();
    if (std::string reason = UnusableTagOrPath(words[1], path); !reason.empty()) return Unused(place, reason);
    // LOCALAREA is of the echo kind and can become the bad area too; a NETMAIL area tagged BAD
    // stays netmail.
    const AreaKind kind = keyword.kind == kKindEcho && tag == kBadTag ? kKindBad : keyword.kind;
    // Taken before the push, the size is the new area's index: 3 when three are kept already.
    lastAreaIndex_ = content_.areas.size();
    content_.areas.push_back({Text(words[1]), Text(path), storage, kind, place});
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  AreaFileContent content_;
  std::size_t lastAreaIndex_ = kNone;
};

}  // namespace

AreaFileContent ReadCrashmailAreas(const Text& name) { return CrashmailReader().Read(name); }

}  // namespace ossmek

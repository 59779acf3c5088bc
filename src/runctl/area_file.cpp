/*
 * Turns an AREAFILE line into entries of the area table. AreaFileKeyword picks a reader by the
 * format word, lets it collect the whole file into an AreaFileContent, and hands that to
 * AddAreaFileContent, which settles tags defined twice, reports unused lines and passes on the
 * addresses. The word splitting, the opening of files and the check of tags and paths are helpers
 * for format readers. The flag AddressesFromAreaFile ties this code to the ADDRESS keyword: it
 * marks addresses that a later ADDRESS line may throw away.
 */
#include "runctl/area_file.h"

#include <algorithm>
#include <set>
#include <string>

#include "area/ftn_address.h"
#include "area/source_place.h"
#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "runctl/config_reader.h"
#include "runctl/crashmail_areas.h"
#include "runctl/fidoconfig_areas.h"

namespace ossmek {

namespace {

bool IsWordBlank(char c) { return c == ' ' || c == '\t'; }
// Without the cast, a signed char from 0x80 up would be negative and pass as a control character,
// so names with national letters would be refused.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

struct AreaFileFormat {
  std::string_view word;  // upper case
  std::string_view name;  // as the console names it
  AreaFileContent (*read)(const Text& name);
};

constexpr AreaFileFormat kFormats[] = {
    {"FIDOCONFIG", "fidoconfig", ReadFidoconfigAreas},
    {"CRASHMAIL", "crashmail", ReadCrashmailAreas},
};

// The result points into the constant table, so it stays valid for the whole run; null means an
// unknown word. The comparison is exact, so the caller upper-cases first.
const AreaFileFormat* FindFormat(const Text& word) {
  for (const AreaFileFormat& format : kFormats)
    if (word == format.word) return &format;
  return nullptr;
}

// A warning at the area file's line, so that the report names it.
void ReportUnused(RunState& state, const UnusedAreaLine& unused) {
  PlaceScope place(state, unused.place.file);
  place.SetLine(unused.place.line);
  ReportWarning(state, "WARNING: Area file line not used: " + unused.reason);
}

void AddAddresses(RunState& state, const std::vector<FoundAddress>& addresses) {
  // Addresses already there stay, whether from an ADDRESS line or an earlier area file, and the
  // flag keeps telling which.
  if (state.Addresses.HasPrimary()) return;
  for (const FoundAddress& found : addresses) {
    // Added as an ADDRESS line would be, without that line's taking over.
    state.AddressesFromAreaFile = false;
    try {
      AddressKeyword(state, found.address);
    } catch (const FatalError& error) {
      // One bad address costs only a warning at its line; the loop goes on with the next.
      ReportUnused(state, {found.place, "address " + found.address.str() + ": " + error.text()});
    }
  }
  // Set only if an address was really taken.
  state.AddressesFromAreaFile = state.Addresses.HasPrimary();
}

std::string Counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

// A quote counts only at the start of a word: a "b c" d gives three words, while ab"c stays one
// word with its quote. An empty pair of quotes gives an empty word. On false, `words` holds those
// read before the open quote.
bool SplitQuotedWords(std::string_view line, std::vector<std::string>& words) {
  words.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsWordBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      word = line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      while (i < line.size() && !IsWordBlank(line[i])) word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return true;
}

void OpenAreaFile(TextFileReader& file, const Text& name) {
  if (file.Open(name.view()) != 0) throw FatalError((Text("Unable to open area file: ") + name).view());
}

std::string UpperWord(std::string_view word) {
  std::string upper(word);
  for (char& c : upper) c = UpperChar(c);
  return upper;
}

// The first problem found is the one told. The missing tag comes first because the next message
// names the area by it. Blanks are refused in the tag but allowed in the path.
std::string UnusableTagOrPath(std::string_view tag, std::string_view path) {
  if (tag.empty()) return "no area tag";
  if (path.empty()) return "no path for area " + std::string(tag);
  if (std::any_of(tag.begin(), tag.end(), [](char c) { return IsControl(c) || IsWordBlank(c); }))
    return "the area tag holds a blank or a control character";
  if (tag.size() > Text::kMax) return "the area tag is longer than " + std::to_string(Text::kMax) + " characters";
  if (std::any_of(path.begin(), path.end(), IsControl)) return "the path holds a control character";
  if (path.size() > Text::kMax) return "the path is longer than " + std::to_string(Text::kMax) + " characters";
  return std::string();
}

AreaFileCounts AddAreaFileContent(RunState& state, const AreaFileContent& content) {
  // Sets of tags, so that a tosser's thousands of areas cost no quadratic walk.
  std::set<std::string> byAreaLine;
  std::set<std::string> byAreaFile;
  std::set<std::string> byThisFile;
  // Later steps treat the two groups differently: an entry from an area line stays, one from an
  // area file may be replaced.
  for (const AreaEntry& entry : state.Areas) (entry.fromAreaFile ? byAreaFile : byAreaLine).insert(entry.tag.str());
  AreaFileCounts counts;
  for (const FoundArea& found : content.areas) {
    AreaEntry entry;
    entry.tag = UpperText(found.tag);
    entry.writtenPath = found.path;
    entry.path = UpperText(found.path);
    // Kind and storage share one byte, each in bits of its own, so either can be read back from
    // the entry.
    entry.flags = static_cast<std::uint8_t>(static_cast<unsigned>(found.kind) | static_cast<unsigned>(found.storage));
    entry.fromAreaFile = true;
    // The tag is upper-cased by now, so spellings that differ only in case meet here.
    if (byAreaLine.contains(entry.tag.str())) {
      ++counts.leftToAreaLines;
      continue;
    }
    // The same tag read before from an area file: the one read last counts.
    if (!byAreaFile.insert(entry.tag.str()).second)
      std::erase_if(state.Areas, [&](const AreaEntry& old) { return old.fromAreaFile && old.tag == entry.tag; });
    // Counts tags, not entries: for A, B, A the first A is erased and the last one appended, which
    // leaves B, A in the table and `added` at 2.
    if (byThisFile.insert(entry.tag.str()).second) ++counts.added;
    state.Areas.push_back(entry);
  }
  for (const UnusedAreaLine& unused : content.unused) ReportUnused(state, unused);
  AddAddresses(state, content.addresses);
  return counts;
}

void AreaFileKeyword(RunState& state, const Text& argument) {
  const std::size_t blank = argument.find(' ');
  const Text formatWord = UpperText(blank == Text::npos ? argument : argument.substr(0, blank));
  const AreaFileFormat* format = FindFormat(formatWord);
  // Only the first blank separates, so a path may hold blanks itself. Without any blank the name
  // is empty and ends in the same error as an unknown format.
  const Text name = blank == Text::npos ? Text() : TrimChar(argument.substr(blank + 1), ' ');
  if (format == nullptr || name.empty())
    throw FatalError(("Unknown area file format - \"" + argument + "\" (AREAFILE FIDOCONFIG path or AREAFILE CRASHMAIL path)").view());

  ConsoleWriteLine((Text("   \xFE Reading area file ") + name + " (" + format->name + ")").view());
  // The file is read to its end before the table is touched, so a fatal error in the reader leaves
  // the areas as they were.
  const AreaFileContent content = format->read(name);
  const AreaFileCounts counts = AddAreaFileContent(state, content);
  std::string summary = "   \xFE Area file " + name.str() + ": " + Counted(counts.added, "area", "areas");
  if (counts.leftToAreaLines > 0)
    summary += ", " + Counted(counts.leftToAreaLines, "left to its area line", "left to their area lines");
  if (!content.unused.empty()) summary += ", " + Counted(content.unused.size(), "line not used", "lines not used");
  ConsoleWriteLine(summary);
  state.LogLine(' ', Text("Area file " + name.str() + ": " + Counted(counts.added, "area", "areas")));
}

void DropAreaFileAddresses(RunState& state) {
  // The flag falls with the first ADDRESS line, so a second one adds to the first instead of
  // clearing it.
  if (!state.AddressesFromAreaFile) return;
  state.AddressesFromAreaFile = false;
  state.Addresses.entries.clear();
}

}  // namespace ossmek

// AREAFILE: the areas of a tosser's own configuration (husky's fidoconfig,
// crashmail's), read where they are instead of being typed again. Each area
// behaves as if written as the matching area line; an area line of the same
// tag, above or below, wins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "area/area_entry.h"
#include "area/run_state.h"
#include "area/text.h"
#include "platform/text_file.h"

namespace ossmek {

// Tossers' lines run long (an area's links, its description).
constexpr std::size_t kAreaFileLineLimit = 16384;

// Where a line of an area file stands, for the report that names it.
struct AreaFilePlace {
  Text file;
  std::uint32_t line = 0;
};

struct FoundArea {
  Text tag;   // as written
  Text path;  // as written: only ever the area's path
  StorageType storage = kStorageMsg;
  AreaKind kind = kKindEcho;
  AreaFilePlace place;
};

// A line that names an area or an address but could not be used, and why.
struct UnusedAreaLine {
  AreaFilePlace place;
  std::string reason;
};

struct FoundAddress {
  Text address;
  AreaFilePlace place;
};

// What a format reader found in a file and the files it includes.
struct AreaFileContent {
  std::vector<FoundArea> areas;
  std::vector<UnusedAreaLine> unused;
  std::vector<FoundAddress> addresses;  // the system's own (fidoconfig's Address lines)
  std::uint32_t skipped = 0;            // pass-through areas and templates: not areas of a base
};

// The words of a line: blanks separate them, and a word in double quotes
// keeps its blanks (the quotes are dropped). Unbalanced quotes: false.
bool SplitQuotedWords(std::string_view line, std::vector<std::string>& words);

// Opens an area file; one that cannot be opened is fatal.
void OpenAreaFile(TextFileReader& file, const Text& name);

// A word upper-cased (ASCII letters only), for keywords and switches.
std::string UpperWord(std::string_view word);

// The reason a tag or path cannot be an area's, or empty when it can: it
// must be there, fit a configuration text whole (a cut path would name
// another base), and hold no control character or blank (tag).
std::string UnusableTagOrPath(std::string_view tag, std::string_view path);

struct AreaFileCounts {
  std::size_t added = 0;            // tags that joined the table
  std::size_t leftToAreaLines = 0;  // tags an area line defined already
};

// Puts the areas into the table (skipping those an area line defined) and,
// when no ADDRESS line came first, the addresses; reports each unused line
// as a warning at its place.
AreaFileCounts AddAreaFileContent(RunState& state, const AreaFileContent& content);

// The keyword: "AREAFILE FIDOCONFIG path" or "AREAFILE CRASHMAIL path".
void AreaFileKeyword(RunState& state, const Text& argument);

// Called by the ADDRESS keyword: addresses an area file gave stand in only
// until the first ADDRESS line.
void DropAreaFileAddresses(RunState& state);

}  // namespace ossmek

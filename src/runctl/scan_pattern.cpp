/*
 * Expands a SCAN tag into area tags by folding the pattern to upper case and walking the area
 * table, dropping repeats while keeping first-seen order.
 */
#include "runctl/scan_pattern.h"

#include <algorithm>

#include "area/text_utils.h"
#include "platform/errors.h"
#include "rules/text_match.h"

namespace ossmek {

namespace {

bool HasWildCard(const Text& tag) { return tag.find('*') != Text::npos || tag.find('?') != Text::npos; }

bool Defined(const RunState& state, const Text& upperTag) {
  return std::any_of(state.Areas.begin(), state.Areas.end(), [&](const AreaEntry& e) { return e.tag == upperTag; });
}

}  // namespace

std::vector<Text> ScannedTags(const RunState& state, const Text& written) {
  const Text pattern = UpperText(written);
  // An area whose tag literally contains a star or question mark is taken as itself before any
  // matching; the tag goes back as written, not upper-cased.
  if (!HasWildCard(written) || Defined(state, pattern)) return {written};
  std::vector<Text> tags;
  for (const AreaEntry& entry : state.Areas) {
    if (!LikeFolded(entry.tag.view(), pattern.view())) continue;
    if (std::find(tags.begin(), tags.end(), entry.tag) == tags.end()) tags.push_back(entry.tag);
  }
  if (tags.empty()) throw FatalError(("No area tag matches - " + pattern).view());
  return tags;
}

}  // namespace ossmek

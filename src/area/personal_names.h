// The rule of the personal searches (PersonalFirst/PersonalNext): which
// messages are addressed to the person searched for. Every driver keeps its
// own way of finding candidates fast (a hash, a CRC, a name index) and asks
// this rule of each one.
#pragma once

#include <cstddef>

#include "area/text.h"
#include "area/text_utils.h"

namespace ossmek {

// The name and alias searched for, upper-cased and cut to the width of the
// recipient field of the base.
struct PersonalNames {
  static constexpr std::size_t kDefaultWidth = 35;

  Text name, alias;

  static PersonalNames Of(const Text& name, const Text& alias, std::size_t width = kDefaultWidth) {
    return {UpperText(name.substr(0, width)), UpperText(alias.substr(0, width))};
  }

  // True when the recipient `to` is the name or the alias, compared without
  // regard to case. An empty recipient matches nobody: a message that could
  // not be read has none, and an empty name or alias must not find it.
  bool Match(const Text& to) const {
    const Text upper = UpperText(to);
    return !upper.empty() && (upper == name || upper == alias);
  }
};

}  // namespace ossmek

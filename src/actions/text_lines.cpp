#include "actions/text_lines.h"

#include <algorithm>
#include <limits>

namespace ossmek {

int TextLines::Open(const Text& name) {
  int code = reader_.Open(name.view());
  if (code != 0) return code;
  if (run_ != nullptr) place_.emplace(*run_, name);
  Fetch();
  return code;
}

bool TextLines::Next(Text& line) {
  std::string whole;
  bool more = Next(whole);
  line = Text(whole);
  return more;
}

bool TextLines::Next(std::string& line) {
  if (!haveNext_) {
    line.clear();
    return false;
  }
  // A NUL byte ends a stored message text for every reader of the base, so
  // one from a binary file would cut off everything after it.
  next_.erase(std::remove(next_.begin(), next_.end(), '\0'), next_.end());
  line.swap(next_);
  if (place_) place_->SetLine(++lineNumber_);
  Fetch();
  return true;
}

// Read whole: a POST copies its lines as they are; other callers cut them.
void TextLines::Fetch() { haveNext_ = reader_.ReadLine(next_, std::numeric_limits<std::size_t>::max()); }

}  // namespace ossmek

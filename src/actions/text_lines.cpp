#include "actions/text_lines.h"

#include <algorithm>

namespace ossmek {

int TextLines::Open(const Text& name) {
  int code = reader_.Open(name.view());
  if (code != 0) return code;
  if (run_ != nullptr) place_.emplace(*run_, name);
  Fetch();
  return code;
}

bool TextLines::Next(Text& line) {
  if (!haveNext_) {
    line.clear();
    return false;
  }
  // A NUL byte ends a stored message text for every reader of the base, so
  // one from a binary file would cut off everything after it.
  next_.erase(std::remove(next_.begin(), next_.end(), '\0'), next_.end());
  line = Text(next_);
  if (place_) place_->SetLine(++lineNumber_);
  Fetch();
  return true;
}

void TextLines::Fetch() { haveNext_ = reader_.ReadLine(next_); }

}  // namespace ossmek

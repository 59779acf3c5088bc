// Lines of a header, footer, include or POST file, with one line of look-ahead
// so a caller can tell whether the line it holds is the last one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "area/source_place.h"

#include "area/text.h"
#include "platform/text_file.h"

namespace ossmek {

class TextLines {
 public:
  // With a run state, the file and its line are the place an error names
  // from a successful Open on.
  explicit TextLines(RunState* run = nullptr) : run_(run) {}
  int Open(const Text& name);  // DOS code
  // The next line; false (and empty text) when the file has no more lines.
  bool Next(Text& line);
  // The same, the line whole whatever its length.
  bool Next(std::string& line);
  bool AtEnd() const { return !haveNext_; }
  int Close() { return reader_.Close(); }

 private:
  void Fetch();

  RunState* run_;
  std::optional<PlaceScope> place_;
  std::uint32_t lineNumber_ = 0;
  TextFileReader reader_;
  std::string next_;
  bool haveNext_ = false;
};

}  // namespace ossmek

// Line-by-line text files: configuration, includes, list files, header, footer
// and POST files. Lines end at LF, CR LF or a lone CR; a line longer than 255
// bytes is cut to its first 255 (the rest of that line is skipped).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace ossmek {

class TextFileReader {
 public:
  TextFileReader() = default;
  ~TextFileReader();
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  [[nodiscard]] int Open(std::string_view name);  // DOS code; a directory gives 5
  // Reads the next line into `line` (without its line end). False at end of
  // file (nothing read). A final line without a line end is still returned.
  // A read error throws RunError with its DOS code (100 when none fits).
  // Characters past `limit` are dropped.
  static constexpr std::size_t kLineLimit = 255;
  bool ReadLine(std::string& line, std::size_t limit = kLineLimit);
  bool AtEof();  // no further line; a read error throws as ReadLine does
  [[nodiscard]] int Close();

 private:
  int NextByte();

  std::FILE* file_ = nullptr;
};

// Appends `line` + CR LF to a text file, creating it when missing.
[[nodiscard]] int AppendLine(std::string_view name, std::string_view line);

}  // namespace ossmek

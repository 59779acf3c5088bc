// The two ways a run ends early. Both are exceptions caught once in main,
// which reports them exactly as the log and failure rules say.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace ossmek {

// An error the program detected itself (bad command line, configuration,
// script, failed action). `text` is CP437 bytes without the "FATAL ERROR: "
// prefix and without the line suffix.
class FatalError : public std::exception {
 public:
  static constexpr std::size_t kMaxText = 255;

  // The text is a text like every other: at most 255 bytes, the rest cut.
  explicit FatalError(std::string_view text) : text_(text.substr(0, kMaxText)) {}
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// A failure the program does not check for itself: an unhandled I/O error
// (DOS/run-time numbers 1..18, 100..106, 150..162) or an internal one (200+).
class RunError : public std::exception {
 public:
  explicit RunError(int code, std::source_location where = std::source_location::current())
      : code_(code), where_(where) {}
  // A failure of an operation on the named file, which the report names.
  RunError(int code, std::string_view file, std::source_location where = std::source_location::current())
      : code_(code), where_(where), file_(file) {}
  int code() const { return code_; }
  const std::source_location& where() const { return where_; }
  const std::string& file() const { return file_; }  // empty when no file is to blame
  const char* what() const noexcept override { return "run-time failure"; }

 private:
  int code_;
  std::source_location where_;
  std::string file_;
};

// Convenience: ends the run with a run-time failure when `code` is not 0.
inline void CheckIo(int code, std::source_location where = std::source_location::current()) {
  if (code != 0) throw RunError(code, where);
}
// The same for an operation on the file `file`.
inline void CheckIo(int code, std::string_view file, std::source_location where = std::source_location::current()) {
  if (code != 0) throw RunError(code, file, where);
}

}  // namespace ossmek

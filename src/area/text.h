// The system's one text type: bytes, at most 255 of them. Every append that
// would go past 255 is cut, so truncation rules hold by construction.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ossmek {

// Wraps a std::string and keeps its length at 255 bytes or below, dropping any excess without
// telling the caller. The string itself is handed out only as a const reference, a view or a
// pointer, so no caller can grow it past the limit. Those refer to the object's own bytes and must
// not be used after it changes or dies. Strings and literals convert implicitly, so passing a long
// one as a Text argument cuts it too.
class Text {
 public:
  static constexpr std::size_t kMax = 255;

  Text() = default;
  // The pointer must not be null. The length runs to the first zero byte, whereas the view and
  // string constructors keep embedded zeros.
  Text(const char* s) : Text(std::string_view(s)) {}
  Text(std::string_view s) : bytes_(s.substr(0, kMax)) {}
  Text(const std::string& s) : Text(std::string_view(s)) {}
  Text(std::size_t count, char c) : bytes_(count < kMax ? count : kMax, c) {}

  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  char operator[](std::size_t i) const { return bytes_[i]; }
  char& operator[](std::size_t i) { return bytes_[i]; }
  // Undefined on an empty text, as are back and pop_back; test empty() first.
  char front() const { return bytes_.front(); }
  char back() const { return bytes_.back(); }

  const std::string& str() const { return bytes_; }
  std::string_view view() const { return bytes_; }
  operator std::string_view() const { return bytes_; }
  const char* c_str() const { return bytes_.c_str(); }

  Text& append(std::string_view s) {
    // Cannot wrap below zero, as the size never exceeds kMax. With 250 bytes held and 10 given,
    // room is 5 and the last 5 are dropped.
    std::size_t room = kMax - bytes_.size();
    bytes_.append(s.substr(0, room));
    return *this;
  }
  Text& operator+=(std::string_view s) { return append(s); }
  Text& operator+=(const Text& t) { return append(t.view()); }
  Text& operator+=(const char* s) { return append(std::string_view(s)); }
  Text& operator+=(char c) {
    if (bytes_.size() < kMax) bytes_.push_back(c);
    return *this;
  }
  void push_back(char c) { *this += c; }
  void pop_back() { bytes_.pop_back(); }
  void clear() { bytes_.clear(); }
  void resize(std::size_t n, char c = '\0') { bytes_.resize(n < kMax ? n : kMax, c); }
  // Unlike substr, this throws std::out_of_range when pos lies beyond the end; pos equal to the
  // size erases nothing.
  void erase(std::size_t pos, std::size_t n = std::string::npos) { bytes_.erase(pos, n); }

  // Substring from pos (0-based), at most n bytes; out-of-range pos gives empty text.
  Text substr(std::size_t pos, std::size_t n = std::string::npos) const {
    if (pos >= bytes_.size()) return Text();
    return Text(std::string_view(bytes_).substr(pos, n));
  }
  bool starts_with(std::string_view p) const { return view().starts_with(p); }
  bool ends_with(std::string_view p) const { return view().ends_with(p); }
  std::size_t find(std::string_view s, std::size_t pos = 0) const { return bytes_.find(s, pos); }
  std::size_t find(char c, std::size_t pos = 0) const { return bytes_.find(c, pos); }
  static constexpr std::size_t npos = std::string::npos;

  friend bool operator==(const Text& a, const Text& b) { return a.bytes_ == b.bytes_; }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  // Without this overload a literal would convert equally well to Text and to a view, and the
  // comparison would be ambiguous.
  friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
  friend auto operator<=>(const Text& a, const Text& b) { return a.bytes_ <=> b.bytes_; }

  friend Text operator+(Text a, std::string_view b) { return a.append(b); }
  friend Text operator+(Text a, const Text& b) { return a.append(b.view()); }
  friend Text operator+(Text a, const char* b) { return a.append(std::string_view(b)); }
  friend Text operator+(Text a, char c) { a += c; return a; }
  friend Text operator+(const char* a, const Text& b) { return Text(a).append(b.view()); }
  friend Text operator+(std::string_view a, const Text& b) { return Text(a).append(b.view()); }

 private:
  std::string bytes_;
};

}  // namespace ossmek

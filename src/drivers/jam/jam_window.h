// A read window over one of a base's files: consecutive small reads (headers
// one after the other, texts one after the other) cost one system call per
// window instead of one each. Reads take no lock, so a window may hold bytes
// older than the file; changes read what they rely on directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace ossmek::jam {

// Reads up to `length` bytes at `offset`, appended to `out`; fewer at the end
// of the file. The result is 0 or a DOS code.
int ReadAt(File& file, std::uint64_t offset, std::size_t length, std::string& out);

class FileWindow {
 public:
  explicit FileWindow(std::size_t capacity) : capacity_(capacity) {}

  // As ReadAt, through the window. A length beyond the file's end is clamped
  // to it, so a damaged length never makes a large buffer.
  int Read(File& file, std::uint64_t offset, std::size_t length, std::string& out);
  void Drop() { held_ = 0; }
  // Puts bytes this object wrote into the window where it holds them.
  void Patch(std::uint64_t offset, std::string_view bytes);

 private:
  std::size_t capacity_;
  std::vector<char> bytes_;
  std::uint64_t base_ = 0;
  std::size_t held_ = 0;
};

}  // namespace ossmek::jam

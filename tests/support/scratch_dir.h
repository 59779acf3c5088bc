// A fresh directory under the system's temporary directory, removed again at
// the end, and the whole-file byte helpers the tests build their fixtures with.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace ossmek::testing {

inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The whole file, or "" when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> serial{0};
    path_ = std::filesystem::temp_directory_path() /
            ("ossmek-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string operator/(std::string_view relative) const { return str() + "/" + std::string(relative); }

  void MakeDir(std::string_view relative) const { std::filesystem::create_directories(*this / relative); }
  // Writes the file and returns its full name.
  std::string Put(std::string_view relative, std::string_view bytes) const {
    std::string file = *this / relative;
    WriteBytes(file, bytes);
    return file;
  }
  std::string Get(std::string_view relative) const { return ReadBytes(*this / relative); }

 private:
  std::filesystem::path path_;
};

}  // namespace ossmek::testing

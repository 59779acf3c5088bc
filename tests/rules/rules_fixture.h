// Helpers shared by the rules tests: console capture, a scratch directory,
// and a runner that reports a fatal error's text instead of throwing.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "area/run_state.h"
#include "platform/console.h"
#include "platform/errors.h"

namespace ossmek::rules_test {

class ConsoleCapture {
 public:
  ConsoleCapture() {
    SetConsoleForTesting([this](std::string_view s) { text_.append(s); });
  }
  ~ConsoleCapture() { SetConsoleForTesting({}); }
  const std::string& Text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("ossmek-rules-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Path() const { return path_.string(); }
  std::string File(std::string_view name) const { return (path_ / name).string(); }
  std::string Write(std::string_view name, std::string_view content) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return File(name);
  }

 private:
  std::filesystem::path path_;
};

// "" when `f` runs through; otherwise "!" + the fatal text.
inline std::string FatalOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return "!" + e.text();
  }
  return "";
}

}  // namespace ossmek::rules_test

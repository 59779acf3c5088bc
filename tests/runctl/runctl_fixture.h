// Helpers for the run-control tests: a scratch directory, console capture
// and a fixed clock, all undone when the fixture ends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/console.h"

namespace ossmek::testing {

inline std::filesystem::path MakeScratchDirectory(const std::string& label) {
  static std::atomic<int> counter{0};
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("ossmek-" + label + "-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline LocalTime At(int year, int month, int day, int hour, int minute, int second) {
  LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

class RunctlTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = MakeScratchDirectory("runctl");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    SetConsoleForTesting([this](std::string_view bytes) { console_.append(bytes); });
    SetClockForTesting([] { return At(1998, 2, 4, 14, 3, 7); });
  }
  void TearDown() override {
    SetConsoleForTesting({});
    SetClockForTesting({});
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& bytes) const { WriteBytes(dir_ / name, bytes); }
  std::string Read(const std::string& name) const { return ReadBytes(dir_ / name); }
  const std::string& Console() const { return console_; }
  void ClearConsole() { console_.clear(); }

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
  std::string console_;
};

}  // namespace ossmek::testing

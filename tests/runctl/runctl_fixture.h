// Helpers for the run-control tests: a scratch directory that is also the
// working directory, console capture and a fixed clock, all undone when the
// fixture ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/console_capture.h"
#include "support/fixed_clock.h"
#include "support/scratch_dir.h"

namespace ossmek::testing {

class RunctlTest : public ::testing::Test {
 public:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  std::filesystem::path Path(const std::string& name) const { return dir_.path() / name; }
  void Write(const std::string& name, const std::string& bytes) const { dir_.Put(name, bytes); }
  std::string Read(const std::string& name) const { return dir_.Get(name); }
  const std::string& Console() const { return console_.Text(); }
  void ClearConsole() { console_.Clear(); }

 private:
  ScratchDir dir_;
  std::filesystem::path previous_;
  ConsoleCapture console_;
  FixedClock clock_{LocalTime{1998, 2, 4, 14, 3, 7}};
};

}  // namespace ossmek::testing

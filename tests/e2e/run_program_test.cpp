// RUN through the whole program: a program of the operator's cannot hold the
// run, flood it, leave anything running behind it, or see our environment.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

using namespace std::chrono_literals;

class RunProgramRun : public E2eTest {
 protected:
  RunResult RunRules(const std::string& rules) {
    Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA IN in\r\nRULES r.rul\r\nSCAN IN\r\n");
    WriteMsg("in", 1, MsgFixture{.subject = "hello"});
    Write("r.rul", rules);
    return Run();
  }
};

TEST_F(RunProgramRun, AProgramThatKeepsWritingEndsAtItsTimeLimit) {
  const RunResult result = RunRules("RUN TIMELIMIT 2 \"/usr/bin/yes\" STOP\r\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.errors.find("WARNING: Program /usr/bin/yes ran longer than 2 seconds and was ended\n"),
            std::string::npos)
      << result.errors;
  EXPECT_LT(result.console.size(), (4u << 20) + 4096);
}

// A process that left the program's session would have written its file
// after the time limit; the limit leaves a loaded machine time to start it.
TEST_F(RunProgramRun, WhatTheProgramStartedEndsWithIt) {
  const RunResult result = RunRules(
      "RUN TIMELIMIT 3 \"sh\" \"-c\" 'setsid sh -c \"echo \\$\\$ > left.pid; sleep 5; touch late.flg\" & "
      "until [ -s left.pid ]; do sleep 0.01; done; sleep 30' STOP\r\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.errors.find("ran longer than 3 seconds and was ended"), std::string::npos) << result.errors;
  const pid_t left = static_cast<pid_t>(std::atoi(Read("left.pid").c_str()));
  ASSERT_GT(left, 0);
  EXPECT_TRUE(::kill(left, 0) != 0 && errno == ESRCH) << "process " << left << " is still there";
  std::this_thread::sleep_for(5500ms);  // past the moment it would have written
  EXPECT_FALSE(std::filesystem::exists(Path("late.flg")));
}

TEST_F(RunProgramRun, TheProgramDoesNotSeeOurEnvironment) {
  extraEnvironment_ = {"OSSMEK_TEST_SECRET=password", "TZ=UTC"};
  const RunResult result = RunRules("RUN \"sh\" \"-c\" \"env > env.txt\" STOP\r\n");
  EXPECT_EQ(result.status, 0) << result.errors;
  const std::string environment = Read("env.txt");
  EXPECT_EQ(environment.find("OSSMEK_TEST_SECRET"), std::string::npos) << environment;
  EXPECT_NE(environment.find("TZ=UTC\n"), std::string::npos) << environment;
  EXPECT_NE(environment.find("LC_ALL=C\n"), std::string::npos) << environment;
}

}  // namespace
}  // namespace ossmek::e2e

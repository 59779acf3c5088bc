#include "platform/console.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/console_capture.h"

namespace ossmek {
namespace {

TEST(Cp437ToUtf8Test, TranscodesTheHighHalfAndKeepsTheLowHalf) {
  struct Case {
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"plain ASCII \x07 bell", "plain ASCII \x07 bell"},
      {"\xFE" " Address", "\xE2\x96\xA0 Address"},  // U+25A0
      {"\xFB(-1)", "\xE2\x88\x9A(-1)"},               // U+221A
      {"\x80\x81", "\xC3\x87\xC3\xBC"},               // Ç ü
      {"\x9E", "\xE2\x82\xA7"},                       // U+20A7 peseta
      {"\xB0\xC9\xCD\xBB", "\xE2\x96\x91\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
      {"\xE1\xE3\xEC", "\xC3\x9F\xCF\x80\xE2\x88\x9E"},  // ß π ∞
      {"\xFF", "\xC2\xA0"},                              // no-break space
      {std::string("\0", 1), std::string("\0", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUtf8(c.cp437), c.utf8);
}

TEST(ConsoleTest, TestSinkReceivesRawBytes) {
  testing::ConsoleCapture console;
  ConsoleWrite("\x07");
  ConsoleWriteLine("\xFE" " Scanning");
  EXPECT_EQ(console.Text(), "\x07\xFE Scanning\n");
}

// Runs the console writer in a child with the given locale and returns what it
// wrote to its standard output. The child decides the encoding afresh.
std::string ConsoleOutputUnder(const char* locale, std::string_view text) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  std::fflush(stdout);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::setenv("LC_ALL", locale, 1);
    ConsoleWriteLine(text);
    std::exit(0);  // stdio is flushed on exit
  }
  ::close(pipeFds[1]);
  std::string out;
  char chunk[256];
  ssize_t n;
  while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return out;
}

TEST(ConsoleTest, TranscodesOnlyUnderAUtf8Locale) {
  EXPECT_EQ(ConsoleOutputUnder("C.UTF-8", "\x07\xFE" " ok"), "\x07\xE2\x96\xA0 ok\n");
  EXPECT_EQ(ConsoleOutputUnder("C", "\x07\xFE" " ok"), "\x07\xFE ok\n");
}

}  // namespace
}  // namespace ossmek

namespace ossmek {
namespace {

TEST(ConsoleTest, QuietDropsOrdinaryLinesButNotErrors) {
  testing::ConsoleCapture console;
  SetConsoleQuiet(true);
  ConsoleWriteLine("progress");
  ConsoleWrite("partial");
  ConsoleErrorLine("WARNING: shown");
  ConsoleAlertLine("FATAL ERROR: shown");
  SetConsoleQuiet(false);
  ConsoleWriteLine("again");
  // The capture stands for a terminal, so the alert has its bell.
  EXPECT_EQ(console.Text(), "WARNING: shown\n\aFATAL ERROR: shown\nagain\n");
}

}  // namespace
}  // namespace ossmek

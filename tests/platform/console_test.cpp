#include "platform/console.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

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
  ConsoleAlertLine("stop");
  EXPECT_EQ(console.Text(), " \xFE Scanning\n\astop\n");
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
  EXPECT_EQ(ConsoleOutputUnder("C.UTF-8", "\x07\xFE" " ok"), " \xE2\x96\xA0 ok\n");
  EXPECT_EQ(ConsoleOutputUnder("C", "\x07\xFE" " ok"), " \xFE ok\n");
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

namespace ossmek {
namespace {

// Runs `make` in a child under `locale` (LOCPATH set when given) and returns
// what it made; the child asks the locale afresh.
std::string MadeUnder(const std::string& locale, const std::string& locales, const std::function<std::string()>& make) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  std::fflush(stdout);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    ::setenv("LC_ALL", locale.c_str(), 1);
    if (!locales.empty()) ::setenv("LOCPATH", locales.c_str(), 1);
    const std::string made = make();
    const bool whole = ::write(pipeFds[1], made.data(), made.size()) == static_cast<ssize_t>(made.size());
    ::_exit(whole ? 0 : 1);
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

// A locale of an 8-bit charset made for the test, or "" when localedef cannot.
std::string MadeLocale(const std::string& locales, const std::string& source, const std::string& charset) {
  const std::string name = source + "." + charset;
  const std::string make = "mkdir -p '" + locales + "' && localedef -i " + source + " -f " + charset + " '" + locales +
                           "/" + name + "' >/dev/null 2>&1";
  return std::system(make.c_str()) == 0 ? name : "";
}

struct ShownCase {
  const char* what;
  std::string text;
  // What the log (the text as written) and the console keep of "x" + text + "y".
  std::string plainLog, utf8Log, latin1Log, koi8Log;
  std::string plainConsole, utf8Console;
};

// Hostile bytes between two letters, written to the log as they are and to
// the console as CP437. A byte 0x80-0x9F written alone is a control but to a
// reader of KOI8-R; the console under a UTF-8 locale decodes its CP437.
std::vector<ShownCase> ShownCases() {
  return {
      {"raw NEL", "\x85", " ", " ", " ", "\x85", " ", "\xC3\xA0"},
      {"raw CSI", "\x9B", " ", " ", " ", "\x9B", " ", "\xC2\xA2"},
      {"raw OSC", "\x9D", " ", " ", " ", "\x9D", " ", "\xC2\xA5"},
      {"UTF-8 CSI", "\xC2\x9B", " ", " ", "\xC2 ", "\xC2\x9B", " ", "\xE2\x94\xAC\xC2\xA2"},
      {"RLO", "\xE2\x80\xAE", " ", " ", "\xE2 \xAE", "\xE2\x80\xAE", " ", "\xCE\x93\xC3\x87\xC2\xAB"},
      {"PDF", "\xE2\x80\xAC", " ", " ", "\xE2 \xAC", "\xE2\x80\xAC", " ", "\xCE\x93\xC3\x87\xC2\xBC"},
      {"line separator", "\xE2\x80\xA8", " ", " ", "\xE2 \xA8", "\xE2\x80\xA8", " ", "\xCE\x93\xC3\x87\xC2\xBF"},
      {"zero width space", "\xE2\x80\x8B", " ", " ", "\xE2  ", "\xE2\x80\x8B", " ", "\xCE\x93\xC3\x87\xC3\xAF"},
      {"zero width no-break space", "\xEF\xBB\xBF", " ", " ", "\xEF\xBB\xBF", "\xEF\xBB\xBF", " ",
       "\xE2\x88\xA9\xE2\x95\x97\xE2\x94\x90"},
      {"escape", "\x1B[2J", " [2J", " [2J", " [2J", " [2J", " [2J", " [2J"},
      {"DEL", "\x7F", " ", " ", " ", " ", " ", " "},
      {"tab", "\t", "\t", "\t", "\t", "\t", "\t", "\t"},
      {"CP437 letter", "\x81", " ", " ", " ", "\x81", " ", "\xC3\xBC"},
      {"UTF-8 letter", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9", "\xE2\x94\x9C\xE2\x8C\x90"},
      {"UTF-8 letter with a C1 byte", "\xC4\x80", "\xC4 ", "\xC4\x80", "\xC4 ", "\xC4\x80", "\xC4 ",
       "\xE2\x94\x80\xC3\x87"},
  };
}

std::string ShownEach(const std::vector<ShownCase>& cases, TextForm form) {
  std::string out;
  for (const ShownCase& c : cases) out += WithoutControls("x" + c.text + "y", form) + "\n";
  return out;
}

std::string ConsoleEach(const std::vector<ShownCase>& cases) {
  for (const ShownCase& c : cases) ConsoleWriteLine("x" + c.text + "y");
  std::fflush(stdout);
  return "";
}

// One line per case, so that a failure names the case.
void ExpectLines(const std::vector<ShownCase>& cases, const std::string& made, std::string ShownCase::*field,
                 const std::string& where) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = made.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(made.substr(start, end - start));
  ASSERT_EQ(lines.size(), cases.size()) << where << ": " << made;
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(lines[i], "x" + cases[i].*field + "y") << where << ", " << cases[i].what;
}

TEST(WithoutControlsTest, BlanksWhatTheLocalesReaderTakesForAControl) {
  const std::vector<ShownCase> cases = ShownCases();
  const auto asWritten = [&] { return ShownEach(cases, TextForm::AsWritten); };
  ExpectLines(cases, MadeUnder("C", "", asWritten), &ShownCase::plainLog, "C log");
  ExpectLines(cases, MadeUnder("C.UTF-8", "", asWritten), &ShownCase::utf8Log, "UTF-8 log");

  // The console's own writer, capture-free: what reaches standard output.
  const auto console = [&] {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return std::string("pipe failed");
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[1]);
    ConsoleEach(cases);
    ::close(STDOUT_FILENO);
    std::string out;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(n));
    return out;
  };
  ExpectLines(cases, MadeUnder("C", "", console), &ShownCase::plainConsole, "C console");
  ExpectLines(cases, MadeUnder("C.UTF-8", "", console), &ShownCase::utf8Console, "UTF-8 console");

  // 8-bit charsets: ISO-8859-1 reads 0x80-0x9F as C1 controls, KOI8-R as letters.
  const std::string locales = ::testing::TempDir() + "ossmek-console-locales";
  if (const std::string latin1 = MadeLocale(locales, "de_DE", "ISO-8859-1"); !latin1.empty())
    ExpectLines(cases, MadeUnder(latin1, locales, asWritten), &ShownCase::latin1Log, "ISO-8859-1 log");
  if (const std::string koi8 = MadeLocale(locales, "ru_RU", "KOI8-R"); !koi8.empty())
    ExpectLines(cases, MadeUnder(koi8, locales, asWritten), &ShownCase::koi8Log, "KOI8-R log");
}

// Decoded text, as a DISPLAY under a UTF-8 locale gives it: its format
// characters and C1 controls are blanks, its letters stay, in every locale.
TEST(WithoutControlsTest, DecodedTextKeepsItsLettersAndLosesItsFormatCharacters) {
  const std::string hostile = "a\xC2\x9B" "b\xE2\x80\xAE" "c\xE2\x80\xAC" "d\xE2\x80\xA8" "e\xE2\x80\x8B" "f"
                              "\xE2\x81\xA6" "g\xE2\x80\x8F" "h\xD8\x9C" "i\xE2\x80\x8D" "j\xE2\x81\xA0" "k";
  const std::string letters = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xC3\xBC\xC3\x87";  // Привет üÇ
  const auto decoded = [&] { return WithoutControls(hostile + letters, TextForm::Utf8); };
  const std::string expected = "a b c d e f g h i j k" + letters;
  EXPECT_EQ(MadeUnder("C", "", decoded), expected);
  EXPECT_EQ(MadeUnder("C.UTF-8", "", decoded), expected);
}

}  // namespace
}  // namespace ossmek

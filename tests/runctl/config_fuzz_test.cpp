// Random configuration lines built from the keywords, their arguments and
// random bytes, read in sequence as one file would be: each line ends in
// success, a FatalError or a RunError, never in a crash or another exception.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "drivers/drivers.h"
#include "platform/errors.h"
#include "runctl/activity_log.h"
#include "runctl/config_reader.h"
#include "runctl_fixture.h"

namespace ossmek {
namespace {

constexpr int kFiles = 150;
constexpr int kMaxLinesPerFile = 12;

const std::vector<std::string> kKeywords = {
    "ADDRESS", "LOG", "RULES", "SCAN", "INCLUDE", "TEARLINE", "ADDTEAR", "LOGID", "ORIGIN", "NETAREA",
    "ECHOAREA", "DUPEAREA", "BADAREA", "EXEC", "address", "Scan", "FOO", "", ";", "\t", "\b"};
const std::vector<std::string> kWords = {
    "N", "E", "n", "e.rul", "r.rul", "bin.rul", "inc.cfg", "self.cfg", "nosuch", "adir", "l.log", "FD",
    "POP", "POPY2K", "XX", "-$", "-J", "-H", "-F", "-X", "ON", "off", "yes", "2:280/5", "2:280/5.1",
    "70000:1/1", ":", "/", "2:", "2:280", "2:280/5.", "-1:1/1", "$1:1/1", "99999999999:1/1", "", " ",
    "\t", "\b", "\xFE", "\xFF", "@", "\"", std::string(120, 'x'), std::string(260, 'y')};

const std::vector<std::pair<std::string, std::vector<std::string>>> kGoodLines = {
    {"ADDRESS", {"2:280/5", "2:280/5.1", "1:1/1"}},
    {"LOG", {"FD l.log", "POP l.log", "POPY2K l.log", "FD"}},
    {"RULES", {"r.rul", "r.rul", "bin.rul"}},
    {"SCAN", {"N", "E", "N", "B"}},
    {"NETAREA", {"N n", "N n -F", "N adir"}},
    {"ECHOAREA", {"E n", "E nosuch"}},
    {"BADAREA", {"B n -X"}},
    {"EXEC", {"e.rul", "r.rul"}},
    {"INCLUDE", {"inc.cfg"}},
    {"TEARLINE", {"t", ""}},
    {"ADDTEAR", {"ON", "off"}},
    {"LOGID", {"ID", std::string(30, 'i')}},
    {"ORIGIN", {"o"}},
    {"UMASK", {"022", "0077", "8"}},
};

class Lines {
 public:
  explicit Lines(std::uint32_t seed) : random_(seed) {}

  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // Mostly lines that work, so that a file gets past its first lines; some
  // with a random word or random bytes.
  std::string Line() {
    std::string line(static_cast<std::size_t>(Below(3)), ' ');
    if (Below(3) != 0) {
      const auto& [keyword, arguments] = kGoodLines[static_cast<std::size_t>(Below(static_cast<int>(kGoodLines.size())))];
      line += keyword + " " + arguments[static_cast<std::size_t>(Below(static_cast<int>(arguments.size())))];
      if (Below(4) == 0) line += " " + Word();
      return line;
    }
    line += kKeywords[static_cast<std::size_t>(Below(static_cast<int>(kKeywords.size())))];
    for (int n = Below(5); n > 0; --n) line += (Below(5) == 0 ? "\t" : " ") + Word();
    return line;
  }

 private:
  std::string Word() {
    if (Below(8) == 0) return RandomBytes(static_cast<std::size_t>(Below(20)));
    return kWords[static_cast<std::size_t>(Below(static_cast<int>(kWords.size())))];
  }

  // No path separators: every file a line names stays in the scratch directory.
  std::string RandomBytes(std::size_t n) {
    std::string out;
    while (out.size() < n) {
      char c = static_cast<char>(Below(256));
      if (c != '/' && c != '\\') out += c;
    }
    return out;
  }

  std::mt19937 random_;
};

// Open file descriptors of this process.
std::size_t OpenFiles() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class ConfigFuzzTest : public testing::RunctlTest {
 protected:
  void SetUp() override {
    RunctlTest::SetUp();
    RegisterDrivers();
    std::filesystem::create_directory(Path("n"));
    std::filesystem::create_directory(Path("adir"));
    std::string header(190, '\0');
    header.replace(0, 5, "Alice");
    header.replace(72, 1, "x");
    Write("n/1.MSG", header + "\x01MSGID: 2:280/5 1\rtext\r" + std::string(1, '\0'));
    Write("n/2.MSG", "short");
    Write("r.rul", "DISPLAY \"@FROM@ @SUBJECT@\"\r\nIF SUBJECT CONTAINS \"x\" THEN SETFLAG CRASH END\r\nSTOP\r\n");
    Write("e.rul", "DISPLAY \"@TEARLINE@\"\r\nSTOP\r\n");
    Write("bin.rul", std::string("\x00\xFF\x01\r\nIF (", 9));
    Write("inc.cfg", "; included\r\nTEARLINE t\r\nNETAREA N n\r\n");
    Write("self.cfg", "INCLUDE self.cfg\r\n");
  }
};

TEST_F(ConfigFuzzTest, RandomLinesEndInSuccessOrTheirErrors) {
  Lines lines(19980204);
  int fatal = 0, failed = 0, done = 0;
  const std::size_t openBefore = OpenFiles();
  for (int file = 0; file < kFiles; ++file) {
    RunState state;
    InstallActivityLog(state);
    for (int n = 1 + lines.Below(kMaxLinesPerFile); n > 0; --n) {
      std::string line = lines.Line();
      try {
        ProcessConfigLine(state, line);
      } catch (const FatalError& error) {
        ++fatal;
        EXPECT_FALSE(error.text().empty()) << line;
        EXPECT_LE(error.text().size(), Text::kMax) << line;
        break;  // a fatal error ends the run
      } catch (const RunError& error) {
        ++failed;
        EXPECT_NE(error.code(), 0) << line;
        break;
      }
      ++done;
      EXPECT_EQ(state.Script.ScriptLineNumber, 0) << "a configuration line left a script line behind: " << line;
    }
    CloseActivityLog(state);
  }
  // The lines reach past the first error: some files succeed and some fail both ways.
  EXPECT_GT(fatal, 0);
  EXPECT_GT(failed, 0);
  EXPECT_GT(done, kFiles);
  // Runs that end early leave no file open: not the log, an include or an area.
  EXPECT_EQ(OpenFiles(), openBefore);
}

// A fatal text is a text like any other: a long file name cuts it at 255 bytes.
TEST_F(ConfigFuzzTest, FatalTextsWithLongNamesAreCutTo255Bytes) {
  const std::string name(250, 'Y');
  const std::pair<std::string, std::string> cases[] = {
      {"EXEC " + name, "Unable to find Exec file: " + name},
      {"RULES " + name, "Unable to find rules file: " + name},
      {"LOG " + name, "Unknown log style - " + name},
  };
  for (const auto& [line, fatal] : cases) {
    RunState state;
    try {
      ProcessConfigLine(state, line);
      ADD_FAILURE() << "no fatal error for " << line.substr(0, 20);
    } catch (const FatalError& error) {
      EXPECT_EQ(error.text(), fatal.substr(0, Text::kMax)) << line.substr(0, 20);
    }
  }
}

}  // namespace
}  // namespace ossmek

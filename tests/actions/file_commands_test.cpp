/*
 * Runs APPEND, TOUCH and DELETEFILE on real files in the scratch directory and checks the files
 * afterwards. Single commands go through Run; cases about what follows a command, or about IF
 * branches, go through RunRules with a whole script. Failures come in two kinds that the tests
 * keep apart: FatalError, compared by its text, and RunError, compared by its code.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "action_fixture.h"
#include "rules/interpreter.h"

namespace ossmek::testing {
namespace {

class FileCommandTest : public ActionTest {
 protected:
  std::string Path(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(FileCommandTest, AppendCreatesThenAppendsExpandedLines) {
  SetMessage(Message("Hi\r"));
  std::string log = Path("fwd.log");
  Run("APPEND '" + log + "' 'Forwarded @SUBJ@ from @FROM@'");
  Run("APPEND '" + log + "' Second");
  EXPECT_EQ(ReadFile(log), "Forwarded Greetings from Alice\r\nSecond\r\n");
}

// An unquoted text ends at the first space. Hello is written before World is read as the next
// command, so the file has its line although the run then fails.
TEST_F(FileCommandTest, AppendReadsOneWordUnquoted) {
  std::string log = Path("log.txt");
  try {
    RunRules(state, nullptr, "", "APPEND " + log + " Hello World STOP");
    ADD_FAILURE() << "the second word is read as a command";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.text(), "Unknown command - \"WORLD\"");
  }
  EXPECT_EQ(ReadFile(log), "Hello\r\n");
}

TEST_F(FileCommandTest, AppendNameFromTheSenderStaysInItsDirectory) {
  MemoryMessage m = Message("Hi\r");
  // Taken literally from a/b, this name would climb two levels and point at etc/x.log in the
  // scratch directory.
  m.from = "../../etc/x";
  SetMessage(m);
  std::filesystem::create_directories(dir / "a" / "b");
  Run("APPEND '" + Path("a/b") + "/@FROM@.log' line");
  EXPECT_FALSE(std::filesystem::exists(dir / "etc"));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "a" / "b")) {
    ++files;
    // The first dot must be the one of .log, which shows that no dot of the sender's name was
    // kept.
    EXPECT_EQ(entry.path().filename().string().find('.'), entry.path().filename().string().find(".log"));
  }
  EXPECT_EQ(files, 1);
}

TEST_F(FileCommandTest, AppendWritesTheSendersTextAsOneLine) {
  MemoryMessage m = Message("Hi\r");
  // The carriage return and the \x01 each become a space, so the name stays on one line and ends
  // in a space.
  m.from = "Mallory\rBoss\x01";
  SetMessage(m);
  std::string list = Path("names.lst");
  Run("APPEND '" + list + "' '@FROM@'");
  EXPECT_EQ(ReadFile(list), "Mallory Boss \r\n");
}

TEST_F(FileCommandTest, AppendThatCannotWriteIsARunTimeFailure) {
  // This device opens normally and fails on writing, which separates the RunError expected here
  // from the FatalError of a failed open.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  try {
    Run("APPEND /dev/full 'lost line'");
    ADD_FAILURE() << "a write to a full device passed as success";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 101);
  }
}

TEST_F(FileCommandTest, AppendOpenErrorsAreFatal) {
  std::string inMissingDir = Path("nodir/x.log");
  EXPECT_EQ(FatalText("APPEND '" + inMissingDir + "' x"), "Unable to open " + inMissingDir + " for append");
  EXPECT_EQ(FatalText("APPEND '" + dir.string() + "' x"), "Unable to open " + dir.string() + " for append");
}

TEST_F(FileCommandTest, TouchCreatesAndLeavesExistingAlone) {
  std::string flag = Path("SCAN.FLG");
  Run("TOUCH '" + flag + "'");
  EXPECT_TRUE(std::filesystem::exists(flag));
  EXPECT_EQ(std::filesystem::file_size(flag), 0u);

  WriteFile("SCAN.FLG", "keep");
  // The word struct is needed because stat is also the name of a function.
  struct stat before {};
  ::stat(flag.c_str(), &before);
  Run("TOUCH '" + flag + "'");
  struct stat after {};
  ::stat(flag.c_str(), &after);
  EXPECT_EQ(ReadFile(flag), "keep");
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // A new time set within the same second would pass the comparison of seconds, so the nanoseconds
  // are compared too.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  EXPECT_EQ(FatalText("TOUCH '" + dir.string() + "'"), "Unable to touch \"" + dir.string() + "\"");
  std::string inMissingDir = Path("FLAGS/SCAN.FLG");
  EXPECT_EQ(FatalText("TOUCH '" + inMissingDir + "'"), "Unable to touch \"" + inMissingDir + "\"");
}

TEST_F(FileCommandTest, DeleteFileRemovesOrFails) {
  WriteFile("x.flg", "x");
  Run("DELETEFILE '" + Path("x.flg") + "'");
  EXPECT_FALSE(std::filesystem::exists(dir / "x.flg"));

  WriteFile("ro.flg", "x");
  // POSIX lets a file without write permission be removed when its directory is writable, so the
  // refusal has to come from the command itself.
  ASSERT_EQ(::chmod(Path("ro.flg").c_str(), 0444), 0);  // the DOS read-only attribute
  std::filesystem::create_directory(dir / "sub");
  // The first row relies on x.flg having been deleted above. A missing file gives 2, a missing
  // directory 3, and a read-only file or a directory 5.
  const std::pair<std::string, int> failures[] = {
      {"x.flg", 2}, {"nodir/x.flg", 3}, {"ro.flg", 5}, {"sub", 5}};
  for (const auto& [name, code] : failures) {
    try {
      Run("DELETEFILE '" + Path(name) + "'");
      ADD_FAILURE() << name << " was deleted";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code(), code) << name;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "ro.flg"));
}

// Guard files named by the month or the area are written like APPEND's names,
// and a sender's name cannot take them out of their directory.
TEST_F(FileCommandTest, TouchAndDeleteExpandTheirNames) {
  MemoryMessage m = Message("Hi\r");
  m.from = "../x";
  SetMessage(m);
  Run("TOUCH '" + Path("@AREATAG@-@FROM@.flg") + "'");
  // The three characters ../ each become an underscore, so ../x gives ___x. DELETEFILE must build
  // the same name from the same pattern to find the file.
  EXPECT_TRUE(std::filesystem::exists(dir / "ECHO-___x.flg"));
  EXPECT_FALSE(std::filesystem::exists(dir / "@AREATAG@-@FROM@.flg"));
  Run("DELETEFILE '" + Path("@AREATAG@-@FROM@.flg") + "'");
  EXPECT_FALSE(std::filesystem::exists(dir / "ECHO-___x.flg"));
}

TEST_F(FileCommandTest, SkippedBranchTouchesNoFile) {
  WriteFile("keep.txt", "k");
  Run("APPEND '" + Path("a.log") + "' x", false);
  Run("TOUCH '" + Path("t.flg") + "'", false);
  Run("DELETEFILE '" + Path("keep.txt") + "'", false);
  // Deleting a missing file raises RunError when the command takes effect; here it has to pass
  // quietly.
  Run("DELETEFILE '" + Path("none.txt") + "'", false);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.log"));
  EXPECT_FALSE(std::filesystem::exists(dir / "t.flg"));
  EXPECT_TRUE(std::filesystem::exists(dir / "keep.txt"));
}

// APPEND expands its arguments also where it does nothing; a RUN inside them
// runs only where the APPEND takes effect.
TEST_F(FileCommandTest, ProgramsInExpandedTextsRunOnlyWhereTheStatementTakesEffect) {
  SetMessage(Message("Hi\r"));
  const std::string flag = Path("ran.flg");
  // The second 'sh' fills the shell's $0, so the flag path arrives as $1 and the file it creates
  // proves that the program ran.
  const std::string append =
      "APPEND '" + Path("x.log") + "' {@IF[RUN 'sh' '-c' 'touch $1' 'sh' '" + flag + "',ran,skipped]@}";
  RunRules(state, source.get(), "ECHO", "IF FALSE THEN " + append + " END STOP");
  EXPECT_FALSE(std::filesystem::exists(flag));
  RunRules(state, source.get(), "ECHO", "IF TRUE THEN " + append + " END STOP");
  EXPECT_TRUE(std::filesystem::exists(flag));
  EXPECT_EQ(ReadFile(Path("x.log")), "ran\r\n");
}

}  // namespace
}  // namespace ossmek::testing

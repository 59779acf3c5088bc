/*
 * Runs whole rules scripts that start real programs and compares what reaches the console, or a
 * file the program wrote, with the expected text. The scripts go through RunRules or CheckRules
 * with one prepared message, so parsing, expansion, starting the program and judging its exit are
 * tested together. The programs are ordinary Unix tools such as sh, cat, yes and sleep, which must
 * be on the search path. Within a test the run state is kept from one script to the next, so
 * options set and warnings already given carry over.
 */
#include "rules/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "rules/interpreter.h"
#include "rules_fixture.h"
#include "support/console_capture.h"
#include "support/memory_area.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using rules_test::FatalOf;
using testing::ConsoleCapture;
using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;
using testing::ScratchDir;

class RunProgramTest : public ::testing::Test {
 protected:
  // The sender holds a carriage return and a control character, the subject holds shell syntax,
  // and the text has a control line, an empty line, a SEEN-BY line and no final line end. The
  // sender's literal is split because B is a hex digit and would otherwise be read as part of the
  // \x01 escape.
  RunProgramTest() {
    MemoryMessage m;
    m.from = "Mallory\r\x01" "Boss";
    m.to = "All";
    m.subject = "Cheap $(rm -rf ~) `pills`";
    m.date = "07-04-97";
    m.time = "08:30:00";
    m.orig = {2, 280, 5, 1};
    m.dest = {2, 280, 6, 0};
    m.text = "\x01MSGID: 2:280/5.1 1234abcd\rBuy now\r\rSEEN-BY: 280/5\rBye";
    MemoryArea::Add(*base, m);
    area.SeekFrom(1);
    area.ReadMessage();
  }

  // Console and warnings, or "!" + the fatal text.
  std::string Run(const std::string& script) {
    // Each result holds only its own script's output, although the state lives on.
    console.Clear();
    std::string fatal = FatalOf([&] { RunRules(state, &area, "SPAMTRAP", script); });
    return fatal.empty() ? console.Text() : fatal;
  }

  std::string Quoted(const std::string& s) const { return "\"" + s + "\""; }

  ScratchDir dir;
  // Must stay ahead of area, which is initialized from it; members are initialized in the order
  // they are declared.
  std::shared_ptr<MemoryBase> base = std::make_shared<MemoryBase>();
  MemoryArea area{base};
  RunState state;
  ConsoleCapture console;
};

TEST_F(RunProgramTest, TrueWhenTheProgramExitsWithZero) {
  EXPECT_EQ(Run("IF RUN true THEN DISPLAY yes ELSE DISPLAY no END STOP"), "yes\n");
  EXPECT_EQ(Run("IF RUN false THEN DISPLAY yes ELSE DISPLAY no END STOP"), "no\n");
  // Arguments are the quoted words after the program, in either kind of quotes; the first unquoted
  // word, here OR, belongs to the script again.
  EXPECT_EQ(Run("IF RUN \"sh\" \"-c\" \"exit 2\" OR RUN 'true' THEN DISPLAY either END STOP"), "either\n");
  EXPECT_EQ(Run("IF NOT (RUN sh '-c' 'exit 1') AND TRUE THEN DISPLAY ok END STOP"), "ok\n");
}

// Every argument is one argument, expanded, with what the message gives
// made harmless; nothing is split or read by a shell.
TEST_F(RunProgramTest, ArgumentsArriveWholeAndExpanded) {
  // The inner sh prints each argument it received in brackets on its own line, with 'sh' filling
  // $0. Three lines therefore mean three arguments. The two control characters in the sender
  // became two blanks.
  EXPECT_EQ(Run("RUN sh '-c' 'printf \"[%s]\\n\" \"$@\"' 'sh' '@SUBJECT@' \"@FROM@\" [@MSGNUM@ in @AREATAG@] STOP"),
            "[Cheap $(rm -rf ~) `pills`]\n[Mallory  Boss]\n[1 in SPAMTRAP]\n");
}

// The message never chooses the program: its name is not expanded.
TEST_F(RunProgramTest, TheProgramNameIsTakenAsWritten) {
  // With the name expanded, @SUBJECT@ would become the program true and the script would display
  // "ran". The message is read again because the area already holds the earlier one.
  base->messages[0].subject = "true";
  area.SeekFrom(1);
  area.ReadMessage();
  EXPECT_EQ(Run("IF RUN '@SUBJECT@' THEN DISPLAY ran ELSE DISPLAY no END STOP"),
            "WARNING: Program @SUBJECT@ not found\nno\n");
  ::setenv("OSSMEK_TEST_CHECKER", "true", 1);
  // Unlike message fields, a variable from the environment may name the program.
  EXPECT_EQ(Run("IF RUN $OSSMEK_TEST_CHECKER THEN DISPLAY ran END STOP"), "ran\n");
  ::unsetenv("OSSMEK_TEST_CHECKER");
}

TEST_F(RunProgramTest, TheMessageIsTheProgramsInput) {
  const std::string copy = dir / "input.txt";
  EXPECT_EQ(Run("RUN sh '-c' 'cat > \"$1\"' 'sh' " + Quoted(copy) + " STOP"), "");
  // The control line loses its \x01 and joins the header, and SEEN-BY is left out. The empty line
  // in the body stays, and Bye gets the line end it lacked.
  EXPECT_EQ(dir.Get("input.txt"),
            "From: Mallory  Boss\n"
            "To: All\n"
            "Subject: Cheap $(rm -rf ~) `pills`\n"
            "Date: 07-04-97 08:30:00\n"
            "Orig: 2:280/5.1\n"
            "Dest: 2:280/6\n"
            "Area: SPAMTRAP\n"
            "MSGID: 2:280/5.1 1234abcd\n"
            "\n"
            "Buy now\n"
            "\n"
            "Bye\n");
}

TEST_F(RunProgramTest, OutputReachesTheConsoleWithoutControlCharacters) {
  // Escape and tab each become a blank, the carriage return before the line end disappears, and
  // the unfinished last line is closed.
  EXPECT_EQ(Run("RUN sh '-c' 'printf \"a\\033[2Jb\\tc\\r\\nnext\"' STOP"), "a [2Jb c\nnext\n");
}

TEST_F(RunProgramTest, NothingRunsInABranchNotTakenNorInACheck) {
  const std::string flag = dir / "ran.flg";
  const std::string touch = "sh '-c' 'touch \"$1\"' 'sh' " + Quoted(flag);
  EXPECT_EQ(Run("IF FALSE THEN RUN " + touch + " IF RUN " + touch + " THEN END END STOP"), "");
  EXPECT_EQ(Run("IF TRUE THEN ELSE IF FALSE OR RUN " + touch + " THEN END END STOP"), "");
  EXPECT_FALSE(std::filesystem::exists(flag));
  state.Options.CheckOnly = true;
  EXPECT_EQ(FatalOf([&] { CheckRules(state, &area, "SPAMTRAP", "IF RUN " + touch + " THEN RUN " + touch +
                                                                 " END RUN " + touch + " STOP"); }),
            "");
  EXPECT_FALSE(std::filesystem::exists(flag));
  state.Options.CheckOnly = false;
  // The same command must create the file once it is really run; otherwise its absence above would
  // prove nothing.
  EXPECT_EQ(Run("IF TRUE THEN RUN " + touch + " END STOP"), "");
  EXPECT_TRUE(std::filesystem::exists(flag));
}

TEST_F(RunProgramTest, FailuresAreWarnings) {
  EXPECT_EQ(Run("IF RUN ossmek-no-such-checker THEN DISPLAY yes ELSE DISPLAY no END STOP"),
            "WARNING: Program ossmek-no-such-checker not found\nno\n");
  EXPECT_EQ(Run("IF RUN ossmek-no-such-checker THEN DISPLAY yes ELSE DISPLAY no END STOP"), "no\n")
      << "said once per program and run";
  // As a statement a nonzero exit is warned about, while in a condition it is simply the answer
  // false.
  EXPECT_EQ(Run("RUN sh '-c' 'exit 4' STOP"), "WARNING: Program sh ended with exit code 4\n");
  // $$ is the shell's own process, so it kills itself. Ending by a signal is warned about even in
  // a condition.
  EXPECT_EQ(Run("IF RUN sh '-c' 'kill -KILL $$' THEN END STOP"), "WARNING: Program sh ended by signal 9\n");
}

TEST_F(RunProgramTest, ATimeLimitEndsTheProgram) {
  EXPECT_EQ(Run("IF RUN TIMELIMIT 1 sleep '30' THEN DISPLAY yes ELSE DISPLAY no END STOP"),
            "WARNING: Program sleep ran longer than 1 second and was ended\nno\n");
  EXPECT_EQ(Run("IF RUN timelimit 5 true THEN DISPLAY yes END STOP"), "yes\n");
  EXPECT_EQ(Run("RUN TIMELIMIT 0 true STOP"), "!A TIMELIMIT must be 1 second or more");
  EXPECT_EQ(Run("RUN TIMELIMIT x true STOP"), "!Expected Digit");
}

// Its output is shown up to the limit, and writing without pause does not
// keep it past its time.
TEST_F(RunProgramTest, AProgramThatKeepsWritingIsCutShortAndEnded) {
  // The cap of 4 MiB is 4194304 bytes, which at 256 bytes a line is exactly 16384 lines, so a
  // capped output still ends on a whole line.
  const std::string line(255, 'x');  // 256 bytes with its line end
  const std::string output = Run("IF RUN TIMELIMIT 1 yes '" + line + "' THEN DISPLAY yes ELSE DISPLAY no END STOP");
  // How much it wrote in its second depends on the machine; never more than
  // the cap is shown, and the time limit holds whatever it writes.
  const std::string cap = "WARNING: Program yes wrote more than 4 MiB of output; the rest was not shown\n";
  const std::string end = "WARNING: Program yes ran longer than 1 second and was ended\nno\n";
  // On failure only the last 300 characters are printed, as the output can run to megabytes.
  ASSERT_TRUE(output.ends_with(end)) << output.substr(output.size() > 300 ? output.size() - 300 : 0);
  // The closing warnings are stripped from the back, first the time limit and then the cap if
  // present, leaving only what the program wrote.
  std::string shown = output.substr(0, output.size() - end.size());
  const bool capped = shown.ends_with(cap);
  if (capped) shown.resize(shown.size() - cap.size());
  ASSERT_EQ(shown.size() % (line.size() + 1), 0u);
  const std::size_t lines = shown.size() / (line.size() + 1);
  EXPECT_LE(lines, 16384u);
  EXPECT_EQ(capped, lines == 16384u) << lines << " lines shown";
  for (std::size_t at = 0; at < shown.size(); at += line.size() + 1)
    ASSERT_EQ(shown.compare(at, line.size() + 1, line + "\n"), 0) << "line " << at / (line.size() + 1);
}

TEST_F(RunProgramTest, TrialRunsShowTheStatementAndRunTheCondition) {
  state.Options.DryRun = true;
  // The absence of a warning about exit code 4 shows that the statement was not run. The condition
  // does run, since its result chooses the branch.
  EXPECT_EQ(Run("RUN sh '-c' 'exit 4' '@TO@' IF RUN true THEN DISPLAY tested END STOP"),
            "would run sh \"-c\" \"exit 4\" \"All\"\ntested\n");
}

TEST_F(RunProgramTest, WithoutAMessageTheInputIsEmpty) {
  const std::string copy = dir / "input.txt";
  console.Clear();
  // Calls RunRules directly because Run() passes the prepared area each time.
  RunRules(state, nullptr, "", "RUN sh '-c' 'cat > \"$1\"' 'sh' " + Quoted(copy) + " STOP");
  // Tells an empty input apart from a program that never started.
  EXPECT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(dir.Get("input.txt"), "");
}

}  // namespace
}  // namespace ossmek

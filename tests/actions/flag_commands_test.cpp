/*
 * Checks SETFLAG and CLEARFLAG on the current message: the attribute bits they change, the changed
 * mark they leave in the script state, and the errors they raise. The later tests confirm that a
 * change is visible to what runs next, both to a FORWARD in a separate run and to a condition in
 * the same script.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "action_fixture.h"
#include "rules/interpreter.h"

namespace ossmek::testing {
namespace {

struct FlagCase {
  const char* name;
  std::uint16_t bit;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class FlagTest : public ActionTest, public ::testing::WithParamInterface<FlagCase> {};

// The source starts with no attributes, so comparing the whole word proves that no other bit was
// touched. The command is given in both cases of letters, as are the names in the table.
TEST_P(FlagTest, SetsAndClearsTheAttribute) {
  const FlagCase& c = GetParam();
  SetMessage(Message("Hi\r"));
  Run(std::string("setflag ") + c.name);
  EXPECT_EQ(source->Record().attributes, c.bit);
  EXPECT_TRUE(state.Script.CurrentMessageChanged);
  Run(std::string("CLEARFLAG ") + c.name);
  EXPECT_EQ(source->Record().attributes, 0);
}

// FREQ and FILEREQ share 0x0800, and PRIV and PRIVATE share 0x0001.
INSTANTIATE_TEST_SUITE_P(Names, FlagTest,
                         ::testing::Values(FlagCase{"LOCAL", 0x0100}, FlagCase{"rcvd", 0x0004},
                                           FlagCase{"Crash", 0x0002}, FlagCase{"KILLSENT", 0x0080},
                                           FlagCase{"FATTACH", 0x0010}, FlagCase{"REQRCT", 0x1000},
                                           FlagCase{"REQAUD", 0x4000}, FlagCase{"RETRCT", 0x2000},
                                           FlagCase{"FREQ", 0x0800}, FlagCase{"FILEREQ", 0x0800},
                                           FlagCase{"PRIV", 0x0001}, FlagCase{"PRIVATE", 0x0001}),
                         [](const auto& info) { return std::string(info.param.name); });

class FlagCommandTest : public ActionTest {};

TEST_F(FlagCommandTest, EchoFlag) {
  SetMessage(Message("Hi\r"));
  Run("CLEARFLAG ECHO");
  EXPECT_FALSE(source->Has(Flag::Echoed));
  Run("SETFLAG ECHO");
  EXPECT_TRUE(source->Has(Flag::Echoed));
}

// The second run drops the flag from its copy only through CRASH=FALSE; index 1 is that second
// copy in the same base.
TEST_F(FlagCommandTest, SetFlagIsSeenByForward) {
  SetMessage(Message("Hi\r"));
  Run("SETFLAG CRASH");
  Run("FORWARD (AREA=NETMAIL)");
  EXPECT_EQ(Saved('H').attributes, 0x0002);
  Run("FORWARD (AREA=NETMAIL CRASH=FALSE)");
  EXPECT_EQ(Saved('H', 1).attributes, 0);
}

// The flag changes before IF is evaluated within one script. With attributes 0, SETFLAG makes
// ISCRASH true and "on" is shown; a value remembered from before the change would show "off".
TEST_F(FlagCommandTest, ChangedFlagIsSeenByLaterConditions) {
  const struct {
    std::uint16_t attributes;
    const char* script;
  } cases[] = {
      {0, "SETFLAG crash IF ISCRASH THEN DISPLAY on ELSE DISPLAY off END STOP"},
      {0x0002, "CLEARFLAG CRASH IF NOT ISCRASH THEN DISPLAY on ELSE DISPLAY off END STOP"},
  };
  for (const auto& c : cases) {
    LetterBase('S') = std::make_shared<MemoryBase>();
    MemoryMessage m = Message("Hi\r");
    m.attributes = c.attributes;
    SetMessage(m);
    ConsoleCapture shown;
    RunRules(state, source.get(), "ECHO", c.script);
    EXPECT_EQ(shown.Text(), "on\n") << c.script;
  }
}

// An unknown name is an error only when the command is carried out. In a skipped branch it passes
// and leaves the message unmarked, but a quoted string where a token belongs still fails.
TEST_F(FlagCommandTest, Errors) {
  SetMessage(Message("Hi\r"));
  EXPECT_EQ(FatalText("SETFLAG sent"), "Unknown flag SENT for Setflag");
  EXPECT_EQ(FatalText("CLEARFLAG SENT"), "Unknown flag SENT for Clearflag");
  EXPECT_EQ(FatalText("SETFLAG SENT", false), "");
  EXPECT_FALSE(state.Script.CurrentMessageChanged);
  EXPECT_EQ(FatalText("SETFLAG 'x'", false), "Expected token");

  source.reset();
  EXPECT_EQ(FatalText("SETFLAG CRASH", false), "Attempt to Set/Clear flag without a current Message");
  EXPECT_EQ(FatalText("CLEARFLAG CRASH"), "Attempt to Set/Clear flag without a current Message");
}

}  // namespace
}  // namespace ossmek::testing

// Slips a new user makes, each with the lines that name its real cause, or
// with no error where the slip is harmless (a trailing blank, a tab between
// words). Every case runs once for real, over one message, and once under
// --check; the fixed texts stay and the reason line says what they do not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

class CauseTexts : public E2eTest {};

constexpr const char* kAreas = "ADDRESS 2:280/5\r\nNETAREA NETMAIL netmail\r\nECHOAREA BAD bad\r\nRULES r.rul\r\n";

// One slip: the files and arguments that make it, and the exact standard error of both runs. An
// empty runErrors also means that the run must end with status 0.
struct CauseCase {
  const char* name;
  std::string config;
  std::string rules;
  std::vector<std::string> arguments;
  std::string runErrors;    // standard error of the run
  std::string checkErrors;  // standard error of the --check
};

std::string ScriptError(const std::string& text, int line, const std::string& reason) {
  const std::string place = "  at r.rul line " + std::to_string(line) + "\n  reason: " + reason + "\n";
  return "FATAL ERROR: " + text + " on line " + std::to_string(line) + "\n" + place;
}
// The same slip as --check words it: ERROR instead of FATAL ERROR, and the line number only in the
// place line.
std::string ScriptProblem(const std::string& text, int line, const std::string& reason) {
  return "ERROR: " + text + "\n  at r.rul line " + std::to_string(line) + "\n  reason: " + reason + "\n";
}
// For ossmek.cfg the first line ends in "in Config file" and carries no number; the number stands
// only in the place line.
std::string ConfigError(const std::string& text, int line, const std::string& reason) {
  return "FATAL ERROR: " + text + " in Config file\n  at ossmek.cfg line " + std::to_string(line) +
         "\n  reason: " + reason + "\n";
}
// The --check form of ConfigError, without "in Config file".
std::string ConfigProblem(const std::string& text, int line, const std::string& reason) {
  return "ERROR: " + text + "\n  at ossmek.cfg line " + std::to_string(line) + "\n  reason: " + reason + "\n";
}

TEST_F(CauseTexts, EachSlipIsNamedOrHarmless) {
  // The sound configuration for the cases whose slip is in the rules. Without its SCAN line no
  // message would be read.
  const std::string scan = std::string(kAreas) + "SCAN NETMAIL\r\n";
  const std::string stop = "STOP\r\n";
  // Used for the run and the check alike: this error has no ERROR form under --check, and its
  // place is the command line instead of a file and line.
  const std::string commandLine =
      "FATAL ERROR: Unknown command \"FOO\" in Config file\n  at command line\n"
      "  reason: the error is on the command line, not in the configuration\n";
  const CauseCase cases[] = {
      {"blanks around an address", "ADDRESS 2:280/5 \r\nADDRESS \t2:280/6\t\r\n", stop, {}, "", ""},
      {"a comment after an address", "ADDRESS 2:280/5 ; main\r\n", stop, {},
       ConfigError("Bad Address format - Expected \".\"", 1,
                   "unexpected \"; main\" after the address 2:280/5 (a configuration line holds no comment after "
                   "its value)"),
       ConfigProblem("Bad Address format - Expected \".\"", 1,
                     "unexpected \"; main\" after the address 2:280/5 (a configuration line holds no comment "
                     "after its value)")},
      {"a domain after an address", "ADDRESS 2:280/5@fidonet\r\n", stop, {},
       ConfigError("Bad Address format - Expected \".\"", 1,
                   "unexpected \"@fidonet\" after the address 2:280/5 (an address is written here without a domain)"),
       ConfigProblem("Bad Address format - Expected \".\"", 1,
                     "unexpected \"@fidonet\" after the address 2:280/5 (an address is written here without a "
                     "domain)")},
      {"tabs between the words of area and SCAN lines",
       "ADDRESS\t2:280/5\r\nNETAREA\tNETMAIL\tnetmail\r\nRULES\tr.rul\r\nSCAN\tNETMAIL\r\n", stop, {}, "", ""},
      {"a trailing blank after a SCAN tag", std::string(kAreas) + "SCAN NETMAIL \r\nSCAN NETMAIL\t \r\n", stop, {},
       "", ""},
      {"a tab before a keyword still makes a comment", std::string(kAreas) + "\tSCAN NOSUCH\r\n", stop, {}, "",
       "WARNING: Line starts with a tab and is a comment: its SCAN does nothing\n  at ossmek.cfg line 5\n"},
      {"a misspelt keyword", "ADRESS 2:280/5\r\n", stop, {},
       ConfigError("Unknown configuration option in file - ADRESS Line was: \"ADRESS 2:280/5\"", 1,
                   "did you mean ADDRESS?"),
       ConfigProblem("Unknown configuration option in file - ADRESS Line was: \"ADRESS 2:280/5\"", 1,
                     "did you mean ADDRESS?")},
      {"ENDIF", scan, "IF ISNETMAIL THEN\r\n  DISPLAY x\r\nENDIF\r\nSTOP\r\n", {},
       ScriptError("Unknown variable - STOP", 4,
                   "the ENDIF on line 3 is read as END and then a new IF: END alone closes an IF"),
       ScriptProblem("Unknown variable - STOP", 4,
                     "the ENDIF on line 3 is read as END and then a new IF: END alone closes an IF")},
      {"ENDIF before the next IF", scan,
       "IF ISNETMAIL THEN\r\n  DISPLAY x\r\nENDIF\r\nIF ISNETMAIL THEN\r\n  DISPLAY y\r\nEND\r\nSTOP\r\n", {},
       ScriptError("Unknown variable - IF", 4,
                   "the ENDIF on line 3 is read as END and then a new IF: END alone closes an IF"),
       ScriptProblem("Unknown variable - IF", 4,
                     "the ENDIF on line 3 is read as END and then a new IF: END alone closes an IF")},
      {"a misspelt condition word", scan, "IF ISDUPPE THEN\r\n  DELETEMSG\r\nEND\r\nSTOP\r\n", {},
       ScriptError("Unknown variable - ISDUPPE", 1, "did you mean ISDUPE?"),
       ScriptProblem("Unknown variable - ISDUPPE", 1, "did you mean ISDUPE?")},
      {"a misspelt field", scan, "IF SUBJET CONTAINS \"x\" THEN\r\n  DELETEMSG\r\nEND\r\nSTOP\r\n", {},
       ScriptError("Unknown variable - SUBJET", 1, "did you mean SUBJECT?"),
       ScriptProblem("Unknown variable - SUBJET", 1, "did you mean SUBJECT?")},
      {"a misspelt operator", scan, "IF SUBJECT CONTIANS \"x\" THEN\r\n  DELETEMSG\r\nEND\r\nSTOP\r\n", {},
       ScriptError("Unknown text operator CONTIANS", 1, "did you mean CONTAINS?"),
       ScriptProblem("Unknown text operator CONTIANS", 1, "did you mean CONTAINS?")},
      {"a misspelt statement", scan, "DELETMSG\r\nSTOP\r\n", {},
       ScriptError("Unknown command - \"DELETMSG\"", 1, "did you mean DELETEMSG?"),
       ScriptProblem("Unknown command - \"DELETMSG\"", 1, "did you mean DELETEMSG?")},
      {"a misspelt flag", scan, "SETFLAG LOCL\r\nSTOP\r\n", {},
       ScriptError("Unknown flag LOCL for Setflag", 1, "did you mean LOCAL?"),
       ScriptProblem("Unknown flag LOCL for Setflag", 1, "did you mean LOCAL?")},
      {"a misspelt option", scan, "FORWARD (ARAE=BAD MSGID=PRESERVE)\r\nSTOP\r\n", {},
       ScriptError("Unknown option to Forward \"ARAE\"", 1, "did you mean AREA?"),
       ScriptProblem("Unknown option to Forward \"ARAE\"", 1, "did you mean AREA?")},
      {"options separated by commas", scan, "FORWARD (AREA=BAD, MSGID=PRESERVE)\r\nSTOP\r\n", {},
       ScriptError("Expected token", 1, "options are separated by blanks, not commas"),
       ScriptProblem("Expected token", 1, "options are separated by blanks, not commas")},
      {"an error on the command line", "ADDRESS 2:280/5\r\n", stop, {"FOO"}, commandLine, commandLine},
  };
  for (const CauseCase& c : cases) {
    // Puts the name of the case into each failure message, as all cases share the same EXPECT
    // lines.
    SCOPED_TRACE(c.name);
    // All cases run in one test and so in one scratch directory. It is emptied first, or messages
    // and files left by the case before would be read by this one.
    for (const auto& entry : std::filesystem::directory_iterator(Path(""))) std::filesystem::remove_all(entry.path());
    Write("ossmek.cfg", c.config);
    Write("r.rul", c.rules);
    MsgFixture message;
    message.subject = "Hello";
    WriteMsg("netmail", 1, message);
    // kAreas names this directory for the area BAD, and no message is written there that could
    // bring it into being.
    std::filesystem::create_directories(Path("bad"));

    // The real run goes first, and the check then works on whatever it left: nothing is written
    // anew between the two.
    RunResult run = Run(c.arguments);
    EXPECT_EQ(run.errors, c.runErrors);
    // Any expected error text goes with status 255, so a case cannot print its error and still end
    // as a success.
    EXPECT_EQ(run.status, c.runErrors.empty() ? 0 : 255);
    // The option goes before the arguments of the case, for example --check FOO.
    std::vector<std::string> check = {"--check"};
    check.insert(check.end(), c.arguments.begin(), c.arguments.end());
    RunResult checked = Run(check);
    // Only the text of the check is compared here, not its status.
    EXPECT_EQ(checked.errors, c.checkErrors);
  }
}

}  // namespace
}  // namespace ossmek::e2e

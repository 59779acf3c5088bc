// What a run writes into the operator's files is in one charset: UTF-8, or
// the CHARSET keyword's; message text is decoded by its own charset first.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

// Runs the program over small files whose bytes are known and looks at how text beyond ASCII comes
// out: appended to a list file, shown by a trial run, or reported by charset in a check. The two
// APPEND tests share WriteRun, which sets one rule on a Latin-1 and a CP866 message; the two check
// tests write their own configurations. The input files have to be in place before Run.
class OperatorFiles : public E2eTest {
 protected:
  // charsetLine goes in front of the configuration as it stands, so it is either empty or a whole
  // line with its own CRLF; without that, ADDRESS would run into it.
  void WriteRun(const std::string& charsetLine) {
    Write("ossmek.cfg", charsetLine + "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nRULES r.rul\r\nSCAN NETMAIL\r\n");
    // The script itself is UTF-8; the messages are Latin-1 and CP866.
    Write("r.rul", "APPEND names.lst \"@FROM@ (M\xC3\xBCller)\" STOP\r\n");
    // The \x01 is a literal of its own: C is a hex digit, so written together with CHRS it would
    // be read as one longer escape.
    WriteMsg("net", 1, MsgFixture{.from = "J\xF6rg", .subject = "s", .text = "\x01" "CHRS: LATIN-1 2\rHi\r"});
    WriteMsg("net", 2, MsgFixture{.from = "\x88\xA2\xA0\xAD", .subject = "s", .text = "\x01" "CHRS: CP866 2\rHi\r"});
  }
};

TEST_F(OperatorFiles, AppendWritesEveryMessagesTextInTheOperatorFilesCharset) {
  const struct {
    const char* what;
    std::string charsetLine;
    std::string expected;
  } cases[] = {
      {"UTF-8 by default", "",
       "J\xC3\xB6rg (M\xC3\xBCller)\r\n\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD (M\xC3\xBCller)\r\n"},
      {"the CHARSET keyword's", "CHARSET LATIN-1\r\n", "J\xF6rg (M\xFCller)\r\n???? (M\xFCller)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRun(c.charsetLine);
    // APPEND adds to the file, so it is emptied first; else the second case would also find the
    // lines of the first.
    Write("names.lst", "");
    const RunResult result = Run();
    ASSERT_EQ(result.status, 0) << result.errors;
    // The ö is F6 in message 1 and C3 B6 in UTF-8. Latin-1 has no Cyrillic, so the four letters of
    // message 2 become four question marks there.
    EXPECT_EQ(Read("names.lst"), c.expected);
  }
}

TEST_F(OperatorFiles, ATrialRunShowsTheLineDecodedForTheConsole) {
  WriteRun("");
  const RunResult trial = Run({"--dry-run"}, "C.UTF-8");
  ASSERT_EQ(trial.status, 0) << trial.errors;
  EXPECT_NE(trial.console.find("would append to names.lst: J\xC3\xB6rg (M\xC3\xBCller)\n"), std::string::npos)
      << trial.console;
  EXPECT_NE(trial.console.find("would append to names.lst: \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD (M\xC3\xBCller)\n"),
            std::string::npos)
      << trial.console;
}

TEST_F(OperatorFiles, ACheckSaysWhichCharsetEachOperatorFileWithBytesAbove127IsReadIn) {
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nRULES r.rul\r\nSCAN NETMAIL\r\nEXEC e.rul\r\n");
  Write("r.rul", "IF FROM IN \"names.lst\" OR FROM IN \"plain.lst\" THEN DISPLAY \"M\xC3\xBCller\" END STOP\r\n");
  Write("e.rul", "DISPLAY \"M\x81ller\" STOP\r\n");  // saved in CP437
  // F6 cannot begin a UTF-8 sequence, so the file is read as CP437, in which this byte is ÷ and
  // not ö.
  Write("names.lst", "J\xF6rg\r\n");               // Latin-1, read as the default
  Write("plain.lst", "Sysop\r\n");                  // ASCII: no charset to tell
  WriteMsg("net", 1, MsgFixture{.subject = "s"});
  const RunResult check = Run({"--check"});
  // Falling back to CP437 is told but is no problem to the check, which would then end with 1.
  EXPECT_EQ(check.status, 0) << check.errors;
  for (const char* line : {" \xFE Rules file r.rul is read as UTF-8\n",
                           " \xFE List file names.lst is read as CP437: it is not valid UTF-8\n",
                           " \xFE EXEC file e.rul is read as CP437: it is not valid UTF-8\n"})
    EXPECT_NE(check.console.find(line), std::string::npos) << line << check.console;
  EXPECT_EQ(check.console.find("plain.lst is read"), std::string::npos) << check.console;
  EXPECT_EQ(Run().console.find("is read as"), std::string::npos) << "a run says nothing of it";
}

// The files a message is made from: a header, a footer and POST files, one
// of them naming its charset in its own CHRS line.
TEST_F(OperatorFiles, ACheckSaysWhichCharsetEachMessageFileIsReadIn) {
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nRULES r.rul\r\nSCAN NETMAIL\r\n");
  Write("r.rul", "IF SUBJECT == \"s\" THEN FORWARD (AREA=NETMAIL HEADER=head.txt FOOTER=foot.txt) END\r\n"
                 "POST (FILE=note.txt AREA=NETMAIL)\r\nPOST (FILE=koi8.txt AREA=NETMAIL)\r\n"
                 "POST (FILE=plain.txt AREA=NETMAIL)\r\nSTOP\r\n");
  Write("head.txt", "M\xC3\xBCller\r\n");                                // UTF-8
  Write("foot.txt", "M\x81ller\r\n");                                     // CP437
  Write("note.txt", "J\xF6rg\r\n");                                       // Latin-1, read as the default
  // These bytes are not valid UTF-8 either, yet CP437 is not used: the CHRS line decides first.
  Write("koi8.txt", "\x01" "CHRS: KOI8-R 2\r\n\xF0\xD2\xC9\xD7\xC5\xD4\r\n");  // "Привет"
  Write("plain.txt", "Sysop\r\n");
  WriteMsg("net", 1, MsgFixture{.subject = "s"});
  const RunResult check = Run({"--check"});
  EXPECT_EQ(check.status, 0) << check.errors;
  for (const char* line : {" \xFE HEADER file head.txt is read as UTF-8\n",
                           " \xFE FOOTER file foot.txt is read as CP437: it is not valid UTF-8\n",
                           " \xFE POST file note.txt is read as CP437: it is not valid UTF-8\n",
                           " \xFE POST file koi8.txt is read as KOI8-R: its CHRS line says so\n"})
    EXPECT_NE(check.console.find(line), std::string::npos) << line << check.console;
  EXPECT_EQ(check.console.find("plain.txt is read"), std::string::npos) << check.console;
}

}  // namespace
}  // namespace ossmek::e2e

// FORWARD (DATE=PRESERVE): a message moved elsewhere keeps its date and
// time, in every kind of base, as far as the kind stores them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the program on one 1998 message and checks which date its forwarded copies carry. The first
// test scans the copies back and compares the displayed dates, then reads the raw header of a
// *.MSG copy. The second checks that an unknown DATE value ends the run.
class ForwardDate : public E2eTest {};

TEST_F(ForwardDate, PreserveKeepsTheDateAndTimeInEveryKind) {
  for (const char* dir : {"sq", "jam", "hud"}) fs::create_directories(Path(dir));
  // Each SCAN uses the RULES line before it, so order matters: SQ must be filled before back.rul
  // empties it into AGAIN, and the display scans come last.
  Write("ossmek.cfg",
        "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nBADAREA BAD bad\r\nBADAREA SQ sq/bad -$\r\n"
        "BADAREA JM jam/bad -J\r\nBADAREA HB 001hud -H\r\nBADAREA AGAIN again\r\nBADAREA NOW now\r\n"
        "RULES move.rul\r\nSCAN NETMAIL\r\nRULES back.rul\r\nSCAN SQ\r\n"
        "RULES show.rul\r\nSCAN BAD\r\nSCAN JM\r\nSCAN HB\r\nSCAN NOW\r\nSCAN AGAIN\r\n");
  // The last FORWARD gives DATE twice; the later NOW must win.
  Write("move.rul",
        "FORWARD (AREA=BAD DATE=PRESERVE) FORWARD (AREA=SQ date=preserve) FORWARD (AREA=JM DATE=PRESERVE)\r\n"
        "FORWARD (AREA=HB DATE=PRESERVE) FORWARD (AREA=NOW) FORWARD (AREA=NOW DATE=PRESERVE DATE=NOW) STOP\r\n");
  // Out of Squish again, into *.MSG.
  Write("back.rul", "FORWARD (AREA=AGAIN DATE=PRESERVE MSGID=PRESERVE) STOP\r\n");
  Write("show.rul", "DISPLAY \"@AREATAG@ @DATE@ @TIME@\" STOP\r\n");
  WriteMsg("net", 1, MsgFixture{.subject = "old", .dateTime = "04 Feb 98  14:03:07"});

  RunResult run = Run();
  ASSERT_EQ(run.status, 0) << run.console << run.errors;
  // The display has no seconds, so these lines prove the date only to the minute.
  for (const char* line : {"\nBAD 02-04-98 14:03\n", "\nJM 02-04-98 14:03\n", "\nHB 02-04-98 14:03\n",
                           "\nAGAIN 02-04-98 14:03\n"})
    EXPECT_NE(run.console.find(line), std::string::npos) << line;
  EXPECT_EQ(run.console.find("\nNOW 02-04-98"), std::string::npos) << "DATE=NOW, the default, dates the copy now";
  // Both copies must exist, or the missing 1998 line above would prove nothing.
  EXPECT_EQ(MsgNumbers("now").size(), 2u);

  const std::string bad = MsgFile("bad", MsgNumbers("bad").front());
  EXPECT_EQ(bad.substr(144, 20), std::string("04 Feb 98  14:03:07\0", 20));
  // The Opus date written follows the text date.
  EXPECT_EQ(GetWord(bad, 176), (1998 - 1980) << 9 | 2 << 5 | 4);
  // DOS time counts seconds in twos, so 07 is stored as 3.
  EXPECT_EQ(GetWord(bad, 178), 14 << 11 | 3 << 5 | 3);
}

TEST_F(ForwardDate, AnyOtherValueStopsTheRun) {
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nRULES r.rul\r\nSCAN NETMAIL\r\n");
  Write("r.rul", "FORWARD (DATE=KEEP) STOP\r\n");
  WriteMsg("net", 1, MsgFixture{.subject = "old"});
  RunResult run = Run();
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.errors, "FATAL ERROR: Expecting PRESERVE or NOW for DATE on line 1\n  at r.rul line 1\n");
  EXPECT_EQ(MsgNumbers("net"), std::vector<int>{1});
}

}  // namespace
}  // namespace ossmek::e2e

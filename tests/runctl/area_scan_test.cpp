/*
 * Runs scan lines on message bases held in memory and checks what happens to the messages, the
 * console and the log. The fixture registers one area factory per storage type, so the area tag
 * decides whether a scan gets a working base, one that fails to open or one that fails to close. A
 * test fills the shared base, loads a rules text, calls ScanKeyword and then looks at the console
 * text and the base's counters. The base and the fault switch are static and outlive a test, so
 * SetUp must reset both.
 */
#include "runctl/area_scan.h"

#include <gtest/gtest.h>

#include <memory>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "platform/errors.h"
#include "runctl/activity_log.h"
#include "runctl_fixture.h"
#include "support/memory_area.h"

namespace ossmek {
namespace {

using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

// The area factories are plain functions, so the bases they open live here.
std::shared_ptr<MemoryBase>& SharedBase() {
  // Handed out by reference so that a test can put a new base in its place. The factories read the
  // pointer when an area is opened, so the next scan uses the new base without registering
  // anything again.
  static std::shared_ptr<MemoryBase> base;
  return base;
}

// Refuses to grow past a few dozen messages, so that a scan that walks its own
// copies fails with a fatal error instead of running forever.
class BoundedArea : public MemoryArea {
 public:
  using MemoryArea::MemoryArea;
  // Deleted messages stay in the vector and count towards the 32. The tests add at most 4 messages
  // and copy each of them at most once, so a correct scan never comes near the limit.
  std::int16_t SaveNew() override { return Base()->messages.size() >= 32 ? 101 : MemoryArea::SaveNew(); }
};

// While faults are on, message 2 cannot be read and message 3 cannot be deleted.
bool& FaultsOn() {
  // Static because the areas are made by factories that take no test data, which leaves no other
  // way to tell them.
  static bool on = false;
  return on;
}

class FaultyArea : public BoundedArea {
 public:
  using BoundedArea::BoundedArea;
  // ReadMessage returns nothing, so its result is kept in a member and the scan has to ask for it
  // here afterwards.
  std::int16_t ReadError() const override { return readError_; }
  void ReadMessage() override {
    // The message is loaded even when an error is then set, so a scan that ignored ReadError would
    // run the rules on message 2 and the test would see its subject.
    MemoryArea::ReadMessage();
    // Set on every read, also to 0, so the error of message 2 does not stick to message 3.
    readError_ = FaultsOn() && GetMsgNum() == 2 ? 5 : 0;
  }
  std::int16_t DeleteMessage() override {
    // For message 3 the base is not called at all, so the message stays undeleted and the error
    // code is the only sign of it.
    return FaultsOn() && GetMsgNum() == 3 ? 5 : MemoryArea::DeleteMessage();
  }

 private:
  std::int16_t readError_ = 0;
};

class FailingOpenArea : public MemoryArea {
 public:
  // Fails before any message is touched, which is why its factory passes no base.
  std::int16_t OpenArea() override { return 3; }
};

class FailingCloseArea : public MemoryArea {
 public:
  using MemoryArea::MemoryArea;
  // Opening and reading work as in MemoryArea, so the messages are run before the failure shows.
  std::int16_t CloseArea() override { return 6; }
};

class AreaScanTest : public testing::RunctlTest {
 public:
  void SetUp() override {
    RunctlTest::SetUp();
    // A new base clears the messages and the save and update counters left by the test before.
    SharedBase() = std::make_shared<MemoryBase>();
    // JAM areas open the memory base; Hudson areas fail to open; Squish areas fail to close.
    FaultsOn() = false;
    // The lambda captures nothing and so can serve as a plain function; it calls SharedBase() at
    // the time an area is opened.
    RegisterAreaFactory(kStorageJam, [](RunBases&) { return std::unique_ptr<MessageArea>(new FaultyArea(SharedBase())); });
    RegisterAreaFactory(kStorageHudson, [](RunBases&) { return std::unique_ptr<MessageArea>(new FailingOpenArea()); });
    RegisterAreaFactory(kStorageSquish, [](RunBases&) { return std::unique_ptr<MessageArea>(new FailingCloseArea(SharedBase())); });
    RegisterActionCommands(state_);
    // The option at the end of each line picks the storage type and with it one of the factories
    // above: -J the memory base, -H the failing open, -$ the failing close.
    EchoAreaKeyword(state_, "MEMORY mem -J");
    EchoAreaKeyword(state_, "BROKEN broken -H");
    NetAreaKeyword(state_, "STUCK stuck -$");
  }

  void AddMessages(int count) {
    for (int i = 1; i <= count; ++i) {
      MemoryMessage m;
      // Subjects count from 1 like the message numbers, so "subject 2" in the console text means
      // message 2 in a base that was empty before.
      m.subject = "subject " + std::to_string(i);
      m.text = "Hello\r";
      MemoryArea::Add(*SharedBase(), m);
    }
  }

  void LoadRules(const std::string& text) {
    // The text carries a NUL as its last character. RulesLoaded has to be set as well, because a
    // scan without it ends with "No rules file loaded for Scan".
    state_.RulesText = text + '\0';
    state_.RulesLoaded = true;
  }

  int LiveMessages() const {
    int n = 0;
    // A deleted message is only marked and stays in the vector, so the size of the vector cannot
    // be used as the count.
    for (const MemoryMessage& m : SharedBase()->messages) n += m.deleted ? 0 : 1;
    return n;
  }

  RunState state_;
};

TEST_F(AreaScanTest, StatusTextNamesStorageKindAndTagAsWritten) {
  RunState state;
  EchoAreaKeyword(state, "fidonews c:\\mail\\fido -$");
  NetAreaKeyword(state, "NETMAIL net");
  BadAreaKeyword(state, "BAD bad -H");
  DupeAreaKeyword(state, "DUPES dupes -J");
  // FIDONEWS and fidonews both find the area that was declared in small letters, and the text
  // repeats the tag as the caller wrote it, not as it was declared.
  const std::pair<const char*, const char*> cases[] = {
      {"FIDONEWS", "Scanning Squish echomail area FIDONEWS"},
      {"fidonews", "Scanning Squish echomail area fidonews"},
      {"NETMAIL", "Scanning *.msg netmail area NETMAIL"},
      {"BAD", "Scanning Hudson bad area BAD"},
      {"DUPES", "Scanning Jam dupe area DUPES"},
  };
  for (const auto& [tag, status] : cases) EXPECT_EQ(ScanStatusText(state, tag), status);
}

TEST_F(AreaScanTest, EachMessageIsRunOnceInOrderAndTheScanIsAnnounced) {
  AddMessages(3);
  LoadRules("DISPLAY @SUBJECT@\r\nSTOP");
  LogKeyword(state_, "FD x.log");
  // The tag is in small letters while the area is declared as MEMORY; the status line and the
  // summary both repeat the scan line's spelling.
  ScanKeyword(state_, "memory");
  CloseActivityLog(state_);
  EXPECT_EQ(Console(), " \xFE Scanning Jam echomail area memory\nsubject 1\nsubject 2\nsubject 3\n"
                       " \xFE Summary of memory: 3 messages scanned, 0 deleted, 0 forwarded, 0 bounced, 0 posted, "
                       "0 flags changed, 0 warnings\n");
  // The log gets the same status text, but with the time in front instead of the mark and with a
  // CR LF line end.
  EXPECT_NE(Read("x.log").find("   14:03:07  Scanning Jam echomail area memory\r\n"), std::string::npos);
  EXPECT_EQ(state_.Script.ScriptLineNumber, 0);
}

TEST_F(AreaScanTest, DeletingEveryMessageVisitsEachOnce) {
  // Each deletion happens while the scan is still walking the area. Were a message skipped or
  // visited again because of it, the subjects 1 to 4 and the numbers beside them would no longer
  // match.
  AddMessages(4);
  LoadRules("DISPLAY @SUBJECT@ DELETEMSG STOP");
  ScanKeyword(state_, "MEMORY");
  EXPECT_EQ(Console(),
            " \xFE Scanning Jam echomail area MEMORY\n"
            "subject 1\n   \xFE Deleting message 1\nsubject 2\n   \xFE Deleting message 2\nsubject 3\n   \xFE Deleting message 3\nsubject 4\n   \xFE Deleting message 4\n"
            " \xFE Summary of MEMORY: 4 messages scanned, 4 deleted, 0 forwarded, 0 bounced, 0 posted, "
            "0 flags changed, 0 warnings\n");
  EXPECT_EQ(LiveMessages(), 0);
}

TEST_F(AreaScanTest, CopiesWrittenIntoTheScannedAreaAreNotScanned) {
  struct Case {
    const char* rules;
    int liveAfter;
  };
  // Three originals and three copies leave 6 live messages; when the originals are deleted as
  // well, the 3 copies remain.
  for (const Case& c : {Case{"DISPLAY @SUBJECT@ FORWARD () STOP", 6},
                        Case{"DISPLAY @SUBJECT@ FORWARD () DELETEMSG STOP", 3}}) {
    // Saves and messages would add up over the cases, so each one starts with an empty base and an
    // empty console.
    SharedBase() = std::make_shared<MemoryBase>();
    ClearConsole();
    AddMessages(3);
    LoadRules(c.rules);
    ASSERT_NO_THROW(ScanKeyword(state_, "MEMORY")) << c.rules;
    EXPECT_EQ(SharedBase()->saves, 3) << c.rules;
    EXPECT_EQ(LiveMessages(), c.liveAfter) << c.rules;
    std::string console = Console();
    for (int i = 1; i <= 3; ++i) {
      std::string line = "subject " + std::to_string(i) + "\n";
      // A copy has the subject of its original, so a scan that reached the copies would print the
      // same line twice.
      std::size_t first = console.find(line);
      EXPECT_NE(first, std::string::npos) << c.rules;
      EXPECT_EQ(console.find(line, first + 1), std::string::npos) << c.rules << ": visited twice";
    }
  }
}

TEST_F(AreaScanTest, ChangedMessagesAreWrittenBackUnlessDeleted) {
  struct Case {
    const char* rules;
    int updates;
  };
  // One write per changed message, hence 3. A SETFLAG in a branch that is not taken changes
  // nothing, and a message that is to be deleted is not written back even though its flag was set.
  for (const Case& c : {Case{"SETFLAG RCVD STOP", 3}, Case{"STOP", 0},
                        Case{"IF FALSE THEN SETFLAG RCVD END STOP", 0},
                        Case{"SETFLAG RCVD DELETEMSG STOP", 0}}) {
    SharedBase() = std::make_shared<MemoryBase>();
    AddMessages(3);
    LoadRules(c.rules);
    ScanKeyword(state_, "MEMORY");
    EXPECT_EQ(SharedBase()->updates, c.updates) << c.rules;
  }
  // Looks at the base of the last case, the one with DELETEMSG: the received bit 0x0004 must not
  // have reached the deleted messages.
  for (const MemoryMessage& m : SharedBase()->messages) EXPECT_EQ(m.attributes & 0x0004, 0);
}

TEST_F(AreaScanTest, ReceivedFlagReachesTheBase) {
  AddMessages(2);
  LoadRules("SETFLAG RCVD STOP");
  ScanKeyword(state_, "MEMORY");
  for (const MemoryMessage& m : SharedBase()->messages) EXPECT_EQ(m.attributes & 0x0004, 0x0004);
}

TEST_F(AreaScanTest, UnreadableMessagesArePassedOverWithAWarning) {
  AddMessages(3);
  // From here message 2 fails to read and message 3 fails to delete.
  FaultsOn() = true;
  LoadRules("DISPLAY @SUBJECT@ BOUNCE () DELETEMSG STOP");
  ScanKeyword(state_, "Memory");
  // Message 2 is not run, so 2 messages are scanned and 2 bounced. The line "Deleting message 3"
  // comes from the rule, before the base refuses, so it is printed although the deletion fails;
  // the summary counts 1 deleted and 2 warnings.
  EXPECT_EQ(Console(),
            " \xFE Scanning Jam echomail area Memory\n"
            "subject 1\n   \xFE Deleting message 1\n"
            "WARNING: Unable to read message 2 in area Memory\n"
            "subject 3\n   \xFE Deleting message 3\n"
            "WARNING: Unable to delete message 3 in area Memory\n"
            " \xFE Summary of Memory: 2 messages scanned, 1 deleted, 0 forwarded, 2 bounced, 0 posted, "
            "0 flags changed, 2 warnings\n");
  EXPECT_EQ(SharedBase()->saves, 2);  // no bounce of the unread message
  // Three originals and two bounces. Stopping here on a wrong size protects the three index
  // accesses below.
  ASSERT_EQ(SharedBase()->messages.size(), 5u);
  EXPECT_TRUE(SharedBase()->messages[0].deleted);
  EXPECT_FALSE(SharedBase()->messages[1].deleted);
  EXPECT_FALSE(SharedBase()->messages[2].deleted);
}

TEST_F(AreaScanTest, DeleteMsgTakesEffectOnlyWhenTheRunEndsNormally) {
  // The rule DELETEMSG prints its line at once, but the message is removed only after the rules
  // have ended normally. When they end in an error, the message is kept and the summary is missing
  // from the console.
  struct Case {
    const char* rules;
    bool fatal;
    bool deleted;
    const char* console;
  };
  const char* summary = " \xFE Summary of MEMORY: 1 messages scanned, 1 deleted, %d forwarded, 0 bounced, 0 posted, "
                        "0 flags changed, 0 warnings\n";
  // The %d is no printf format here: its two characters are found and replaced by hand, giving "1
  // forwarded" or "0 forwarded".
  const std::string forwardedOne = std::string(summary).replace(std::string(summary).find("%d"), 2, "1");
  const std::string forwardedNone = std::string(summary).replace(std::string(summary).find("%d"), 2, "0");
  // The cases hold plain pointers into this string and the next, so both must stay unchanged while
  // the cases are in use.
  const std::string deletedAndSeen = "   \xFE Deleting message 1\ngone\n" + forwardedOne;
  // Each DELETEMSG prints its line, but the message is one message and the summary counts one
  // deletion.
  const std::string deletedTwice = "   \xFE Deleting message 1\n   \xFE Deleting message 1\n" + forwardedNone;
  const Case cases[] = {
      // What the rules see does not wait for the deletion.
      {"DELETEMSG IF ISDELETED THEN DISPLAY gone END FORWARD () STOP", false, true, deletedAndSeen.c_str()},
      {"DELETEMSG DELETEMSG STOP", false, true, deletedTwice.c_str()},
      {"DELETEMSG DISPLAY @EXPANDABLES@ STOP", true, false, "   \xFE Deleting message 1\n"},
      {"DELETEMSG DELETEFILE nosuchfile STOP", true, false, "   \xFE Deleting message 1\n"},
      {"DELETEMSG SETFLAG RCVD END", true, false, "   \xFE Deleting message 1\n"},
  };
  for (const Case& c : cases) {
    SharedBase() = std::make_shared<MemoryBase>();
    ClearConsole();
    AddMessages(1);
    LoadRules(c.rules);
    bool fatal = false;
    try {
      ScanKeyword(state_, "MEMORY");
    } catch (const FatalError&) {
      // A failing run can surface as either of two exception types; the test treats them alike.
      fatal = true;
    } catch (const RunError&) {
      fatal = true;
    }
    EXPECT_EQ(fatal, c.fatal) << c.rules;
    EXPECT_EQ(SharedBase()->messages[0].deleted, c.deleted) << c.rules;
    EXPECT_EQ(SharedBase()->updates, 0) << c.rules;
    // A FORWARD after DELETEMSG still copies the message.
    EXPECT_EQ(SharedBase()->saves, std::string(c.rules).find("FORWARD") != std::string::npos ? 1 : 0) << c.rules;
    EXPECT_EQ(Console(), std::string(" \xFE Scanning Jam echomail area MEMORY\n") + c.console) << c.rules;
  }
}

TEST_F(AreaScanTest, EachRunReadsItsOwnMessagesOriginAddress) {
  for (const char* origin : {"2:280/7", "3:633/1.2"}) {
    MemoryMessage m;
    // If the header were used, both messages would show zone 1 and the test for zone 3 would not
    // match.
    m.orig = FtnAddress{1, 0, 0, 0};  // as a tosser leaves echomail
    m.text = std::string("Hi\r * Origin: Far (") + origin + ")\r";
    MemoryArea::Add(*SharedBase(), m);
  }
  // "zone3" must follow the second message alone. An address kept from one run to the next would
  // show 2:280/7 twice and leave "zone3" out.
  LoadRules("DISPLAY @ORIG@ IF ORIG 3:*/* THEN DISPLAY zone3 END STOP");
  ScanKeyword(state_, "MEMORY");
  EXPECT_EQ(Console(), " \xFE Scanning Jam echomail area MEMORY\n2:280/7\n3:633/1.2\nzone3\n"
                       " \xFE Summary of MEMORY: 2 messages scanned, 0 deleted, 0 forwarded, 0 bounced, 0 posted, "
                       "0 flags changed, 0 warnings\n");
}

TEST_F(AreaScanTest, AreasThatFailToOpenOrCloseGiveWarnings) {
  AddMessages(1);
  LoadRules("DISPLAY seen STOP");
  LogKeyword(state_, "FD x.log");
  // A failed open runs no rules, yet the scan line still ends with a summary of 0 messages and 1
  // warning, and the next scan line works as usual.
  ScanKeyword(state_, "Broken");
  // A failed close comes after the messages were run, so "seen" is printed and the summary counts
  // 1 message beside the warning.
  ScanKeyword(state_, "stuck");
  CloseActivityLog(state_);
  EXPECT_EQ(Console(),
            "WARNING: Unable to open area Broken\n"
            // What the disk says of the area's path (this area lives in memory).
            "  reason: ken: No such file or directory\n"
            " \xFE Summary of Broken: 0 messages scanned, 0 deleted, 0 forwarded, 0 bounced, 0 posted, "
            "0 flags changed, 1 warnings\n"
            " \xFE Scanning Squish netmail area stuck\n"
            "seen\n"
            "WARNING: Unable to close msg area stuck\n"
            " \xFE Summary of stuck: 1 messages scanned, 0 deleted, 0 forwarded, 0 bounced, 0 posted, "
            "0 flags changed, 1 warnings\n");
  // Every warning is logged too.
  EXPECT_NE(Read("x.log").find("   14:03:07  WARNING: Unable to open area Broken\r\n"), std::string::npos);
  EXPECT_NE(Read("x.log").find("   14:03:07  WARNING: Unable to close msg area stuck\r\n"), std::string::npos);
}

TEST_F(AreaScanTest, BadScanLinesAreFatal) {
  struct Case {
    const char* tag;
    bool rules;
    const char* fatal;
  };
  // An unknown tag is reported in capitals, unlike the status line. "MEMORY X" is unknown because
  // the whole rest of the line is taken as the tag. The last case names a known area, so the
  // missing rules are what stops it.
  for (const Case& c : {Case{"", true, "Expected an area tag!"}, Case{"netmail", true, "Unknown area tag - NETMAIL"},
                        Case{"MEMORY X", true, "Unknown area tag - MEMORY X"},
                        Case{"MEMORY", false, "No rules file loaded for Scan"}}) {
    RunState state;
    EchoAreaKeyword(state, "MEMORY mem -J");
    // The comma joins both assignments into one statement, so both depend on the condition.
    if (c.rules) state.RulesText = std::string("STOP") + '\0', state.RulesLoaded = true;
    try {
      ScanKeyword(state, c.tag);
      ADD_FAILURE() << "no fatal error for \"" << c.tag << "\"";
    } catch (const FatalError& error) {
      EXPECT_EQ(error.text(), c.fatal);
    }
  }
}

TEST_F(AreaScanTest, NoScanMakesScanLinesDoNothing) {
  AddMessages(2);
  // With scanning off the line is not even checked: an unknown tag and the missing rules, both
  // fatal otherwise, pass without a word.
  state_.Options.ScanEnabled = false;
  ScanKeyword(state_, "NOSUCHAREA");
  ScanKeyword(state_, "MEMORY");
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(state_.Script.ScriptLineNumber, 0);
}

}  // namespace
}  // namespace ossmek

/*
 * Exercises the table of message areas from two sides. The AreaOpenTest cases call the open,
 * create, close and dispose functions with fake factories registered, and read the order of driver
 * calls from one shared log. The AreaTable cases feed configuration lines to the keyword
 * functions, which append entries to a RunState, and then look those entries up by tag. The two
 * sides meet in AreaSpec, the storage type and path that a lookup returns and an open takes.
 */
#include "area/area_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "area/run_state.h"
#include "area/text_utils.h"
#include "platform/errors.h"
#include "support/memory_area.h"
#include "support/test_bases.h"

namespace ossmek {
namespace {

// What the fake driver answers and what it was asked, shared by every fake object.
struct FakeScript {
  bool exists = true;
  std::int16_t createResult = 0;
  std::int16_t openResult = 0;
  std::int16_t closeResult = 0;
  std::vector<std::string> calls;
};
// Global because the code under test builds the objects itself: a test can reach them only through
// this script. The log also outlives the objects, so calls made during destruction can still be
// read afterwards.
FakeScript fake;

class FakeArea : public testing::MemoryArea {
 public:
  explicit FakeArea(std::string name) : name_(std::move(name)) {}
  // Logging from the destructor makes the moment of release visible, so a test can tell a released
  // object from one that is merely closed, and check that the close comes first.
  ~FakeArea() override { Log("Done"); }
  void SetPath(const Text& path) override { Log("SetPath " + path.str()); }
  std::int16_t OpenArea() override { Log("OpenArea"); return fake.openResult; }
  std::int16_t CloseArea() override { Log("CloseArea"); return fake.closeResult; }
  std::int16_t CreateArea(std::uint16_t maxMsgs, std::uint16_t keepDays) override {
    Log("CreateArea " + std::to_string(maxMsgs) + " " + std::to_string(keepDays));
    return fake.createResult;
  }
  bool AreaExists() override { Log("AreaExists"); return fake.exists; }

 private:
  void Log(const std::string& call) { fake.calls.push_back(name_ + ":" + call); }
  std::string name_;
};

// The letter given here prefixes each log entry, which is how a test sees which factory made the
// object.
std::unique_ptr<MessageArea> NewFakeSquish(RunBases&) { return std::make_unique<FakeArea>("S"); }
std::unique_ptr<MessageArea> NewFakeJam(RunBases&) { return std::make_unique<FakeArea>("J"); }

class AreaOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Areas still held by the previous test's locals log their "Done" when its body ends, so the
    // script and log have to start fresh here.
    fake = FakeScript{};
    RegisterAreaFactory(kStorageSquish, NewFakeSquish);
    RegisterAreaFactory(kStorageJam, NewFakeJam);
  }
  // Registrations belong to the process, not to the fixture. Without this, later tests in the same
  // program would still get fake areas.
  void TearDown() override {
    RegisterAreaFactory(kStorageSquish, nullptr);
    RegisterAreaFactory(kStorageJam, nullptr);
  }
  using Calls = std::vector<std::string>;
};

TEST_F(AreaOpenTest, NewMessageAreaChoosesTheFactoryByStorageType) {
  auto area = NewMessageArea({kStorageSquish, "C:\\MAIL\\X"}, ossmek::testing::TestBases());
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(fake.calls, (Calls{"S:SetPath C:\\MAIL\\X"}));

  // The first area stays alive to the end of the test, so no "S:Done" slips into the log checked
  // next.
  fake.calls.clear();
  auto jam = NewMessageArea({kStorageJam, "C:\\JAM"}, ossmek::testing::TestBases());
  ASSERT_NE(jam, nullptr);
  EXPECT_EQ(fake.calls, (Calls{"J:SetPath C:\\JAM"}));

  EXPECT_EQ(NewMessageArea({kStorageHudson, "C:\\HUDSON\\001"}, ossmek::testing::TestBases()), nullptr);  // nothing registered
  // A number with no factory behind it gives null just as a named storage type does.
  EXPECT_EQ(NewMessageArea({static_cast<StorageType>(7), "C:\\MAIL"}, ossmek::testing::TestBases()), nullptr);
}

// A path of 200 characters must reach the driver uncut.
TEST_F(AreaOpenTest, NewMessageAreaKeepsTheWholePath) {
  std::string path(200, 'P');
  auto area = NewMessageArea({kStorageSquish, Text(path)}, ossmek::testing::TestBases());
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(fake.calls, (Calls{"S:SetPath " + path}));
}

// A non-zero code from OpenArea means failure: the caller gets null and the object is destroyed
// without a CloseArea, since it was never open.
TEST_F(AreaOpenTest, OpenAreaSpecDisposesTheObjectWhenTheOpenFails) {
  auto area = OpenAreaSpec({kStorageSquish, "BASE"}, ossmek::testing::TestBases());
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(fake.calls, (Calls{"S:SetPath BASE", "S:OpenArea"}));

  // Replacing the script also empties the log. The area opened above is still held, so its "Done"
  // comes only after the last check.
  fake = FakeScript{};
  fake.openResult = 5;
  EXPECT_EQ(OpenAreaSpec({kStorageSquish, "BASE"}, ossmek::testing::TestBases()), nullptr);
  EXPECT_EQ(fake.calls, (Calls{"S:SetPath BASE", "S:OpenArea", "S:Done"}));

  EXPECT_EQ(OpenAreaSpec({kStorageMsg, "BASE"}, ossmek::testing::TestBases()), nullptr);
}

// Creation is tried only when AreaExists says no, and the open follows even if creation failed.
// The object is kept exactly when the open returns 0, while the result is true only if no step
// failed. So createResult -1 with openResult 0 gives false together with a usable area, and a
// caller must not take false to mean null.
TEST_F(AreaOpenTest, OpenOrCreateCreatesOnlyAMissingBase) {
  struct Case {
    const char* name;
    bool exists;
    std::int16_t createResult, openResult;
    bool result, objectKept;
    Calls calls;
    // Last and defaulted, so that most cases can leave it out; they then expect "CreateArea 0 0".
    NewBaseLimits limits = {};
  };
  const Case cases[] = {
      {"missing base, limits from the area line", false, 0, 0, true, true,
       {"S:SetPath B", "S:AreaExists", "S:CreateArea 500 30", "S:OpenArea"}, {500, 30}},
      {"existing base", true, 0, 0, true, true, {"S:SetPath B", "S:AreaExists", "S:OpenArea"}},
      {"missing base", false, 0, 0, true, true,
       {"S:SetPath B", "S:AreaExists", "S:CreateArea 0 0", "S:OpenArea"}},
      {"create fails, open works", false, -1, 0, false, true,
       {"S:SetPath B", "S:AreaExists", "S:CreateArea 0 0", "S:OpenArea"}},
      {"create fails with a code", false, 5, 0, false, true,
       {"S:SetPath B", "S:AreaExists", "S:CreateArea 0 0", "S:OpenArea"}},
      {"create and open fail", false, -1, 2, false, false,
       {"S:SetPath B", "S:AreaExists", "S:CreateArea 0 0", "S:OpenArea", "S:Done"}},
      {"open fails", true, 0, 3, false, false, {"S:SetPath B", "S:AreaExists", "S:OpenArea", "S:Done"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeScript{};
    fake.exists = c.exists;
    fake.createResult = c.createResult;
    fake.openResult = c.openResult;
    // Declared inside the loop so that a kept area is released before the next case resets the
    // log.
    std::unique_ptr<MessageArea> area;
    EXPECT_EQ(OpenOrCreateAreaSpec({kStorageSquish, "B"}, ossmek::testing::TestBases(), area, c.limits), c.result);
    EXPECT_EQ(area != nullptr, c.objectKept);
    EXPECT_EQ(fake.calls, c.calls);
  }
}

TEST_F(AreaOpenTest, OpenOrCreateWithoutADriverFails) {
  std::unique_ptr<MessageArea> area;
  EXPECT_FALSE(OpenOrCreateAreaSpec({kStorageHudson, "B"}, ossmek::testing::TestBases(), area));
  EXPECT_EQ(area, nullptr);
  // With no factory there is no object, hence not even a SetPath.
  EXPECT_TRUE(fake.calls.empty());
}

// The pointer is released and set to null whether or not the close works; the result only reports
// the close code. After closeResult 6 the caller gets false and has nothing left to retry with.
TEST_F(AreaOpenTest, CloseAreaSpecClosesThenReleases) {
  auto area = OpenAreaSpec({kStorageSquish, "B"}, ossmek::testing::TestBases());
  fake.calls.clear();
  EXPECT_TRUE(CloseAreaSpec(area));
  EXPECT_EQ(area, nullptr);
  EXPECT_EQ(fake.calls, (Calls{"S:CloseArea", "S:Done"}));

  area = OpenAreaSpec({kStorageSquish, "B"}, ossmek::testing::TestBases());
  fake.calls.clear();
  fake.closeResult = 6;
  EXPECT_FALSE(CloseAreaSpec(area));
  EXPECT_EQ(area, nullptr);
  EXPECT_EQ(fake.calls, (Calls{"S:CloseArea", "S:Done"}));

  // A null area is accepted: the answer is false and no driver is called.
  fake.calls.clear();
  EXPECT_FALSE(CloseAreaSpec(area));
  EXPECT_TRUE(fake.calls.empty());
}

// Unlike CloseAreaSpec, this goes straight to the destructor, so CloseArea is missing from the
// log.
TEST_F(AreaOpenTest, DisposeAreaReleasesWithoutClosing) {
  auto area = NewMessageArea({kStorageSquish, "B"}, ossmek::testing::TestBases());
  fake.calls.clear();
  DisposeArea(area);
  EXPECT_EQ(area, nullptr);
  EXPECT_EQ(fake.calls, (Calls{"S:Done"}));
  DisposeArea(area);  // nothing left: no effect
  EXPECT_EQ(fake.calls, (Calls{"S:Done"}));
}

// Turns the exception into a text that can be compared. "(no error)" stands for a lookup that
// succeeded, so one helper serves both outcomes.
std::string FatalTextOf(const RunState& state, const Text& tag) {
  try {
    FindArea(state, tag);
  } catch (const FatalError& e) {
    return e.text();
  }
  return "(no error)";
}

// The keyword decides the kind and the switches decide the storage, with kStorageMsg when there is
// none. Blanks and tabs both separate words, in any number. A later storage switch overrides an
// earlier one: "-$ -F" ends as kStorageMsg, not kStorageSquish. The tag is stored in upper case.
TEST(AreaTable, LinesDefineTagPathStorageAndKind) {
  struct Case {
    void (*keyword)(RunState&, const Text&);
    const char* argument;
    const char* tag;
    AreaSpec spec;
    std::uint8_t kind;
  };
  const Case cases[] = {
      {EchoAreaKeyword, "fidonews c:\\mail\\fido -$", "FIDONEWS", {kStorageSquish, "c:\\mail\\fido"}, kKindEcho},
      {NetAreaKeyword, "netmail c:\\mail\\net", "NETMAIL", {kStorageMsg, "c:\\mail\\net"}, kKindNet},
      {BadAreaKeyword, "bad c:\\mail\\bad -J -H", "BAD", {kStorageHudson, "c:\\mail\\bad"}, kKindBad},
      {DupeAreaKeyword, "dupes\tc:\\mail\\dupe \t -j", "DUPES", {kStorageJam, "c:\\mail\\dupe"}, kKindDupe},
      {EchoAreaKeyword, "  lead   d:\\x   -X -! extra", "LEAD", {kStorageJam, "d:\\x"}, kKindEcho},
      {EchoAreaKeyword, "back d:\\y -$ -F", "BACK", {kStorageMsg, "d:\\y"}, kKindEcho},
      {EchoAreaKeyword, "hud 001 -#", "HUD", {kStorageHudson, "001"}, kKindEcho},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    RunState state;
    c.keyword(state, c.argument);
    ASSERT_EQ(state.Areas.size(), 1u);
    EXPECT_EQ(state.Areas.back().tag, c.tag);
    EXPECT_EQ(state.Areas.back().Kind(), c.kind);
    // No bit above the low four may be set, so words such as "extra" must leave no trace in the
    // flags.
    EXPECT_EQ(state.Areas.back().flags & ~0x0F, 0);
    EXPECT_EQ(AreaSpecOf(state, c.tag), c.spec);  // the path in the case written
    // The entry's own path is in upper case, "C:\MAIL\FIDO" for "c:\mail\fido", while AreaSpecOf
    // returns the spelling of the line. Where file names are case-sensitive, only the latter finds
    // the base.
    EXPECT_EQ(state.Areas.back().path, UpperText(c.spec.path));
    EXPECT_EQ(AreaKindOf(state, c.tag), c.kind);
  }
}

// Limit words may stand before or after the storage switch and in either case. 65535 is the
// largest value the 16-bit fields hold.
TEST(AreaTable, LimitSwitchesSetWhatANewBaseKeeps) {
  struct Case {
    const char* argument;
    std::uint16_t maxMsgs, keepDays;
  } cases[] = {
      {"sq /b -$", 0, 0},
      {"sq /b -$ MAXMSGS=500 KEEPDAYS=30", 500, 30},
      {"sq /b maxmsgs=7 -$", 7, 0},
      {"sq /b -$ MAXMSGS=65535", 65535, 0},
      // Anything else is no switch, as other unknown words are not: no limit.
      {"sq /b -$ MAXMSGS=65536 KEEPDAYS=x MAXMSGS= MAXMSGS=-1 MAXMSGS 5", 0, 0},
      {"sq /b -$ MAXMSGS=3 MAXMSGS=9", 9, 0},  // the last one counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    RunState state;
    EchoAreaKeyword(state, c.argument);
    ASSERT_EQ(state.Areas.size(), 1u);
    EXPECT_EQ(state.Areas.back().limits.maxMsgs, c.maxMsgs);
    EXPECT_EQ(state.Areas.back().limits.keepDays, c.keepDays);
    // Whatever the limit words are, valid or not, they must not disturb the storage type or the
    // path.
    EXPECT_EQ(AreaSpecOf(state, "SQ"), (AreaSpec{kStorageSquish, "/b"}));
  }
}

TEST(AreaTable, PredicatesFollowStorageAndKind) {
  RunState state;
  EchoAreaKeyword(state, "fidonews c:\\mail\\fido -$");
  NetAreaKeyword(state, "net c:\\net");
  BadAreaKeyword(state, "bad 002 -H");
  DupeAreaKeyword(state, "dupe c:\\dupe -J");

  // Looked up in a different case than the line was written in: tags match regardless of case.
  EXPECT_EQ(FindArea(state, "FidoNews").Storage(), kStorageSquish);
  EXPECT_EQ(AreaKindOf(state, "FidoNews"), kKindEcho);
  EXPECT_EQ(FindArea(state, "net").Storage(), kStorageMsg);
  EXPECT_EQ(AreaKindOf(state, "net"), kKindNet);
  EXPECT_EQ(FindArea(state, "bad").Storage(), kStorageHudson);
  EXPECT_EQ(AreaKindOf(state, "bad"), kKindBad);
  EXPECT_EQ(FindArea(state, "dupe").Storage(), kStorageJam);
  EXPECT_EQ(AreaKindOf(state, "dupe"), kKindDupe);
  EXPECT_THROW(AreaKindOf(state, "nosuch"), FatalError);
}

// A second definition is appended, not merged: all three entries remain and the lookup picks the
// newest. Both path and storage come from it, so the "-$" of the new line applies and nothing of
// "c:\old" shows through.
TEST(AreaTable, LatestDefinitionWins) {
  RunState state;
  NetAreaKeyword(state, "netmail c:\\old");
  EchoAreaKeyword(state, "other c:\\other");
  NetAreaKeyword(state, "NETMAIL c:\\new -$");
  EXPECT_EQ(FindArea(state, "netmail").path, "C:\\NEW");
  EXPECT_EQ(AreaSpecOf(state, "NetMail"), (AreaSpec{kStorageSquish, "c:\\new"}));
  EXPECT_EQ(state.Areas.size(), 3u);
}

// The message shows the tag in upper case but otherwise as given. Blanks are not trimmed and count
// in the comparison, so " fidonews" is unknown although "fidonews" exists.
TEST(AreaTable, UnknownTagsAreFatal) {
  RunState state;
  EchoAreaKeyword(state, "fidonews c:\\fido");
  EXPECT_EQ(FatalTextOf(state, "nosuch"), "Unknown area tag - NOSUCH");
  EXPECT_EQ(FatalTextOf(state, " fidonews"), "Unknown area tag -  FIDONEWS");
  EXPECT_EQ(FatalTextOf(state, "fidonews "), "Unknown area tag - FIDONEWS ");
  EXPECT_EQ(FatalTextOf(state, "fidonews"), "(no error)");
  EXPECT_EQ(FatalTextOf(RunState{}, ""), "Unknown area tag - ");
}

// A line of blanks is no error: it adds an entry with empty tag and path. After that the empty tag
// can be found, whereas in an empty table looking it up is fatal.
TEST(AreaTable, EmptyLineMakesAnEmptyEntry) {
  RunState state;
  NetAreaKeyword(state, " \t ");
  ASSERT_EQ(state.Areas.size(), 1u);
  EXPECT_EQ(FindArea(state, "").tag, "");
  EXPECT_EQ(AreaSpecOf(state, ""), (AreaSpec{kStorageMsg, ""}));
}

}  // namespace
}  // namespace ossmek

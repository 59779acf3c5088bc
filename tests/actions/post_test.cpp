/*
 * Runs the POST command on small files written for each test and compares the stored message field
 * by field. PostFile covers the common path: it writes the file, posts it to ECHO and hands back
 * the one saved message, on which the default, body, tear line and MSGID tests build. Tests that
 * need another area, a current message or a failure call Run or FatalText themselves. Saved
 * messages are looked up by a letter, S for ECHO and H for NETMAIL.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "action_fixture.h"

namespace ossmek::testing {
namespace {

class PostTest : public ActionTest {
 protected:
  // POST of a file with `content` into the ECHO area, without a current message.
  const MemoryMessage& PostFile(const std::string& content, const std::string& options = "") {
    std::string file = WriteFile("news.txt", content);
    Run("POST (FILE='" + file + "' AREA=ECHO " + options + ")");
    // Exactly one message may have been saved, so a test can call this helper once; a second post
    // would raise the count to 2.
    EXPECT_EQ(SavedCount('S'), 1u);
    return Saved('S');
  }
};

TEST_F(PostTest, DefaultsWithoutACurrentMessage) {
  const MemoryMessage& m = PostFile("Line one\nLine two\n");
  EXPECT_EQ(m.from, "Ossmek");
  EXPECT_EQ(m.to, "Sysop");
  EXPECT_EQ(m.subject, "Automated Posting");
  EXPECT_EQ(m.orig, (FtnAddress{2, 280, 5, 0}));
  EXPECT_EQ(m.dest, (FtnAddress{2, 280, 5, 0}));
  EXPECT_EQ(m.attributes, 0x0100) << "local, nothing else";
  EXPECT_TRUE(m.echoed);
  EXPECT_EQ(m.date, "03-05-24");
  // The file's \n line ends are stored as \r, and the id, tear and origin lines are added around
  // the body.
  EXPECT_EQ(m.text, NewId("2:280/5") + "Line one\rLine two\r--- Tear 1.0\r * Origin: My Origin (2:280/5)\r");
}

// The text member holds the body alone; the test puts the new id line before it and the origin
// line after it.
struct BodyCase {
  const char* name;
  std::string content;
  std::string options;
  std::string from, subject, text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BodyCase. Failures then show the case name instead of a dump of the struct.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class PostBodyTest : public PostTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(PostBodyTest, HeaderLinesAndBody) {
  const BodyCase& c = GetParam();
  // This has to be set before PostFile runs the command; with a tear line added, none of the
  // expected texts would match.
  state.AddTear = false;
  const MemoryMessage& m = PostFile(c.content, c.options);
  EXPECT_EQ(m.from, c.from);
  EXPECT_EQ(m.subject, c.subject);
  EXPECT_EQ(m.text, NewId("2:280/5") + c.text + " * Origin: My Origin (2:280/5)\r");
}

// Two cases share this file. With OVERRIDE the first two lines fill the header and @DAY@.@MONTH@
// becomes 5.3, while the empty line that ends them stays in the body. Without it all four lines
// are body, unexpanded.
const char kOverrideFile[] = "FROM=Robot\nSUBJECT=Report of @DAY@.@MONTH@.\n\nHello\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PostBodyTest,
    ::testing::Values(
        BodyCase{"OverrideTakesHeaderLines", kOverrideFile, "OVERRIDE=TRUE", "Robot", "Report of 5.3.", "\rHello\r"},
        BodyCase{"WithoutOverrideAllIsBody", kOverrideFile, "", "Ossmek", "Automated Posting",
                 "FROM=Robot\rSUBJECT=Report of @DAY@.@MONTH@.\r\rHello\r"},
        BodyCase{"LowerCaseIsNoHeaderLine", "from=Robot\nHi\n", "OVERRIDE=TRUE", "Ossmek", "Automated Posting",
                 "from=Robot\rHi\r"},
        BodyCase{"OnlyHeaderLinesGiveOneEmptyLine", "FROM=Robot\n", "OVERRIDE=TRUE", "Robot", "Automated Posting",
                 "\r"},
        BodyCase{"EmptyFileGivesOneEmptyLine", "", "", "Ossmek", "Automated Posting", "\r"},
        BodyCase{"BodyIsNotExpanded", "@FROM@ @HOUR@\n", "FROM=@HOUR@", "14", "Automated Posting",
                 "@FROM@ @HOUR@\r"},
        BodyCase{"LastLineWithoutLineEnd", "a\nb", "", "Ossmek", "Automated Posting", "a\rb\r"},
        BodyCase{"TearLineInTheMiddleMadeHarmless", "--- x\nmore\n", "", "Ossmek", "Automated Posting",
                 "-!- x\rmore\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// A tear line at the very end is kept and suppresses the usual "--- Tear 1.0", whereas one
// followed by more text is changed to "-!-".
TEST_F(PostTest, TrailingTearLineIsTheOnlyOne) {
  const MemoryMessage& m = PostFile("text\n--- x\n");
  EXPECT_EQ(m.text, NewId("2:280/5") + "text\r--- x\r * Origin: My Origin (2:280/5)\r");
}

// The MSGID line is not taken as a header line, so it opens the body, and no second id is put
// before it.
TEST_F(PostTest, FileWithItsOwnMsgIdKeepsIt) {
  const MemoryMessage& m = PostFile("FROM=Robot\n\x01" "MSGID: 2:280/5 1\nHi\n", "OVERRIDE=TRUE");
  EXPECT_EQ(m.text, "\x01" "MSGID: 2:280/5 1\rHi\r--- Tear 1.0\r * Origin: My Origin (2:280/5)\r");
}

// The area comes from the file alone, as the command names none. TO=@TO@ is expanded from the
// current message, giving Bob, and CRASH adds 0x0002 to the local bit 0x0100.
TEST_F(PostTest, OverrideLinesChooseAreaAndAddresses) {
  std::string file = WriteFile("p.txt", "AREA=NETMAIL\nORIG=1:1/1\nDEST=1:1/2.3\nTO=@TO@\nBody\n");
  SetMessage(Message("Hi\r"));
  Run("POST (FILE='" + file + "' OVERRIDE=TRUE CRASH=TRUE)");
  ASSERT_EQ(SavedCount('H'), 1u);
  const MemoryMessage& m = Saved('H');
  EXPECT_EQ(m.to, "Bob");
  EXPECT_EQ(m.orig, (FtnAddress{1, 1, 1, 0}));
  EXPECT_EQ(m.dest, (FtnAddress{1, 1, 2, 3}));
  EXPECT_EQ(m.attributes, 0x0100 | 0x0002);
  EXPECT_EQ(m.text, NewId("2:280/5") + "Body\r--- Tear 1.0\r") << "netmail: no origin line";
  EXPECT_EQ(SavedCount('S'), 0u);
}

TEST_F(PostTest, Errors) {
  std::string file = WriteFile("p.txt", "x\n");
  EXPECT_EQ(FatalText("POST (SUBJ=Hi)", false), "Unexpected parameter \"SUBJ\" to Post");
  EXPECT_EQ(FatalText("POST (AREA=ECHO)"), "No FILE given to Post");
  // With neither an AREA nor a current message the tag is empty, so nothing follows the dash.
  EXPECT_EQ(FatalText("POST (FILE='" + file + "')"), "Unknown area tag - ");
  // Each registration for this storage kind takes over from the one before, so every FatalText
  // call must directly follow the factory it is meant to meet.
  RegisterAreaFactory(kStorageJam, MakeFailingArea<Failing::Open>);
  EXPECT_EQ(FatalText("POST (FILE='" + file + "' AREA=BAD)"), "Cannot open area for Post");
  RegisterAreaFactory(kStorageJam, MakeFailingArea<Failing::Save>);
  EXPECT_EQ(FatalText("POST (FILE='" + file + "' AREA=BAD)"), "Unable to write message!");
  RegisterAreaFactory(kStorageJam, MakeFailingArea<Failing::Close>);
  EXPECT_EQ(FatalText("POST (FILE='" + file + "' AREA=BAD)"), "") << "a failed close is not reported";

  // A missing file must give code 2 and a directory named as the file code 5. ADD_FAILURE catches
  // a Run that returns without throwing.
  for (const std::string& name : {(dir / "none.txt").string(), dir.string()}) {
    try {
      Run("POST (FILE='" + name + "' AREA=ECHO)");
      ADD_FAILURE() << name;
    } catch (const RunError& e) {
      EXPECT_EQ(e.code(), name == dir.string() ? 5 : 2);
    }
  }
  EXPECT_EQ(SavedCount('S'), 0u);
}

TEST_F(PostTest, SkippedBranchOpensNothing) {
  // Neither the file nor the area exists, so the empty result shows that a branch not taken looks
  // up neither, even with OVERRIDE set.
  EXPECT_EQ(FatalText("POST (FILE=none.txt AREA=nosuch OVERRIDE=TRUE CRASH=NOT FALSE)", false), "");
}

TEST_F(PostTest, OverrideAreaMayNameAnUnknownTag) {
  std::string file = WriteFile("p.txt", "AREA=elsewhere\nx\n");
  // The AREA line in the file wins over the valid AREA=ECHO option, and the tag is reported in
  // upper case.
  EXPECT_EQ(FatalText("POST (FILE='" + file + "' AREA=ECHO OVERRIDE=TRUE)"), "Unknown area tag - ELSEWHERE");
}

}  // namespace
}  // namespace ossmek::testing

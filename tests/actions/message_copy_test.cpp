/*
 * Checks how text is copied line by line into a new message without old tear, origin, SEEN-BY and
 * PATH lines passing for the copy's own. CopyLine holds such lines back in a CopyState and writes
 * them in altered form once later text shows that they did not end the message; what is still held
 * at the end stays in the state. One CopyState therefore has to go through all lines of a copy, in
 * order. The later tests feed it from expanded text files, and the last ones check the lines that
 * SourceLines reads from a message.
 */
#include "actions/message_copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "action_fixture.h"
#include "rules/expander.h"

namespace ossmek::testing {
namespace {

struct CopyCase {
  // Becomes part of the generated test name, so it may hold only letters, digits and underscores
  // and must be unique in the table.
  const char* name;
  std::vector<std::string> lines;
  std::string written;  // CR-separated
  std::string pendingTear, pendingOrigin;
  std::vector<std::string> seenBy;  // in stored order
  std::vector<std::string> paths;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class CopyLineTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyLineTest, WritesAndHoldsBack) {
  const CopyCase& c = GetParam();
  MemoryArea target;
  target.NewMessage();
  CopyState state;
  // Nothing flushes the state after the last line, so lines still held show up in the state and
  // not in the written text.
  for (const std::string& line : c.lines) CopyLine(target, Text(line), false, state);
  EXPECT_EQ(target.Record().text, c.written);
  EXPECT_EQ(state.PendingTear.str(), c.pendingTear);
  EXPECT_EQ(state.PendingOrigin.str(), c.pendingOrigin);
  std::vector<std::string> seenBy, paths;
  for (const Text& t : state.SeenByLines) seenBy.push_back(t.str());
  for (const Text& t : state.PathLines) paths.push_back(t.str());
  EXPECT_EQ(seenBy, c.seenBy);
  EXPECT_EQ(paths, c.paths);
}

const std::vector<std::string> kControlBlock = {
    "Hello", "--- Editor 1.0", " * Origin: My System (1:2/3)", "SEEN-BY: 1/1 2/2", "SEEN-BY: 3/3",
    "\x01" "PATH: 1/1"};

std::vector<std::string> With(std::vector<std::string> lines, const std::string& more) {
  lines.push_back(more);
  return lines;
}

// Text after a held block forces it out as tear, origin, SEEN-BYs, PATHs, with "---" turned into
// "-!-", "*" into "@", "SEEN-BY" into "SEEN+BY" and "PATH" into "P@TH". SEEN-BYs come out last
// first (a, b gives b, a), PATHs in their order. SEEN-BY and PATH are held only once an origin
// line is pending. A second tear or origin line flushes what is held and then waits itself, but
// the first origin after a tear line joins it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyLineTest,
    ::testing::Values(
        CopyCase{"BlockFollowedByText", With(kControlBlock, "Footer"),
                 "Hello\r-!- Editor 1.0\r @ Origin: My System (1:2/3)\rSEEN+BY: 3/3\rSEEN+BY: 1/1 2/2\r"
                 "P@TH: 1/1\rFooter\r",
                 "", "", {}, {}},
        CopyCase{"BlockAtTheEndStaysPending", kControlBlock, "Hello\r", "Editor 1.0", "My System (1:2/3)",
                 {"1/1 2/2", "3/3"}, {"1/1"}},
        CopyCase{"PathOrderKeptSeenByReversed",
                 {" * Origin: O", "PATH: 1", "\x01" "PATH: 2", "SEEN-BY: a", "SEEN-BY: b", "x"},
                 " @ Origin: O\rSEEN+BY: b\rSEEN+BY: a\rP@TH: 1\rP@TH: 2\rx\r", "", "", {}, {}},
        CopyCase{"SeenByBeforeOriginIsOrdinary", {"SEEN-BY: 1/1", "PATH: 2/2"}, "SEEN-BY: 1/1\rPATH: 2/2\r", "",
                 "", {}, {}},
        CopyCase{"RowOfDashesIsOrdinary", {"----------"}, "----------\r", "", "", {}, {}},
        CopyCase{"EmptyTearLinesVanish", {"---", "a", "--- ", "b"}, "a\rb\r", "", "", {}, {}},
        CopyCase{"OriginWithoutBlank", {" * Origin:X"}, "", "", "X", {}, {}},
        CopyCase{"SecondOriginFlushesFirst", {" * Origin: A", "SEEN-BY: 1", " * Origin: B"},
                 " @ Origin: A\rSEEN+BY: 1\r", "", "B", {}, {}},
        CopyCase{"TearWaitsThroughFirstOrigin", {"--- T", " * Origin: O", "x"}, "-!- T\r @ Origin: O\rx\r", "",
                 "", {}, {}},
        CopyCase{"SecondTearFlushesFirst", {"--- a", "--- b"}, "-!- a\r", "b", "", {}, {}},
        CopyCase{"TearDropsPendingOrigin", {" * Origin: O", "--- T"}, " @ Origin: O\r", "T", "", {}, {}},
        CopyCase{"LongTearCutTo250", {"--- " + std::string(251, 't')}, "", std::string(250, 't'), "", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CopyLineWrapped, WrappedPieceHasNoLineEnd) {
  MemoryArea target;
  target.NewMessage();
  CopyState state;
  CopyLine(target, "first piece ", true, state);
  CopyLine(target, "rest", false, state);
  EXPECT_EQ(target.Record().text, "first piece rest\r");
}

TEST(CopyLineWrapped, RestOfALineIsNeverALineOfItsOwn) {
  const struct {
    std::vector<std::pair<std::string, bool>> pieces;
    std::string written;
    std::string pendingTear;
  } cases[] = {
      {{{"text ", true}, {"--- not a tear line", false}}, "text --- not a tear line\r", ""},
      {{{"text ", true}, {" * Origin: x", true}, {"SEEN-BY: 1/1", false}}, "text  * Origin: xSEEN-BY: 1/1\r", ""},
      // A held line keeps its first piece only; the rest goes with it.
      {{{"--- Editor ", true}, {"more", false}, {"after", false}}, "-!- Editor \rafter\r", ""},
      {{{"--- Editor ", true}, {"more", false}}, "", "Editor "},
  };
  for (const auto& c : cases) {
    MemoryArea target;
    target.NewMessage();
    CopyState state;
    // The flag says that the next piece continues this line, so a piece is tested for its kind
    // only when the one before it was passed with false.
    for (const auto& [piece, wrapped] : c.pieces) CopyLine(target, Text(piece), wrapped, state);
    EXPECT_EQ(target.Record().text, c.written);
    EXPECT_EQ(state.PendingTear.str(), c.pendingTear);
  }
}

TEST(CopyWholeLine, GoesInPiecesThatStayOneLine) {
  MemoryArea target;
  target.NewMessage();
  CopyState state;
  // 611 characters, more than fit in one piece. The tail would read as a tear line if a piece
  // began there and were taken for a new line.
  const std::string quoted = "@PID: " + std::string(600, 'x') + "--- y";
  CopyWholeLine(target, quoted, state);
  CopyLine(target, "next", false, state);
  EXPECT_EQ(target.Record().text, quoted + "\rnext\r");
}

class CopyTextFileTest : public ActionTest {
 protected:
  std::string CopyHeader(const std::string& name) {
    MemoryArea target;
    target.NewMessage();
    CopyState copy;
    // The CopyState ends with this function, so a tear or origin line still held at the end of the
    // file is missing from the returned text.
    CopyTextFile(state, source.get(), "ECHO", Text(name), target, copy);
    return target.Record().text;
  }
};

TEST_F(CopyTextFileTest, ExpandsLinesAndIncludes) {
  SetMessage(Message("Hi\r"));
  // The include ends its lines with CRLF, the header with LF, and "end" has no line end; each line
  // must still come out with a single \r.
  WriteFile("sig.txt", "Subject was @SUBJECT@\r\n--- inc\r\n");
  std::string head = WriteFile("head.txt", "To @TO@ from @FROM@\n@@INCLUDE[" + (dir / "sig.txt").string() +
                                               "]\nend");
  // The include's tear line is followed by "end", so it comes out harmless.
  EXPECT_EQ(CopyHeader(head), "To Bob from Alice\rSubject was Greetings\r-!- inc\rend\r");
}

// A subject on a line of its own may read like the lines that end a message;
// it must not become the copy's tear or origin line, or start its SEEN-BYs.
TEST_F(CopyTextFileTest, LineKindsComeFromTheWrittenTextOnly) {
  struct Case {
    std::string subject, written;
  };
  // The file holds nothing after the subject, so a line judged by its expanded text would stay
  // pending and the written text would be empty. "---" shows the difference too: typed in the file
  // it vanishes, from a field it is written as "-!-".
  const Case cases[] = {
      {" * Origin: Evil (9:99/99)", " @ Origin: Evil (9:99/99)\r"},
      {"--- Evil 1.0", "-!- Evil 1.0\r"},
      {"---", "-!-\r"},
      {"SEEN-BY: 9/99", "SEEN+BY: 9/99\r"},
      {"PATH: 9/99", "P@TH: 9/99\r"},
      {"----------", "----------\r"},
  };
  for (const Case& c : cases) {
    LetterBase('S')->messages.clear();
    MemoryMessage m = Message("Hi\r");
    m.subject = c.subject;
    SetMessage(m);
    std::string foot = WriteFile("foot.txt", "@SUBJECT@\n");
    MemoryArea target;
    target.NewMessage();
    CopyState copy;
    CopyTextFile(state, source.get(), "ECHO", Text(foot), target, copy);
    EXPECT_EQ(target.Record().text, c.written) << c.subject;
    EXPECT_TRUE(copy.PendingTear.empty() && copy.PendingOrigin.empty()) << c.subject;
  }
  // What the operator wrote keeps its kind.
  LetterBase('S')->messages.clear();
  SetMessage(Message("Hi\r"));
  std::string written = WriteFile("own.txt", " * Origin: @FROM@'s system (2:280/5)\n");
  MemoryArea target;
  target.NewMessage();
  CopyState copy;
  CopyTextFile(state, source.get(), "ECHO", Text(written), target, copy);
  EXPECT_EQ(copy.PendingOrigin, "Alice's system (2:280/5)");
}

TEST_F(CopyTextFileTest, FileErrors) {
  SetMessage(Message("Hi\r"));
  std::string missing = (dir / "none.txt").string();
  try {
    CopyHeader(missing);
    FAIL();
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 2);
  }

  struct Case {
    std::string header;
    std::string fatal;
  } cases[] = {
      {"@@INCLUDE[sig.txt", "Expected \"]\" during expansion"},
      {"@@INCLUDE[" + missing + "]", "Expanded File not found (" + missing + ")"},
      {"@@INCLUDE[" + dir.string() + "]", "Unable to open file " + dir.string()},
  };
  for (const Case& c : cases) {
    std::string head = WriteFile("head.txt", c.header + "\n");
    try {
      CopyHeader(head);
      // Lets the remaining cases run, where FAIL would leave the test.
      ADD_FAILURE() << c.header;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.text(), c.fatal);
    }
  }
}

TEST_F(CopyTextFileTest, SenderCannotSteerIncludeOutOfTheDirectory) {
  MemoryMessage m = Message("Hi\r");
  m.from = "../../etc/passwd";
  SetMessage(m);
  std::string head = WriteFile("head.txt", "@@INCLUDE[@FROM@]\n");
  try {
    CopyHeader(head);
    FAIL();
  } catch (const FatalError& e) {
    // The error quotes the name that was looked up, so it shows that the slashes and double dots
    // of the field were gone before the lookup.
    EXPECT_THAT(e.text(), ::testing::StartsWith("Expanded File not found ("));
    EXPECT_THAT(e.text(), ::testing::Not(::testing::HasSubstr("/")));
    EXPECT_THAT(e.text(), ::testing::Not(::testing::HasSubstr("..")));
  }
}

TEST_F(CopyTextFileTest, IncludeLineFromAMessageFieldIsPlainText) {
  MemoryMessage m = Message("Hi\r");
  m.subject = "@INCLUDE[secret.txt]";
  SetMessage(m);
  std::string secret = WriteFile("secret.txt", "secret\n");
  // Both lines expand to an include request, but only the second has it in the file's own text,
  // within @IF, so only that one brings in the file.
  std::string head = WriteFile("head.txt", "@SUBJECT@\n@IF[TRUE,'@@INCLUDE[" + secret + "]',x]@\n");
  EXPECT_EQ(CopyHeader(head), "@INCLUDE[secret.txt]\rsecret\r");
}

TEST_F(CopyTextFileTest, NulBytesOfABinaryFileAreDropped) {
  SetMessage(Message("Hi\r"));
  // The length is given because a string built from the bare literal would stop at the first NUL.
  // The two NULs before "c" must not make a line of their own.
  std::string head = WriteFile("head.bin", std::string("a\0b\n\0\0c", 7));
  EXPECT_EQ(CopyHeader(head), "ab\rc\r");
}

TEST_F(CopyTextFileTest, OverlongLineIsCut) {
  SetMessage(Message("Hi\r"));
  // The 45 characters past 255 are dropped, not carried over into a line of their own.
  std::string head = WriteFile("head.txt", std::string(300, 'a') + "\nnext\n");
  EXPECT_EQ(CopyHeader(head), std::string(255, 'a') + "\rnext\r");
}

// A value of a kind that keeps control lines apart from the text (JAM) may
// hold any byte; what reaches a copy is one control line and nothing more.
TEST(SourceLinesTest, ControlLineBytesThatCouldEndOrStartALineAreBlanked) {
  MemoryArea source;
  // The literal is split before FAKE because F, A and E would be read as further hex digits of
  // \x01. The first \x01 marks the control line and stays; the second, \x1b and \x7f each become
  // one blank, hence the two blanks before FAKE and the one at the end.
  source.Record().text = std::string("\x01MSGID: 1:2/3 4 \x01" "FAKE\x1b[2J\x7f\rText\x01kept\r");
  SourceLines lines(source);
  ASSERT_TRUE(lines.Next());
  ASSERT_TRUE(lines.IsControl());
  EXPECT_EQ(lines.Control(), "\x01MSGID: 1:2/3 4  FAKE [2J ");
  ASSERT_TRUE(lines.Next());
  EXPECT_FALSE(lines.IsControl());
  EXPECT_EQ(lines.Piece(), "Text\x01kept") << "ordinary lines are copied as they are";
}

// A NUL would end a *.MSG or Squish copy's text for every reader there.
TEST(SourceLinesTest, NulBytesOfATextAreLeftOut) {
  MemoryArea source;
  // The 19 counts the NULs in. The line that holds only a NUL stays as an empty line, so the
  // number of lines does not change.
  source.Record().text = std::string("Hi\0after NUL\r\0\rend\r", 19);
  SourceLines lines(source);
  std::vector<std::string> pieces;
  while (lines.Next()) pieces.push_back(lines.Piece().str());
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hiafter NUL", "", "end"}));
}

}  // namespace
}  // namespace ossmek::testing

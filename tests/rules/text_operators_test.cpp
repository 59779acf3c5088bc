/*
 * Applies the rules' comparison operators to single texts, message lines, numbers and list files,
 * and checks the answer, the fatal text and the matched line. A case is written as script text: a
 * ScriptReader hands operator and value to TextTest, LinesTest or NumberTest, and a closing X
 * gives the reader something to stop at. RunState carries what outlasts one test: the matched
 * line, the default charset, the run number and the lines kept from list files. The later tests
 * therefore reuse one state on purpose and change the file or the run number between checks, while
 * table cases that must not affect each other get a fresh one.
 */
#include "rules/text_operators.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "area/charset.h"
#include "rules_fixture.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using rules_test::FatalOf;
using testing::ScratchDir;

// Declared ahead of its body because the charset test below already needs it. The default of 5
// hours belongs here: C++ does not allow the definition to repeat it.
void MakeOld(const std::string& file, int hoursAgo = 5);

// Applies "<operator and value> X" to `field`; "true", "false", "!" + fatal
// text or "!Runtime error CODE on FILE".
std::string Check(RunState& state, const std::string& field, const std::string& operation) {
  // The blank after X matters: ReadToken fails on a word that ends with the text.
  const std::string script = operation + " X ";
  ScriptReader reader(state, script.c_str());
  bool result = false;
  std::string fatal = FatalOf([&] {
    try {
      result = TextTest(state, Text(field), reader);
    } catch (const RunError& failure) {
      // Turned into a FatalError so that both kinds of failure leave FatalOf as one string that a
      // table can hold.
      throw FatalError("Runtime error " + std::to_string(failure.code()) + " on " + failure.file());
    }
    // An operator that leaves part of its value unread, or reads too far, would still give a
    // plausible answer; finding X next proves that the cursor stopped in the right place.
    if (reader.ReadToken() != "X") throw FatalError("operator not fully read");
  });
  if (!fatal.empty()) return fatal;
  return result ? "true" : "false";
}

TEST(TextOperatorsTest, Operators) {
  const struct {
    const char* field;
    const char* operation;
    const char* expected;
  } cases[] = {
      {"URGENT: disk full", "CONTAINS \"urgent\"", "true"},
      {"Not urgent", "contains urgent", "true"},
      {"Not urgent", "~= \"URGENT\"", "true"},
      {"Not urgent", "~= \"urgent!\"", "false"},
      {"SysOp", "== \"sysop\"", "true"},
      {"SysOp", "= sysop", "true"},
      {"SysOp", "=sysop", "true"},
      {"SysOp", "EQUALS \"SYSOP\"", "true"},
      {"SysOp", "== sys", "false"},
      {"SysOp", "== \"sysop \"", "false"},
      {"anything", "CONTAINS \"\"", "false"},
      {"a long subject line that goes on and on until it says URGENT", "CONTAINS \"urgent\"", "true"},
      {"a long subject line that goes on and on until it says urgen", "CONTAINS \"urgent\"", "false"},
      {"a long subject line that goes on and on, uUuRGENt, uuRGENT", "~= \"urgent\"", "true"},
      {"", "CONTAINS \"\"", "false"},
      {"", "== \"\"", "true"},
      {"ALL", "<> \"All\"", "false"},
      {"ALL", "!= \"All\"", "false"},
      {"ALL", "<> Bob", "true"},
      // Fields come decoded (UTF-8); letters of every script ignore their case.
      {"café", "== \"CAFÉ\"", "true"},
      {"Привет, мир", "CONTAINS \"ПРИВЕТ\"", "true"},
      {"ΣΊΣΥΦΟΣ", "== \"σίσυφος\"", "true"},
      {"Straße", "== STRASSE", "true"},
      {"Привет", "~= \"привед\"", "false"},
      {"e", "== \"é\"", "false"},
      {"Emoji 😀 here", "CONTAINS \"😀\"", "true"},
      {"Привет, мир", "LIKE \"привет*\"", "true"},
      {"Жук", "LIKE \"?УК\"", "true"},
      {"Жук", "LIKE \"??ук\"", "false"},
      {"Привет", "MATCHES \"^ПРИВ\"", "true"},
      {"x", "RESEMBLES \"x\"", "!Unknown text operator RESEMBLES"},
      {"x", "> \"x\"", "!Expected operator"},
      {"x", "=\"x\"", "true"},
      {"x", "! x", "!Expected operator"},
      {"x", "IN FIELD TO", "!Field not supported yet"},
      {"x", "in field", "!Field not supported yet"},
  };
  for (const auto& c : cases) {
    RunState state;
    EXPECT_EQ(Check(state, c.field, c.operation), c.expected) << c.field << " " << c.operation;
  }
}

TEST(TextOperatorsTest, WildCardsAndPatterns) {
  // LIKE must cover the whole field, while MATCHES searches anywhere unless the pattern is
  // anchored. A * may take nothing: in "*x*x*c" against aXbXc the stars take a, b and the empty
  // text before c. The byte E9 is not valid UTF-8 on its own, yet one ? still matches it. A
  // pattern that does not compile is fatal and quotes the pattern with the reason.
  const struct {
    const char* field;
    const char* operation;
    const char* expected;
  } cases[] = {
      {"SU.GENERAL", "LIKE \"su.*\"", "true"},
      {"SU.GENERAL", "LIKE \"SU.*L\"", "true"},
      {"SU.GENERAL", "LIKE \"SU.*X\"", "false"},
      {"XSU.GENERAL", "LIKE \"SU.*\"", "false"},  // the whole field
      {"Re: Re: modem", "LIKE \"re: re: *\"", "true"},
      {"Re: modem", "LIKE \"re: re: *\"", "false"},
      {"abc", "LIKE \"a?c\"", "true"},
      {"ac", "LIKE \"a?c\"", "false"},
      {"", "LIKE \"*\"", "true"},
      {"", "LIKE \"\"", "true"},
      {"x", "LIKE \"\"", "false"},
      {"aXbXc", "LIKE \"*x*x*c\"", "true"},
      {"aXbXd", "LIKE \"*x*x*c\"", "false"},
      {"caf\xE9", "LIKE \"CAF?\"", "true"},
      {"Buy CHEAP pills", "MATCHES \"cheap\\s+pills\"", "true"},
      {"Buy CHEAP pills", "MATCHES \"^cheap\"", "false"},
      {"Buy CHEAP pills", "matches \"^buy.*s$\"", "true"},
      {"Re: Re: x", "MATCHES \"^(re: ){2,}\"", "true"},
      {"Re: x", "MATCHES \"^(re: ){2,}\"", "false"},
      {"x", "MATCHES \"(\"", "!Bad pattern \"(\": missing ): ("},
      {"x", "MATCHES \"a{2,1}\"", "!Bad pattern \"a{2,1}\": invalid repetition size: {2,1}"},
  };
  for (const auto& c : cases) {
    RunState state;
    EXPECT_EQ(Check(state, c.field, c.operation), c.expected) << c.field << " " << c.operation;
  }
}

// Fields come from strangers: a pattern that backtracking matchers take
// exponential time over still runs through a long line.
TEST(TextOperatorsTest, PatternsTakeLinearTime) {
  RunState state;
  // The closing "!" keeps $ from matching after the run of a's. A backtracking matcher would then
  // try the many ways to split 204800 letters between the two plus signs. No time is measured:
  // such a matcher would show as a test that does not finish.
  std::vector<std::string> lines = {std::string(200 * 1024, 'a') + "!"};
  const std::string script = "MATCHES \"(a+)+$\" X ";
  ScriptReader reader(state, script.c_str());
  EXPECT_FALSE(LinesTest(state, lines, Cp437Charset(), reader));
}

// A line full of near misses in one case of the first letter is still walked
// once, not once per near miss.
TEST(TextOperatorsTest, ContainsWalksALongLineOnce) {
  RunState state;
  // Each U folds to the first letter sought but is followed by another u, except the last, whose
  // neighbour is the x that completes the match.
  std::vector<std::string> lines = {std::string(400 * 1024, 'U') + "ux"};
  const std::string script = "CONTAINS \"uX\" X ";
  ScriptReader reader(state, script.c_str());
  EXPECT_TRUE(LinesTest(state, lines, Cp437Charset(), reader));
}

TEST(TextOperatorsTest, LinesPassWhenSomeLinePasses) {
  const std::vector<std::string> lines = {"Hello all,", "buy cheap pills now", "", "Bye"};
  // <> and != are the negation of == over all lines, not a test that some line differs: <> "bye"
  // is false although three other lines are different, because Bye equals it. The pattern "^$"
  // passes through the empty third line.
  const struct {
    const char* operation;
    bool expected;
  } cases[] = {
      {"CONTAINS \"CHEAP\"", true}, {"~= \"expensive\"", false}, {"== \"bye\"", true},
      {"== \"by\"", false},         {"<> \"bye\"", false},       {"!= \"by\"", true},
      {"LIKE \"buy*now\"", true},   {"MATCHES \"^$\"", true},     {"MATCHES \"pills$\"", false},
  };
  for (const auto& c : cases) {
    RunState state;
    const std::string script = std::string(c.operation) + " X ";
    ScriptReader reader(state, script.c_str());
    EXPECT_EQ(LinesTest(state, lines, Cp437Charset(), reader), c.expected) << c.operation;
  }
  RunState state;
  // With no lines at all, == has nothing to find, so its negation holds.
  ScriptReader reader(state, "<> \"x\" X ");
  EXPECT_TRUE(LinesTest(state, {}, Cp437Charset(), reader)) << "no line equals anything";
}

// The body is in the message's own charset; the script's values in UTF-8.
TEST(TextOperatorsTest, LinesAreComparedInTheirCharset) {
  const Charset& cp866 = *FindCharset("CP866");
  const std::vector<std::string> lines = {"Hi", "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0"};  // "Привет, мир"
  // Both sides have to meet as characters: byte 8F is П in the line's CP866, but the same raw byte
  // in the script is not UTF-8 for П and finds nothing. "мир" takes exactly three ?, so the
  // pattern with two fails.
  const struct {
    const char* operation;
    bool expected;
  } cases[] = {
      {"CONTAINS \"ПРИВЕТ\"", true},   {"LIKE \"привет, ???\"", true}, {"LIKE \"привет, ??\"", false},
      {"MATCHES \"^прив.т\"", true},   {"== \"привет, мир\"", true},  {"CONTAINS \"\x8F\"", false},
  };
  for (const auto& c : cases) {
    RunState state;
    const std::string script = std::string(c.operation) + " X ";
    ScriptReader reader(state, script.c_str());
    EXPECT_EQ(LinesTest(state, lines, cp866, reader), c.expected) << c.operation;
  }
}

// Lines of single-byte charsets are compared as folded bytes where the value
// allows it and through FoldText where a byte folds into several characters:
// both ways answer alike.
TEST(TextOperatorsTest, SingleByteLinesAnswerAsTheirDecodedFolds) {
  // The literal is split after E1 because the next letter, e, is also a hex digit and would be
  // read as part of the escape.
  const std::vector<std::string> cp437 = {"Hi", "Gr\x81\xE1" "e aus K\x94ln"};  // "Grüße aus Köln"
  const std::vector<std::string> latin5 = {"\xDDstanbul'dan selam"};           // "İstanbul'dan selam"
  const std::vector<std::string> cp866 = {"\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0"};  // "Привет, мир"
  // The expansions decide the odd cases. "Grüße" folds to "grüsse", so "sse a" is found across the
  // end of the word, and in "GR?S?E*" the ß supplies both the S and the second ?. İ folds to i
  // plus a combining dot, so the plain "istanbul" is not contained. A value with letters that the
  // charset lacks, such as "мир" in CP437, is simply not found.
  const struct {
    const std::vector<std::string>* lines;
    const char* charset;
    const char* operation;
    bool expected;
  } cases[] = {
      {&cp437, "CP437", "CONTAINS \"GRÜSSE\"", true},  {&cp437, "CP437", "CONTAINS \"sse a\"", true},
      {&cp437, "CP437", "CONTAINS \"KÖLN\"", true},    {&cp437, "CP437", "== \"grüsse aus köln\"", true},
      {&cp437, "CP437", "<> \"grüße aus köln\"", false}, {&cp437, "CP437", "CONTAINS \"мир\"", false},
      {&cp437, "CP437", "LIKE \"GR?S?E*\"", true},    {&latin5, "LATIN-5", "CONTAINS \"i̇stanbul\"", true},
      {&latin5, "LATIN-5", "CONTAINS \"selam\"", true}, {&latin5, "LATIN-5", "CONTAINS \"istanbul\"", false},
      {&cp866, "CP866", "CONTAINS \"ПРИВЕТ\"", true},   {&cp866, "CP866", "!= \"привет, мир\"", false},
      {&cp866, "CP866", "== \"привет\"", false},        {&cp866, "CP866", "CONTAINS \"grüße\"", false},
  };
  for (const auto& c : cases) {
    RunState state;
    const std::string script = std::string(c.operation) + " X ";
    ScriptReader reader(state, script.c_str());
    EXPECT_EQ(LinesTest(state, *c.lines, *FindCharset(c.charset), reader), c.expected)
        << c.charset << " " << c.operation;
  }
}

TEST(TextOperatorsTest, Numbers) {
  // The operand is cut to 16 bits before the comparison, so 70000 becomes 70000 - 65536 = 4464.
  // The text operators CONTAINS and ~= are refused here with the same fatal as an unknown sign.
  const struct {
    std::uint32_t value;
    const char* operation;
    const char* expected;
  } cases[] = {
      {60, "> 59", "true"},  {60, ">60", "false"},   {60, ">= 60", "true"}, {60, "< 61", "true"},
      {60, "<= 59", "false"}, {60, "= 60", "true"},  {60, "== 60", "true"}, {60, "<> 60", "false"},
      {60, "!= 61", "true"}, {4464, "= 70000", "true"},  // numbers are 16-bit, as everywhere
      {1, "> x", "!Expected Digit"}, {1, "CONTAINS 1", "!Expected operator"}, {1, "~= 1", "!Expected operator"},
  };
  for (const auto& c : cases) {
    RunState state;
    const std::string script = std::string(c.operation) + " X ";
    ScriptReader reader(state, script.c_str());
    bool result = false;
    std::string fatal = FatalOf([&] { result = NumberTest(c.value, reader); });
    EXPECT_EQ(fatal.empty() ? (result ? "true" : "false") : fatal, c.expected) << c.value << " " << c.operation;
  }
}

TEST(TextOperatorsTest, ListFiles) {
  ScratchDir dir;
  // Bob has no line end after it, which makes the last line of a file count even when it is not
  // terminated.
  const std::string users = dir.Put("users.lst", "Alice\r\nJohn Smith\r\nBob");
  const std::string words = dir.Put("words.lst", "no spam please\nbuy now\n");
  const std::string missing = dir / "nosuch.lst";
  // IN wants a line equal to the field; WITHIN wants a line that contains the field, not the
  // reverse, so "spam please!" fails although the line holds "spam please". A search without a hit
  // clears MatchedLine, while a list that cannot be read leaves the earlier one. The codes tell a
  // missing file (2) from a missing directory (3).
  const struct {
    const char* field;
    std::string operation;
    const char* expected;
    const char* line;  // MatchedLine afterwards
  } cases[] = {
      {"JOHN SMITH", "IN \"" + users + "\"", "true", "John Smith"},
      {"bob", "IN " + users, "true", "Bob"},
      {"John", "IN " + users, "false", ""},
      {"SPAM", "WITHIN '" + words + "'", "true", "no spam please"},
      {"", "WITHIN '" + words + "'", "false", ""},
      {"spam please!", "WITHIN '" + words + "'", "false", ""},
      // A list that cannot be read stops the run: taken as empty, it would
      // make every NOT ... IN true.
      {"x", "IN '" + missing + "'", "!Runtime error 2 on ", "earlier"},
      {"x", "WITHIN '" + missing + "'", "!Runtime error 2 on ", "earlier"},
      {"x", "IN '" + (dir / "nodir/x.lst") + "'", "!Runtime error 3 on ", "earlier"},
  };
  for (const auto& c : cases) {
    RunState state;
    state.Script.MatchedLine = "earlier";
    const std::string result = Check(state, c.field, c.operation);
    // Compares only the start, because a runtime error goes on with the path of the scratch file,
    // which differs from run to run.
    EXPECT_EQ(result.substr(0, std::string(c.expected).size()), c.expected) << c.operation;
    EXPECT_EQ(state.Script.MatchedLine.str(), c.line) << c.operation;
  }
}

// A list file is UTF-8 when it is valid UTF-8, else in the run's default
// charset; LINE is the line as the file holds it.
TEST(TextOperatorsTest, ListFilesInTheirOwnCharset) {
  ScratchDir dir;
  const std::string utf8 = dir.Put("utf8.lst", "\xEF\xBB\xBFИван Петров\r\nJürgen\r\n");  // with a byte-order mark
  const std::string cp866 = dir.Put("cp866.lst", "\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2\r\n");  // Иван Петров
  const Charset* cp866Charset = FindCharset("CP866");
  // The byte-order mark is passed over when comparing, or IN could not match the first line, but
  // it stays in the matched line. The CP866 line likewise comes back as raw bytes, not as UTF-8.
  const struct {
    const char* field;
    std::string operation;
    const char* expected;
    std::string line;
  } cases[] = {
      {"ИВАН ПЕТРОВ", "IN \"" + utf8 + "\"", "true", "\xEF\xBB\xBFИван Петров"},
      {"jÜrgen", "IN \"" + utf8 + "\"", "true", "Jürgen"},
      {"петров", "WITHIN \"" + utf8 + "\"", "true", "\xEF\xBB\xBFИван Петров"},
      {"иван петров", "IN \"" + cp866 + "\"", "true", "\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2"},
      {"ПЕТР", "WITHIN \"" + cp866 + "\"", "true", "\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2"},
  };
  // The second pass repeats the cases with aged files, whose lines may be kept in memory: decoding
  // must give the same answers either way.
  for (bool kept : {false, true}) {
    if (kept) {
      MakeOld(utf8);
      MakeOld(cp866);
    }
    for (const auto& c : cases) {
      RunState state;
      // Needed for the CP866 file: its bytes are not valid UTF-8, so the default charset decides
      // how they are read.
      state.DefaultCharset = cp866Charset;
      EXPECT_EQ(Check(state, c.field, c.operation), c.expected) << c.operation << (kept ? " kept" : "");
      EXPECT_EQ(state.Script.MatchedLine.str(), c.line) << c.operation;
    }
  }
}

TEST(TextOperatorsTest, NamesStartingWithFieldAreListFiles) {
  ScratchDir dir;
  dir.Put("FIELDS.LST", "x\r\n");
  const std::filesystem::path previous = std::filesystem::current_path();
  // The names in the table are relative, so they resolve against the working directory. That is
  // shared by the whole process and has to be put back at the end; the loop uses EXPECT, not
  // ASSERT, so a failed case does not leave the test before that.
  std::filesystem::current_path(dir.path());
  const struct {
    const char* operation;
    const char* expected;
  } cases[] = {
      {"IN FIELDS.LST", "true"},
      {"IN \"FIELDS.LST\"", "true"},
      {"IN FIELD.LST", "!Runtime error 2 on FIELD.LST"},  // no such file
  };
  for (const auto& c : cases) {
    RunState state;
    EXPECT_EQ(Check(state, "x", c.operation), c.expected) << c.operation;
  }
  std::filesystem::current_path(previous);
}

TEST(TextOperatorsTest, ListThatCannotBeOpened) {
  ScratchDir dir;
  RunState state;
  // A directory exists but cannot be read as a list, which gives code 5 instead of 2 or 3.
  EXPECT_EQ(Check(state, "x", "IN '" + dir.str() + "'"), "!Runtime error 5 on " + dir.str());
  // A check reports it and reads on.
  state.Options.CheckOnly = true;
  // With CheckOnly the same failure arrives as a fatal with its own wording, not as a RunError
  // with a code.
  EXPECT_EQ(Check(state, "x", "IN '" + dir.str() + "'"), "!Couldn't open " + dir.str() + " for reading");
  EXPECT_EQ(FatalOf([&] { ListLineContains(state, Text(dir.str()), "X"); }),
            "!Couldn't open " + dir.str() + " for reading");
}

TEST(TextOperatorsTest, LongListLinesAreCut) {
  ScratchDir dir;
  const std::string line(300, 'a');
  const std::string name = dir.Put("long.lst", line + "\r\nnext\r\n");
  RunState state;
  // The line is cut from 300 to 255 characters before it is compared, so 255 letters equal it, and
  // the matched line is the cut one.
  EXPECT_TRUE(ListHasLine(state, Text(name), Text(std::string(255, 'A'))));
  EXPECT_EQ(state.Script.MatchedLine.str(), std::string(255, 'a'));
}

// Gives the file a modification time of long ago, as a list file that is in
// use has: only then may a test keep its lines in memory.
void MakeOld(const std::string& file, int hoursAgo) {
  // Whole seconds let two files aged within the same second carry the same time, which the
  // replacement case below relies on to hide the change.
  const auto then = std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now()) -
                    std::chrono::hours(hoursAgo);
  std::filesystem::last_write_time(file, then);
}

TEST(TextOperatorsTest, ChangeToAKeptListIsSeenAtTheNextTest) {
  // Permission bits do not stop root from reading, so the unreadable case expects the old answer
  // when the tests run as root.
  const bool root = ::geteuid() == 0;
  const struct {
    const char* change;
    std::function<void(const ScratchDir&, const std::string&)> apply;
    const char* expected;  // IN "Alice" after the change
    const char* line;
  } cases[] = {
      {"same size, time put back", [](const ScratchDir& dir, const std::string& list) {
         // Alicx is as long as Alice and the time is set back the same way, so neither size nor
         // modification time is meant to give the change away.
         dir.Put("users.lst", "Alicx\r\nBob\r\n");
         MakeOld(list);
       }, "false", ""},
      {"appended", [](const ScratchDir&, const std::string& list) {
         // Two lines equal the field here; the matched line must be aLice, the first of them, and
         // not the Alice that was there before.
         testing::WriteBytes(list, "Bob\r\naLice\r\nAlice\r\n");
         MakeOld(list, 4);
       }, "true", "aLice"},
      {"replaced by another file of the same size and time", [](const ScratchDir& dir, const std::string& list) {
         // Bob and alice in swapped order add up to the same 12 bytes as the original. The rename
         // puts a different file under the old name.
         const std::string other = dir.Put("other.lst", "Bob\r\nalice\r\n");
         MakeOld(other);
         std::filesystem::rename(other, list);
       }, "true", "alice"},
      {"removed", [](const ScratchDir&, const std::string& list) { std::filesystem::remove(list); },
       "!Runtime error 2", "earlier"},
      {"made unreadable", [](const ScratchDir&, const std::string& list) { ::chmod(list.c_str(), 0); },
       root ? "true" : "!Runtime error 5", "Alice"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string list = dir.Put("users.lst", "Alice\r\nBob\r\n");
    MakeOld(list);
    RunState state;
    ASSERT_EQ(Check(state, "alice", "IN '" + list + "'"), "true") << c.change;
    // Without this second look a change could go unnoticed by the test: there must be kept lines
    // that could answer wrongly afterwards. RulesRuns is left untouched, and in that case the
    // change shows at the very next test, not at the next run.
    ASSERT_EQ(Check(state, "alice", "IN '" + list + "'"), "true") << c.change;  // from the kept lines
    c.apply(dir, list);
    state.Script.MatchedLine = "earlier";
    const std::string result = Check(state, "alice", "IN '" + list + "'");
    EXPECT_EQ(result.substr(0, std::string(c.expected).size()), c.expected) << c.change;
    // After a failed read there is no new match to compare, so the matched line is checked just
    // for rows that answer true or false.
    if (result[0] != '!') {
      EXPECT_EQ(state.Script.MatchedLine.str(), c.line) << c.change;
    }
  }
}

// The inotify instances this process holds open.
int OpenWatches() {
  int watches = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The entries are links whose target names the kind of descriptor. One that was listed may be
    // closed by the time it is read, such as the iterator's own, so an error skips the entry
    // instead of throwing.
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().find("inotify") != std::string::npos) ++watches;
  }
  return watches;
}

// An inotify instance costs a run ~16 ms at its end, when the kernel takes
// it down: list tests set none.
TEST(TextOperatorsTest, ListTestsSetNoInotifyInstance) {
  ScratchDir dir;
  const std::string list = dir.Put("users.lst", "Alice\r\n");
  MakeOld(list);
  // Counted first, so that instances opened elsewhere in the process do not matter; only an
  // increase fails the test.
  const int before = OpenWatches();
  RunState state;
  for (std::uint64_t run = 1; run <= 3; ++run) {
    // A new run number makes the list be looked at again, so three runs give three chances to set
    // up a watch.
    state.Script.RulesRuns = run;
    ASSERT_EQ(Check(state, "alice", "IN '" + list + "'"), "true");
  }
  // The state is still alive here, so an instance that it held would be counted.
  EXPECT_EQ(OpenWatches(), before);
}

// Within a rules run the kept lines answer every test; the next run sees a
// change made meanwhile, after one look as after many.
TEST(TextOperatorsTest, ChangeToAKeptListIsSeenAtTheNextRun) {
  // 5000 runs without a change would expose a scheme that looks at a quiet file less and less
  // often.
  for (std::uint64_t runsBefore : {1, 5000}) {
    ScratchDir dir;
    const std::string list = dir.Put("users.lst", "Alice\r\nBob\r\n");
    MakeOld(list);
    RunState state;
    for (std::uint64_t run = 1; run <= runsBefore; ++run) {
      state.Script.RulesRuns = run;
      ASSERT_EQ(Check(state, "alice", "IN '" + list + "'"), "true") << runsBefore;
    }
    testing::WriteBytes(list, "Alicx\r\nBob\r\n");
    // Three hours instead of five gives the file a different time, so the next look has a visible
    // change to find.
    MakeOld(list, 3);
    // Still true although the file no longer holds Alice: tests within one run must agree with
    // each other, so the kept lines answer until the number changes.
    EXPECT_EQ(Check(state, "alice", "IN '" + list + "'"), "true") << runsBefore;  // the same run
    state.Script.RulesRuns = runsBefore + 1;
    EXPECT_EQ(Check(state, "alice", "IN '" + list + "'"), "false") << runsBefore;
    // The new lines have to be loaded as well; dropping the old ones alone would not make this
    // true.
    EXPECT_EQ(Check(state, "alicx", "IN '" + list + "'"), "true") << runsBefore;
  }
}

TEST(TextOperatorsTest, KeptListAnswersAsTheFileDoes) {
  ScratchDir dir;
  // Mixes the line ends on purpose: CR LF, a lone LF and a lone CR each close a line, so JOHN
  // SMITH and Bob are separate. The last CR LF closes an empty line, which IN "" matches and
  // WITHIN "" does not.
  const std::string list = dir.Put("users.lst", "John Smith\r\nno spam please\nJOHN SMITH\rBob\r\n\r\n");
  MakeOld(list);
  const struct {
    const char* field;
    std::string operation;
    const char* expected;
    const char* line;
  } cases[] = {
      {"john smith", "IN '" + list + "'", "true", "John Smith"},  // the first of two equal lines
      {"SPAM", "WITHIN '" + list + "'", "true", "no spam please"},
      {"", "IN '" + list + "'", "true", ""},  // the empty last line
      {"", "WITHIN '" + list + "'", "false", ""},
      {"Carol", "IN '" + list + "'", "false", ""},
      {"BOB", "IN '" + list + "'", "true", "Bob"},
  };
  // One state serves both passes, so lines kept during the first can answer the second, and both
  // must agree with the file.
  RunState state;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      // Reset before each check, so that a matched line left over from the previous case cannot
      // pass for this one's.
      state.Script.MatchedLine = "earlier";
      EXPECT_EQ(Check(state, c.field, c.operation), c.expected) << c.operation << " pass " << pass;
      EXPECT_EQ(state.Script.MatchedLine.str(), c.line) << c.operation << " pass " << pass;
    }
  }
}

}  // namespace
}  // namespace ossmek

// Random and truncated scripts built from the language's words and random
// bytes: every one must end in a normal run or a FatalError.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "area/run_state.h"
#include "platform/errors.h"
#include "rules/expander.h"
#include "rules/interpreter.h"
#include "support/console_capture.h"
#include "support/memory_area.h"

namespace ossmek {
namespace {

using testing::ConsoleCapture;
using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

// Feeds the rule interpreter and the two expansion functions with input glued together from
// language words, half-open quotes and brackets, and raw bytes. A call passes if it returns or
// throws FatalError; another kind of exception fails the test. RandomScript draws from the two
// tables below, while Message and FuzzState build a new area and run state for each call, so
// nothing one script changes reaches the next. Both generators have fixed seeds, so a failure
// comes back with the same input on the same standard library.
const std::vector<std::string> kPieces = {
    "IF", "THEN", "ELSE", "END", "ENDIF", "STOP", "DISPLAY", "DELETEMSG", "AND", "OR", "XOR",
    "NOT", "(", ")", "TRUE", "FALSE", "ON", "NO", "SUBJECT", "FROM", "TO", "MSGID", "REPLYTO",
    "KLUDGE", "KLUDGE PID", "EXISTS", "EXISTS nosuch.flg", "ISLOCAL", "ISFREQ", "ISECHOMAIL",
    "ISNETMAIL", "ORIG", "DEST", "SOURCE", "@ME@", "*", "2:280/5", "2:280/5.*", "1-3:*", "2:-100/*",
    "2:280/100-", "*.", "-", ":", "/", ".", "CONTAINS", "EQUALS", "IN", "WITHIN", "FIELD",
    "nosuch.lst", "==", "=", "~=", "<>", "!=", "'x'", "\"Hello @FROM@\"", "<a b>", "(x)", "[y]",
    "{z}", "'", "\"", "$PATH", "%CMDLINE", "$LINE", ";", "; comment\r\n", "@", "@@", "@FROM@",
    "'@KLUDGE[PID]@'", "'@IF[ISLOCAL,a,b]@'", "'@RANDOM[1,6]'", "'@[x]@'", "'@EXPANDABLES@'",
    "'@IF[(TRUE'", "'@KLUDGE['", "70000", "0", "12", ",", "]", "[", "]@"};

// The space is listed twice to double its chance. The empty entry joins neighbours into one word,
// so "IF" and "THEN" can become "IFTHEN".
const std::vector<std::string> kSeparators = {" ", " ", "\r\n", "\n", "\t", "", "\r"};

std::string RandomScript(std::mt19937& random) {
  std::uniform_int_distribution<int> count(1, 40);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<std::size_t> separator(0, kSeparators.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string script;
  for (int n = count(random); n > 0; --n) {
    if (percent(random) < 8) {
      // Adds one to six raw bytes, NUL possibly among them: a draw of 9 gives k = 3 and so four
      // bytes.
      for (int k = percent(random) % 6; k >= 0; --k) script += static_cast<char>(byte(random));
    } else {
      script += kPieces[piece(random)];
    }
    script += kSeparators[separator(random)];
  }
  // Raises the share of scripts that can end normally, though the cut below may remove the word
  // again.
  if (percent(random) < 50) script += "STOP ";
  // The upper bound is inclusive, so the cut can leave the script whole or empty, or fall inside a
  // word or quote.
  if (percent(random) < 30) script.resize(std::uniform_int_distribution<std::size_t>(0, script.size())(random));
  return script;
}

std::unique_ptr<MemoryArea> Message() {
  auto base = std::make_shared<MemoryBase>();
  MemoryMessage m;
  m.from = "Alice";
  m.to = "Bob";
  m.subject = "Hello";
  m.orig = {2, 280, 5, 1};
  m.text = "\x01PID: X\r\x01MSGID: 2:280/5.1 1\rbody\r";
  MemoryArea::Add(*base, m);
  auto area = std::make_unique<MemoryArea>(base);
  area->SeekFrom(1);
  area->ReadMessage();
  return area;
}

RunState FuzzState() {
  RunState state;
  state.Addresses.entries = {{2, 280, 5, 0}};
  AreaEntry echo;
  echo.tag = "ECHO";
  echo.flags = kKindEcho;
  state.Areas = {echo};
  return state;
}

TEST(RulesFuzzTest, RandomScriptsEndCleanly) {
  ConsoleCapture console;
  std::mt19937 random(20240611);
  int fatal = 0, normal = 0;
  for (int i = 0; i < 8000; ++i) {
    const std::string script = RandomScript(random);
    // The second pass has a null area and an empty tag, so the same script also meets the errors
    // for a missing message.
    for (bool withMessage : {true, false}) {
      RunState state = FuzzState();
      auto area = Message();
      try {
        RunRules(state, withMessage ? area.get() : nullptr, withMessage ? "ECHO" : "", script);
        ++normal;
      } catch (const FatalError&) {
        ++fatal;
      }
    }
    console.Clear();
  }
  EXPECT_GT(normal, 0);  // the generator reaches past the errors sometimes
  EXPECT_GT(fatal, 0);
}

TEST(RulesFuzzTest, RandomExpansionsEndCleanly) {
  ConsoleCapture console;
  std::mt19937 random(77);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> count(1, 12);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // With "@" before each piece and no separator, one piece's opening sign can close the one
    // before: FROM and TO give "@FROM@TO".
    for (int n = count(random); n > 0; --n) text += "@" + kPieces[piece(random)];
    RunState state = FuzzState();
    auto area = Message();
    // Odd rounds go to ExpandFileName and even ones to Expand, 1500 each.
    try {
      (i % 2 ? ExpandFileName : Expand)(state, Text(text), "ECHO", area.get());
    } catch (const FatalError&) {
    }
  }
}

}  // namespace
}  // namespace ossmek

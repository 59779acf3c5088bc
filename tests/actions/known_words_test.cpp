// The hint lists name only words the rules reader knows: a word listed
// there and no longer read would be suggested in vain.
#include "rules/known_words.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "actions/action_commands.h"
#include "area/blank_area.h"
#include "platform/errors.h"
#include "rules/interpreter.h"
#include "rules/rule_context.h"
#include "rules/script_parser.h"
#include "rules/rules_caches.h"
#include "support/console_capture.h"

namespace ossmek {
namespace {

// The fatal text a check of `script` ends with; empty when it reads through.
std::string CheckedText(const std::string& script) {
  RunState state;
  RegisterActionCommands(state);
  state.Options.CheckOnly = true;
  BlankArea message;
  testing::ConsoleCapture console;
  // Only a FatalError becomes the returned text; an exception of another type would leave the
  // helper and fail the calling test.
  try {
    CheckRules(state, &message, Text(), script);
  } catch (const FatalError& error) {
    return error.text();
  }
  return std::string();
}

TEST(KnownWords, EveryConditionWordIsReadAsOne) {
  for (std::string_view word : ConditionWords()) {
    // The script need not be valid: its closing bracket has no opening one. The check rules out
    // one exact fatal text, so a different complaint after the word still passes.
    const std::string text = CheckedText("IF " + std::string(word) + " ) THEN\r\nEND\r\nSTOP\r\n");
    EXPECT_NE(text, "Unknown variable - " + std::string(word)) << word;
  }
  // A misspelt word must give exactly this text. Without this line the loop above would go on
  // passing if the wording of the message changed.
  EXPECT_EQ(CheckedText("IF ISDUPPE THEN\r\nEND\r\nSTOP\r\n"), "Unknown variable - ISDUPPE");
}

TEST(KnownWords, EveryTextOperatorIsReadAsOne) {
  for (std::string_view word : TextOperatorWords()) {
    const std::string text = CheckedText("IF SUBJECT " + std::string(word) + " x THEN\r\nEND\r\nSTOP\r\n");
    EXPECT_EQ(text.find("Unknown text operator"), std::string::npos) << word << ": " << text;
  }
}

TEST(KnownWords, EveryExpandableFunctionIsReadAsOne) {
  for (std::string_view word : ExpandableFunctionWords()) {
    const std::string text = CheckedText("DISPLAY \"@" + std::string(word) + "[x]@\"\r\nSTOP\r\n");
    // This fatal text carries no function name, so it is compared whole; the misspelt SYSOPF below
    // proves that it still reads this way.
    EXPECT_NE(text, "Unknown function") << word;
  }
  EXPECT_EQ(CheckedText("DISPLAY \"@SYSOPF[x]@\"\r\nSTOP\r\n"), "Unknown function");
}

TEST(KnownWords, EveryStatementIsReadAsOne) {
  RunState state;
  RegisterActionCommands(state);
  for (std::string_view word : StatementWords(state)) {
    const std::string text = CheckedText("IF FALSE THEN\r\n" + std::string(word) + " x\r\nEND\r\nSTOP\r\n");
    EXPECT_NE(text, "Unknown command - \"" + std::string(word) + "\"") << word;
  }
  // The loop passes trivially over a short list, so a lower bound on its length is needed as well.
  EXPECT_GE(StatementWords(state).size(), 13u) << "the registered commands are missing";
}

TEST(KnownWords, EveryOptionIsReadAsOne) {
  const struct {
    const char* command;
    const char* unknown;  // the text before the quoted option name
  } commands[] = {
      {"FORWARD", "Unknown option to Forward \""},
      {"BOUNCE", "Unknown option to Bounce \""},
      {"POST", "Unexpected parameter \""},
  };
  RunState state;
  RegisterActionCommands(state);
  for (const auto& c : commands) {
    const CommandDef* def = FindCommand(state, Text(c.command));
    // Both checks must stop the test: def is dereferenced next, and an empty option list would
    // leave the loop with nothing to try.
    ASSERT_NE(def, nullptr) << c.command;
    ASSERT_FALSE(def->options.empty()) << c.command;
    for (const OptionSyntax& option : def->options) {
      const std::string_view word = option.name;
      const std::string text =
          CheckedText("IF FALSE THEN\r\n" + std::string(c.command) + " (" + std::string(word) + "=x)\r\nEND\r\nSTOP\r\n");
      // The closing quote makes the whole name count, and starts_with allows for text after it.
      // For FORWARD and AREA the forbidden start is: Unknown option to Forward "AREA".
      EXPECT_FALSE(text.starts_with(std::string(c.unknown) + std::string(word) + "\"")) << c.command << " " << word;
    }
    // ARAE is the counterpart that must be refused, which ties the three prefixes in the table to
    // the texts really given.
    EXPECT_TRUE(CheckedText("IF FALSE THEN\r\n" + std::string(c.command) + " (ARAE=x)\r\nEND\r\nSTOP\r\n")
                    .starts_with(std::string(c.unknown) + "ARAE\""))
        << c.command;
  }
}

}  // namespace
}  // namespace ossmek

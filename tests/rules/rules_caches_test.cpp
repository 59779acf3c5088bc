#include "rules/rules_caches.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rules/control_lines.h"
#include "rules/interpreter.h"
#include "rules_fixture.h"
#include "support/console_capture.h"
#include "support/memory_area.h"

namespace ossmek {
namespace {

using rules_test::FatalOf;
using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

std::unique_ptr<MemoryArea> AreaWithText(const std::string& text) {
  auto base = std::make_shared<MemoryBase>();
  MemoryMessage m;
  m.text = text;
  MemoryArea::Add(*base, m);
  auto area = std::make_unique<MemoryArea>(base);
  area->SeekFrom(1);
  area->ReadMessage();
  return area;
}

// A command one run state is given is unknown to another: two runs in one
// process (a test program, a bench) see only their own commands.
TEST(RulesCaches, ACommandIsKnownOnlyToTheRunStateGivenIt) {
  testing::ConsoleCapture console;
  RunState given, other;
  CommandDef def;
  def.word = "OWNCMD";
  def.pass = def.run = [](RuleContext&) {};
  RegisterCommand(given, def);
  EXPECT_EQ(FatalOf([&] { RunRules(given, nullptr, "", "OWNCMD STOP"); }), "");
  EXPECT_EQ(FatalOf([&] { RunRules(other, nullptr, "", "OWNCMD STOP"); }), "!Unknown command - \"OWNCMD\"");
  EXPECT_EQ(FindCommand(other, "OWNCMD"), nullptr);
}

// The reading a run state's session keeps is that run state's: another run
// state looking at the same message reads it for itself.
TEST(RulesCaches, AMessageReadingIsSharedOnlyWithinItsRunState) {
  auto area = AreaWithText("\x01MSGID: first\rbody\r");
  RunState running, other;
  MessageFactsSession session(FactsOf(running), area.get());
  EXPECT_EQ(FindMsgId(running, *area).str(), "first");
  area->Record().text = "\x01MSGID: second\rbody\r";
  EXPECT_EQ(FindMsgId(running, *area).str(), "first");  // read once for the run
  EXPECT_EQ(FindMsgId(other, *area).str(), "second");
}

// Patterns are compiled once per run state and a bad one fails in each.
TEST(RulesCaches, PatternsAreKeptPerRunState) {
  RunState one, two;
  const auto kept = KeptPattern(one, "a+b");
  EXPECT_EQ(KeptPattern(one, "a+b"), kept);
  EXPECT_NE(KeptPattern(two, "a+b"), kept);
  EXPECT_EQ(FatalOf([&] { KeptPattern(two, "("); }).substr(0, 14), "!Bad pattern \"");
}

}  // namespace
}  // namespace ossmek

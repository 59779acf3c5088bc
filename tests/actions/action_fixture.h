// Shared set-up for the action tests: a run state with three configured
// areas held in memory, a current message, a fixed clock, a temporary
// directory for files, and a way to run one command.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "actions/action_commands.h"
#include "area/area_table.h"
#include "area/run_state.h"
#include "platform/errors.h"
#include "rules/command_args.h"
#include "rules/rule_context.h"
#include "rules/script_parser.h"
#include "rules/script_reader.h"
#include "support/console_capture.h"
#include "support/fixed_clock.h"
#include "support/memory_area.h"
#include "support/memory_state_store.h"
#include "support/scratch_dir.h"

namespace ossmek::testing {

// The memory base behind each storage letter the tests use.
inline std::shared_ptr<MemoryBase>& LetterBase(char letter) {
  static std::shared_ptr<MemoryBase> bases[3];
  return bases[letter == 'S' ? 0 : letter == 'H' ? 1 : 2];
}

template <char Letter>
std::unique_ptr<MessageArea> MakeMemoryArea(RunBases&) {
  return std::make_unique<MemoryArea>(LetterBase(Letter));
}

// Failure modes of a target area, for the error paths.
enum class Failing { Open, Save, Close };
template <Failing Mode>
class FailingArea : public MemoryArea {
 public:
  FailingArea() : MemoryArea(LetterBase('J')) {}
  std::int16_t OpenArea() override { return Mode == Failing::Open ? 5 : 0; }
  std::int16_t SaveNew() override { return Mode == Failing::Save ? 101 : MemoryArea::SaveNew(); }
  std::int16_t CloseArea() override { return Mode == Failing::Close ? 6 : 0; }
};
template <Failing Mode>
std::unique_ptr<MessageArea> MakeFailingArea(RunBases&) {
  return std::make_unique<FailingArea<Mode>>();
}

class ActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (char letter : {'S', 'H', 'J'}) LetterBase(letter) = std::make_shared<MemoryBase>();
    RegisterAreaFactory(kStorageSquish, MakeMemoryArea<'S'>);
    RegisterAreaFactory(kStorageHudson, MakeMemoryArea<'H'>);
    RegisterAreaFactory(kStorageJam, MakeMemoryArea<'J'>);
    RegisterActionCommands(state);

    EchoAreaKeyword(state, "ECHO MEM\\ECHO -$");
    NetAreaKeyword(state, "NETMAIL MEM\\NET -H");
    BadAreaKeyword(state, "BAD MEM\\BAD -J");
    state.Addresses.entries.push_back(FtnAddress{2, 280, 5, 0});
    state.TearLine = "Tear 1.0";
    state.OriginText = "My Origin";
    // Far ahead of the clock, so that the MSGID serials of new messages are
    // the ones after it, in order.
    using Sixteenths = std::chrono::duration<std::int64_t, std::ratio<1, 16>>;
    serialBase = static_cast<std::uint32_t>(
                     std::chrono::duration_cast<Sixteenths>(std::chrono::system_clock::now().time_since_epoch())
                         .count()) +
                 0x40000000u;
    serialBase &= ~1u;  // a state's serials are even
    stateStore.lastSerial = serialBase;
    state.State = [this] { return static_cast<StateStore*>(&stateStore); };
  }

  // The MSGID line of the `nth` new message of the test, from `orig`.
  std::string NewId(const std::string& orig, int nth = 1) const {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(serialBase + 2 * nth));
    return "\x01MSGID: " + orig + " " + hex + "\r";
  }

  // Makes `m` the current message, stored in the ECHO area's base.
  void SetMessage(MemoryMessage m) {
    MemoryArea::Add(*LetterBase('S'), std::move(m));
    source = std::make_unique<MemoryArea>(LetterBase('S'));
    source->SeekFrom(1);
    source->ReadMessage();
    sourceCount = LetterBase('S')->messages.size();
  }

  // A message from Alice 1:2/3 to Bob 1:4/5 with the given text.
  static MemoryMessage Message(std::string text) {
    MemoryMessage m;
    m.from = "Alice";
    m.to = "Bob";
    m.subject = "Greetings";
    m.orig = FtnAddress{1, 2, 3, 0};
    m.dest = FtnAddress{1, 4, 5, 0};
    m.text = std::move(text);
    return m;
  }

  // Runs one command (the first word of `script`) as the walk would: run,
  // or passed as in a branch that is not taken.
  void Run(const std::string& script, bool execute = true) {
    const std::unique_ptr<ScriptTree> tree = ParseScript(state, script + "\r\n");
    ASSERT_FALSE(tree->body.statements.empty()) << script;
    const Statement& statement = tree->body.statements.front();
    ASSERT_EQ(statement.kind, Statement::Kind::Command) << script;
    RuleContext ctx{state, source.get(), source ? Text("ECHO") : Text(), tree->textCharset};
    ctx.takesEffect = execute;
    CommandArgs args(ctx, *statement.command);
    ctx.args = &args;
    const CommandDef& def = *statement.command->def;
    (execute ? def.run : def.pass)(ctx);
  }

  // The fatal text of running `script`, or "" when it ran.
  std::string FatalText(const std::string& script, bool execute = true) {
    try {
      Run(script, execute);
    } catch (const FatalError& e) {
      return e.text();
    }
    return "";
  }

  std::string WriteFile(const std::string& name, std::string_view content) { return scratch.Put(name, content); }
  static std::string ReadFile(const std::filesystem::path& path) { return ReadBytes(path); }

  // Messages stored after the set-up, per storage letter.
  const MemoryMessage& Saved(char letter, std::size_t index = 0) const {
    return LetterBase(letter)->messages.at(index + (letter == 'S' ? sourceCount : 0));
  }
  std::size_t SavedCount(char letter) const {
    return LetterBase(letter)->messages.size() - (letter == 'S' ? sourceCount : 0);
  }

  RunState state;
  std::unique_ptr<MemoryArea> source;
  std::size_t sourceCount = 0;
  std::uint32_t serialBase = 0;
  MemoryStateStore stateStore;
  ScratchDir scratch;
  std::filesystem::path dir = scratch.path();
  FixedClock clock{LocalTime{2024, 3, 5, 14, 7, 8, 2}};
  ConsoleCapture console;  // keeps the commands' console lines out of the test output
};

}  // namespace ossmek::testing

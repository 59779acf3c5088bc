// Hostile bytes in a sender's name, through every way it reaches a terminal
// or the log (DISPLAY, the LOGLEVEL lines, warnings, a trial run's lines),
// under the C locale that cron gives and under a UTF-8 locale.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

struct HostileName {
  const char* what;
  std::string bytes;    // between "x" and "y" in the sender's name
  std::string charset;  // the message's CHRS, or none: CP437
  // What the DISPLAY line shows of it under the C locale and under a UTF-8
  // one; the log, written in UTF-8 whatever the locale, shows the second.
  std::string plain, utf8;
};

std::vector<HostileName> HostileNames() {
  return {
      {"raw NEL", "\x85", "", " ", "\xC3\xA0"},
      {"raw CSI", "\x9B", "", " ", "\xC2\xA2"},
      {"raw OSC", "\x9D", "", " ", "\xC2\xA5"},
      {"UTF-8 CSI", "\xC2\x9B", "UTF-8 4", " ", "?"},
      {"raw CSI in UTF-8", "\x9B", "UTF-8 4", " ", "?"},
      {"RLO", "\xE2\x80\xAE", "UTF-8 4", " ", " "},
      {"PDF", "\xE2\x80\xAC", "UTF-8 4", " ", " "},
      {"line separator", "\xE2\x80\xA8", "UTF-8 4", " ", " "},
      {"zero width space", "\xE2\x80\x8B", "UTF-8 4", " ", " "},
      {"zero width no-break space", "\xEF\xBB\xBF", "UTF-8 4", " ", " "},
      {"isolate", "\xE2\x81\xA6", "UTF-8 4", " ", " "},
      {"Arabic letter mark", "\xD8\x9C", "UTF-8 4", " ", " "},
      {"escape", "\x1B[2J", "", " [2J", " [2J"},
      // Letters stay letters wherever they are shown decoded.
      {"CP437 letter", "\x81", "", " ", "\xC3\xBC"},
      {"CP866 letter", "\x8F", "CP866 2", " ", "\xD0\x9F"},
      {"UTF-8 letter", "\xC3\xA9", "UTF-8 4", "\xC3\xA9", "\xC3\xA9"},
  };
}

// The first thing in `text` a terminal would take for a control: a C0 code
// but the line ends and the tab, DEL, a C1 control or a format character
// written as UTF-8, a byte 0x80-0x9F that is no part of a UTF-8 character,
// and under the C locale any byte 0x80-0x9F. Empty when there is none.
std::string FirstControl(std::string_view text, bool plain) {
  constexpr std::uint32_t kFormat[] = {0x061C, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x2028, 0x2029,
                                       0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2060, 0x2066, 0x2067,
                                       0x2068, 0x2069, 0xFEFF};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::string at = " at " + std::to_string(i) + ": " + std::string(text.substr(i > 20 ? i - 20 : 0, 40));
    if ((byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F) return "C0" + at;
    if (plain && byte >= 0x80 && byte < 0xA0) return "raw C1" + at;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    std::uint32_t c = byte & (0x7F >> length);
    bool wellFormed = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; wellFormed && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      wellFormed = (next & 0xC0) == 0x80;
      if (wellFormed && plain && next < 0xA0) return "raw C1" + at;
      c = (c << 6) | (next & 0x3F);
    }
    if (!wellFormed) {
      if (byte >= 0x80 && byte < 0xA0) return "lone C1" + at;
      continue;
    }
    if (c >= 0x80 && c < 0xA0) return "UTF-8 C1" + at;
    for (std::uint32_t format : kFormat)
      if (c == format) return "format character" + at;
    i += length - 1;
  }
  return "";
}

bool IsWellFormedUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

class TerminalTextRun : public E2eTest {
 protected:
  void SetUp() override {
    Write("ossmek.cfg", "LOG FD x.log\r\nLOGLEVEL 3\r\nNETAREA NETMAIL net\r\nRULES show.rul\r\nSCAN NETMAIL\r\n");
    Write("show.rul",
          "IF SUBJECT == \"x\" THEN END\r\n"
          "DISPLAY \"@SUBJECT@ <@FROM@>\"\r\nAPPEND \"seen.lst\" \"@FROM@\"\r\n"
          "IF SUBJECT == \"c2\" THEN DELETEMSG END\r\nSTOP\r\n");
  }

  // Afresh for each run: a run deletes one of them.
  void WriteMessages() {
    const std::vector<HostileName> names = HostileNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const HostileName& name = names[i];
      const std::string text = name.charset.empty() ? "x\r" : "\x01" "CHRS: " + name.charset + "\rx\r";
      WriteMsg("net", static_cast<int>(i + 1),
               MsgFixture{.from = "x" + name.bytes + "y", .subject = "c" + std::to_string(i + 1), .text = text});
    }
    // A charset name is a stranger's text too.
    WriteMsg("net", static_cast<int>(names.size() + 1),
             MsgFixture{.from = "z", .subject = "\xC3\xA9", .text = "\x01" "CHRS: X\x9B\xE2\x80\xAE\rx\r"});
  }
};

TEST_F(TerminalTextRun, NoControlReachesTheConsoleOrTheLogInAnyLocale) {
  const std::vector<HostileName> names = HostileNames();
  for (const std::string locale : {"C", "C.UTF-8"}) {
    const bool plain = locale == "C";
    std::filesystem::remove(Path("x.log"));
    WriteMessages();
    RunResult run = Run({}, locale);
    ASSERT_EQ(run.status, 0) << locale << run.console << run.errors;
    const std::string log = Read("x.log");
    EXPECT_EQ(FirstControl(run.console, plain), "") << locale << " console";
    EXPECT_EQ(FirstControl(run.errors, plain), "") << locale << " errors";
    // The log is UTF-8 in every locale, its letters whole.
    EXPECT_EQ(FirstControl(log, false), "") << locale << " log";
    EXPECT_TRUE(IsWellFormedUtf8(log)) << locale << ":\n" << log;
    EXPECT_NE(run.errors.find("WARNING: Unknown charset X"), std::string::npos) << run.errors;
    EXPECT_NE(log.find("Deleted NETMAIL #2 from x" + names[1].utf8 + "y: c2\r\n"), std::string::npos)  // the raw CSI
        << locale << ":\n" << log;

    for (std::size_t i = 0; i < names.size(); ++i) {
      const HostileName& name = names[i];
      const std::string subject = "c" + std::to_string(i + 1);
      const std::string shown = "x" + (plain ? name.plain : name.utf8) + "y";
      EXPECT_NE(run.console.find("\n" + subject + " <" + shown + ">\n"), std::string::npos)
          << locale << ", " << name.what << ":\n" << run.console;
      const std::string logged = "x" + name.utf8 + "y";
      EXPECT_NE(log.find("  " + subject + " <" + logged + ">\r\n"), std::string::npos)
          << locale << ", " << name.what << ":\n" << log;
      EXPECT_NE(log.find(" #" + std::to_string(i + 1) + " from " + logged + ": " + subject + "\r\n"),
                std::string::npos)
          << locale << ", " << name.what << ":\n" << log;
    }
  }

  // A trial run's lines show what a run would append.
  WriteMessages();
  RunResult trial = Run({"--dry-run"}, "C");
  ASSERT_EQ(trial.status, 0) << trial.console << trial.errors;
  EXPECT_NE(trial.console.find("would append to seen.lst: x y\n"), std::string::npos) << trial.console;
  EXPECT_EQ(FirstControl(trial.console, true), "") << "trial run console";
  EXPECT_EQ(FirstControl(trial.errors, true), "") << "trial run errors";
}

}  // namespace
}  // namespace ossmek::e2e

// The examples of the README, the guide and the manual page are what
// operators copy onto a live node: they must do there what they say.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

std::string Source(const std::string& name) { return testing::ReadBytes(fs::path(OSSMEK_SOURCE_DIR) / name); }

// The indented block (four blanks) that follows the first line holding
// `marker`, without its indentation.
std::string IndentedBlockAfter(const std::string& text, const std::string& marker) {
  std::istringstream in(text.substr(text.find(marker)));
  std::string line, block;
  std::getline(in, line);
  bool started = false;
  while (std::getline(in, line)) {
    if (line.rfind("    ", 0) == 0) {
      started = true;
      block += line.substr(4) + "\n";
    } else if (started && !line.empty()) {
      break;
    }
  }
  return block;
}

// The absolute places of the examples, moved into the scratch directory.
std::string Localised(std::string text) {
  for (const char* prefix : {"/var/log/fido/", "/srv/fido/", "/etc/fido/"})
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix))
      text.erase(at, std::string(prefix).size());
  return text;
}

constexpr std::uint16_t kLocal = 0x0100;

// Standard output and error of a shell command, and its exit status.
std::string CommandOutput(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  char buffer[512];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  status = ::pclose(pipe);
  return out;
}

const std::string kManPage = std::string(OSSMEK_SOURCE_DIR) + "/docs/ossmek.1";

class Documents : public E2eTest {};

// The README's first configuration on a node whose tosser exports Local
// netmail: the sysop's copy stays on this system, addressed to it.
TEST_F(Documents, TheReadmeExampleKeepsTheSysopsCopyOnThisSystem) {
  const std::string readme = Source("README.md");
  const std::string config = Localised(IndentedBlockAfter(readme, "`ossmek.cfg` ("));
  const std::string rules = IndentedBlockAfter(readme, "`ossmek.rul`, run once");
  ASSERT_NE(config.find("SCAN FIDOTEST"), std::string::npos) << config;
  ASSERT_NE(config.find("AREAFILE FIDOCONFIG config"), std::string::npos) << config;
  ASSERT_NE(rules.find("FORWARD"), std::string::npos) << rules;
  // The tosser's configuration it names: a fidoconfig with its areas.
  Write("config", Localised("# hpt\nAddress 2:280/5\nNetmailArea NETMAIL /srv/fido/netmail -b Msg\n"
                            "EchoArea FIDOTEST /srv/fido/echo/fidotest -b Msg\n"));
  Write("ossmek.cfg", config);
  Write("ossmek.rul", rules);
  fs::create_directories(Path("netmail"));
  MsgFixture echo;
  echo.to = "Sysop";
  echo.subject = "Hello";
  echo.origNet = 123, echo.origNode = 45, echo.destNet = 0, echo.destNode = 0;
  echo.text = "\x01MSGID: 2:123/45 12345678\rHi sysop\r--- x\r * Origin: there (2:123/45)\r";
  WriteMsg("echo/fidotest", 1, echo);

  for (int run = 0; run < 2; ++run) {
    RunResult result = Run();
    ASSERT_EQ(result.status, 0) << result.console << result.errors;
  }
  // One copy in all (SCAN ... NEW: the second run finds nothing new), and
  // it is not outgoing mail.
  ASSERT_EQ(MsgNumbers("netmail").size(), 1u);
  for (int number : MsgNumbers("netmail")) {
    const std::string copy = MsgFile("netmail", number);
    EXPECT_EQ(GetWord(copy, 186) & kLocal, 0) << "a Local copy is exported by the tosser";
    EXPECT_EQ(GetWord(copy, 174), 280);  // destination net and node: the primary address
    EXPECT_EQ(GetWord(copy, 166), 5);
    EXPECT_NE(copy.find("\x01INTL 2:280/5 2:123/45\r"), std::string::npos) << copy;
  }
}

// A copy into netmail keeps the flags and the destination of the message
// unless the example says otherwise; so every documented FORWARD into
// NETMAIL names both.
TEST_F(Documents, EveryDocumentedForwardIntoNetmailNamesItsDestinationAndLocalFlag) {
  const std::regex forward(R"(FORWARD\s*\(([^)]*)\))");
  int seen = 0;
  for (const char* name : {"README.md", "docs/guide.md", "docs/ossmek.1", "examples/demo/rules.rul"}) {
    const std::string text = Source(name);
    for (std::sregex_iterator it(text.begin(), text.end(), forward), end; it != end; ++it) {
      const std::string options = (*it)[1];
      if (options.find("AREA=NETMAIL") == std::string::npos) continue;
      ++seen;
      EXPECT_NE(options.find("DEST="), std::string::npos) << name << ": " << it->str();
      EXPECT_NE(options.find("LOCAL="), std::string::npos) << name << ": " << it->str();
    }
  }
  EXPECT_GE(seen, 4) << "the examples have moved";
}

// A newcomer copies the install line as it stands.
TEST_F(Documents, TheReadmeInstallLineNamesEverythingTheBuildNeeds) {
  const std::string readme = Source("README.md");
  std::string line = readme.substr(readme.find("apt-get install"));
  line = line.substr(0, line.find('\n'));
  for (const char* package : {" git", " make", " g++", " cmake", " pkg-config", " libre2-dev", " libicu-dev",
                              " libsqlite3-dev"})
    EXPECT_NE((line + " ").find(std::string(package) + " "), std::string::npos) << package << " in: " << line;
  EXPECT_NE(readme.find("DESTDIR="), std::string::npos);
  // The Makefile passes it on.
  EXPECT_NE(Source("Makefile").find("DESTDIR"), std::string::npos);
  EXPECT_EQ(Source("examples/demo/run-demo.sh").find("does not create directories"), std::string::npos);
}

TEST(ManPage, RendersWithoutAnyWarning) {
  int status = -1;
  const std::string warnings = CommandOutput("groff -ww -man -z '" + kManPage + "'", status);
  EXPECT_EQ(status, 0) << warnings;
  EXPECT_EQ(warnings, "");
}

// As a reader sees it: each file of FILES is a paragraph of its own, and no
// stray word stands in the description.
TEST(ManPage, ReadsAsWritten) {
  int status = -1;
  const std::string page = CommandOutput("groff -man -Tascii -P-c -P-b -P-u '" + kManPage + "'", status);
  ASSERT_EQ(status, 0) << page;
  for (const char* tag : {"\n       path.jhr, path.jdt, path.jdx, path.jlr\n", "\n       base.sqd, base.sqi, base.sql\n",
                          "\n       /etc/ossmek/ossmek.cfg\n"})
    EXPECT_NE(page.find(tag), std::string::npos) << tag << page;
  EXPECT_EQ(page.find("base.  version."), std::string::npos);
  EXPECT_EQ(std::regex_search(page, std::regex(R"(\bversion\.\s+Ossmek shares)")), false) << page;
}

// A Squish base that a FORWARD creates holds no maximum (its header says 0):
// the page must not promise a purge to 200 messages that never comes.
TEST(ManPage, ANewSquishBaseKeepsEveryMessage) {
  int status = -1;
  std::string page = CommandOutput("groff -man -Tascii -P-c -P-b -P-u '" + kManPage + "'", status);
  ASSERT_EQ(status, 0) << page;
  page = std::regex_replace(page, std::regex(R"(\s+)"), " ");
  EXPECT_EQ(page.find("maximum of 200"), std::string::npos);
  EXPECT_NE(page.find("base name as written; it keeps every message"), std::string::npos) << page;
}

}  // namespace
}  // namespace ossmek::e2e

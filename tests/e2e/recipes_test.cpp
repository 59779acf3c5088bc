// The guide's recipes, run as they stand in the guide: the scripts and
// configurations are taken from its "Recipes" section, with the example
// paths moved into the scratch directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

// The files of one recipe: each indented block of the guide that starts with
// "; name" is the file of that name; a block that starts with "#!" is the
// recipe's program.
std::map<std::string, std::string> RecipeFiles(const std::string& title) {
  // Binary mode hands the text over byte for byte. Lines are then split at "\n", and the line ends
  // of the written files are put back further down.
  std::ifstream in(std::string(OSSMEK_SOURCE_DIR) + "/docs/guide.md", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::istringstream guide(text);
  std::map<std::string, std::string> files;
  std::string line, name, block;
  bool inRecipes = false, inRecipe = false;
  // Stores the block collected so far under its name and clears both for the next one. A block
  // without a name is dropped here, so indented examples that are not files never reach the
  // result. A later block of the same name replaces the earlier one.
  auto finish = [&] {
    if (!block.empty() && !name.empty()) files[name] = block;
    block.clear();
    name.clear();
  };
  while (std::getline(guide, line)) {
    // A "### " heading does not pass this test, because its third character is "#" and not a
    // space. The two heading levels are therefore told apart without a parser.
    if (line.starts_with("## ")) inRecipes = line.find("Recipes") != std::string::npos;
    if (line.starts_with("### ")) {
      finish();
      // The title has to match the whole heading line, so a renamed heading in the guide makes the
      // map come out empty and the EXPECT below fail.
      inRecipe = inRecipes && line == "### " + title;
      continue;
    }
    if (!inRecipe) continue;
    // An unindented line ends the block, and so does an empty one. A blank line inside a file of
    // the guide must keep its four spaces, or the file is cut off there.
    if (!line.starts_with("    ")) {
      finish();
      continue;
    }
    std::string code = line.substr(4);
    if (block.empty()) name = code.starts_with("; ") ? code.substr(2) : code.starts_with("#!") ? "program" : "";
    // The examples' places on a real system, here in the scratch directory.
    for (const std::string from : {"/srv/fido/", "/usr/local/bin/"}) {
      // Searches from the start again after each replacement. This ends because neither
      // replacement contains the text searched for. "/srv/fido/users.lst" becomes "users.lst",
      // relative to the scratch directory, and "/usr/local/bin/spamcheck" becomes "./spamcheck".
      for (std::size_t at; (at = code.find(from)) != std::string::npos;)
        code.replace(at, from.size(), from == "/srv/fido/" ? "" : "./");
    }
    // With "\r\n" the carriage return would count as part of the "#!" line's interpreter name and
    // the program would not start. The added line end also keeps block from being empty after its
    // first line, which is what stops the name from being chosen again.
    block += code + (name == "program" ? "\n" : "\r\n");  // a program file has Linux line ends
  }
  // A block that runs to the end of the guide has no line after it to close it.
  finish();
  // EXPECT and not ASSERT, since GoogleTest's ASSERT macros work only in functions that return
  // void. The caller goes on with an empty map.
  EXPECT_FALSE(files.empty()) << "no recipe " << title << " in the guide";
  return files;
}

// A *.MSG date `days` (and an hour) before now, as FTS-0001 writes it.
std::string DaysAgo(int days) {
  // The extra hour puts the date safely past the full day: DaysAgo(40) lies 40 days and 1 hour
  // back, so the seconds that pass before the run do not matter.
  const std::time_t when = std::time(nullptr) - days * 86400 - 3600;
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[32];
  // Gives 19 characters such as "04 Feb 98  14:03:07", with two spaces before the time. The month
  // name follows the locale and is English in the default "C" locale.
  std::strftime(text, sizeof text, "%d %b %y  %H:%M:%S", &local);
  return text;
}

class Recipes : public E2eTest {
 protected:
  void WriteRecipe(const std::string& title) {
    // Call this before a test writes files of its own: a later Write of the same name, such as
    // ossmek.cfg, is meant to win over the recipe's version.
    for (const auto& [name, content] : RecipeFiles(title)) Write(name, content);
  }
};

// The ages lie on both sides of each area's limit: 10 and 40 days in SU.GENERAL, 3 and 9 in the
// fidotest area. One limit for both areas could not give the expected result, as it would have to
// keep 10 days and delete 9.
TEST_F(Recipes, PurgeByAgePerArea) {
  WriteRecipe("Purge by age, per area");
  WriteMsg("echo/su.general", 1, MsgFixture{.subject = "recent", .dateTime = DaysAgo(10)});
  WriteMsg("echo/su.general", 2, MsgFixture{.subject = "old", .dateTime = DaysAgo(40)});
  // A date that cannot be read counts as age 0, so the message is kept and reported instead of
  // being purged.
  WriteMsg("echo/su.general", 3, MsgFixture{.subject = "no date", .dateTime = "sometime"});
  WriteMsg("echo/su.files", 1, MsgFixture{.subject = "ancient", .dateTime = "04 Feb 98  14:03:07"});
  WriteMsg("echo/fidotest", 1, MsgFixture{.subject = "this week", .dateTime = DaysAgo(3)});
  WriteMsg("echo/fidotest", 2, MsgFixture{.subject = "last week", .dateTime = DaysAgo(9)});
  const RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(MsgNumbers("echo/su.general"), (std::vector<int>{1, 3}));
  EXPECT_EQ(MsgNumbers("echo/su.files"), (std::vector<int>{}));
  EXPECT_EQ(MsgNumbers("echo/fidotest"), (std::vector<int>{1}));
  // Compares the whole error output, so a second warning would fail the test too.
  EXPECT_EQ(result.errors, "WARNING: Message 3 in SU.GENERAL has no readable date; its AGE is taken as 0\n");
}

TEST_F(Recipes, BodySpamFilter) {
  WriteRecipe("Body spam filter");
  // Names the recipe's script as spam.rul, so the "; name" line in the guide has to stay the same.
  // Just one area is scanned, which lets the counts below be traced to the six messages.
  Write("ossmek.cfg",
        "ADDRESS 2:280/5\r\nECHOAREA FIDONEWS echo/fidonews\r\nBADAREA SPAM bad\r\nRULES spam.rul\r\nSCAN FIDONEWS\r\n");
  Write("spammers.lst", "Mister Spam\r\n");
  std::filesystem::create_directories(Path("bad"));
  WriteMsg("echo/fidonews", 1, MsgFixture{.text = "Hello all,\rthe nodelist is out.\r"});
  WriteMsg("echo/fidonews", 2, MsgFixture{.text = "Dear friend,\rMAKE MONEY FAST today!\r"});
  // Mixed case and four spaces between the words: the rule has to find the phrase regardless of
  // both.
  WriteMsg("echo/fidonews", 3, MsgFixture{.text = "Buy\rcheap    Pills here\r"});
  WriteMsg("echo/fidonews", 4, MsgFixture{.from = "Mister Spam", .text = "hi\r"});
  WriteMsg("echo/fidonews", 5, MsgFixture{.text = "\x01PID: Spammer 2.0\rhi\r"});
  // The literal is split because a hex escape takes in all hex digits that follow. Unsplit,
  // "\x01CHEAP" would begin with the single character 0x1C and lose its "C". In the PID line
  // above, "P" is no hex digit and ends the escape by itself.
  WriteMsg("echo/fidonews", 6, MsgFixture{.text = "\x01" "CHEAP pills: 1\rthe pills are only in a control line\r"});
  const RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(MsgNumbers("echo/fidonews"), (std::vector<int>{1, 6}));
  // Messages 2 to 5 arrive here. Their count is checked and not their numbers, which the run gives
  // out in the target area.
  EXPECT_EQ(MsgNumbers("bad").size(), 4u);
}

// The two areas are treated differently: in SU.GENERAL a repeated "Re:" is reported and the
// message stays, in SU.MODERATED the message is reported and moved to the review area.
TEST_F(Recipes, ReCleanup) {
  WriteRecipe("Re: cleanup");
  Write("ossmek.cfg",
        "ADDRESS 2:280/5\r\nECHOAREA SU.GENERAL general\r\nECHOAREA SU.MODERATED moderated\r\n"
        "ECHOAREA REVIEW review\r\nRULES rere.rul\r\nSCAN SU.GENERAL\r\nSCAN SU.MODERATED\r\n");
  std::filesystem::create_directories(Path("review"));
  WriteMsg("general", 1, MsgFixture{.subject = "Re: Re: modems"});
  WriteMsg("general", 2, MsgFixture{.subject = "Re: modems"});
  WriteMsg("moderated", 1, MsgFixture{.subject = "RE:RE:Re: politics"});
  WriteMsg("moderated", 2, MsgFixture{.subject = "Re: rules"});
  const RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.console.find("#1 in SU.GENERAL: Re: Re: modems\n"), std::string::npos) << result.console;
  EXPECT_NE(result.console.find("#1 in SU.MODERATED: RE:RE:Re: politics\n"), std::string::npos);
  // A single "Re:" must not be reported. The subject "Re: modems" could not serve for this check,
  // because it is also part of the reported "Re: Re: modems".
  EXPECT_EQ(result.console.find("Re: rules"), std::string::npos);
  EXPECT_EQ(MsgNumbers("general"), (std::vector<int>{1, 2}));
  EXPECT_EQ(MsgNumbers("moderated"), (std::vector<int>{2}));
  // ASSERT, because the next line takes element 0 of this list.
  ASSERT_EQ(MsgNumbers("review").size(), 1u);
  // In a stored FTS-0001 message the subject is the 72 bytes from offset 72, after two names of 36
  // bytes each. The moved message keeps its subject as it was written.
  EXPECT_EQ(GetField(MsgFile("review", MsgNumbers("review")[0]), 72, 72), "RE:RE:Re: politics");
}

// Turns the recipe's program into an executable ./spamcheck and lays out four messages, so that
// the tests differ only in whether the checker is there.
class ExternalChecker : public Recipes {
 protected:
  void SetUp() override {
    WriteRecipe("External checker");
    // The mode goes with the file through the rename below. If this ASSERT fails, GoogleTest skips
    // the test body.
    ASSERT_EQ(::chmod(Path("program").c_str(), 0755), 0);
    std::filesystem::rename(Path("program"), Path("spamcheck"));
    Write("ossmek.cfg",
          "ADDRESS 2:280/5\r\nNETAREA NETMAIL net\r\nBADAREA SPAM bad\r\nRULES check.rul\r\nSCAN NETMAIL\r\n");
    std::filesystem::create_directories(Path("bad"));
    WriteMsg("net", 1, MsgFixture{.subject = "Cheap PILLS"});
    WriteMsg("net", 2, MsgFixture{.subject = "Nodelist", .text = "Here are cheap pills.\r"});
    WriteMsg("net", 3, MsgFixture{.subject = "Hello", .text = "Just saying hello.\r"});
    // The subject alone would interest the checker, so this message shows that the attribute is
    // what keeps it out.
    WriteMsg("net", 4, MsgFixture{.subject = "my pills", .attribute = 0x0100});  // local: not checked
  }
};

// Message 1 is caught by its subject and message 2 by its text, so the program must be given both.
TEST_F(ExternalChecker, DecidesWhatIsSpam) {
  const RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(MsgNumbers("net"), (std::vector<int>{3, 4}));
  EXPECT_EQ(MsgNumbers("bad").size(), 2u);
}

TEST_F(ExternalChecker, AMissingCheckerCostsAWarningAndNoMail) {
  std::filesystem::remove(Path("spamcheck"));
  const RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  // Three messages would have gone to the checker, yet the exact comparison allows a single
  // warning for the whole run.
  EXPECT_EQ(result.errors, "WARNING: Program ./spamcheck not found\n");
  EXPECT_EQ(MsgNumbers("net"), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(MsgNumbers("bad").size(), 0u);
}

TEST_F(Recipes, OnceAMonthPostGuard) {
  WriteRecipe("Once-a-month POST guard");
  Write("echo-rules.txt", "Be nice.\r\n");
  std::filesystem::create_directories(Path("echo/su.general"));
  // The first run posts and leaves the flag file; the second has to find the flag and post
  // nothing, so one message remains.
  EXPECT_EQ(Run().status, 0);
  const RunResult again = Run();
  EXPECT_EQ(again.status, 0) << again.errors;
  ASSERT_EQ(MsgNumbers("echo/su.general").size(), 1u);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, and the month has no leading zero: 125 and 2 give
  // "posted-2025-3.flg".
  EXPECT_TRUE(std::filesystem::exists(
      Path("posted-" + std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + ".flg")));
}

TEST_F(Recipes, KeepTheNewest500) {
  WriteRecipe("Keep the newest 500");
  for (int n = 1; n <= 503; ++n) WriteMsg("echo/ru.general", n, MsgFixture{.subject = std::to_string(n)});
  // Replaces message 2 of the loop above with one that carries the local attribute, in the range
  // that is due for deletion.
  WriteMsg("echo/ru.general", 2, MsgFixture{.subject = "mine", .attribute = 0x0100});  // written here: kept
  WriteMsg("echo/ru.sysop", 1, MsgFixture{.subject = "one"});
  WriteMsg("echo/su.general", 1, MsgFixture{.subject = "one"});
  const RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  // Of 503 messages the newest 500 are 4 to 503. That leaves 1, 2 and 3 to go, and 2 stays for its
  // attribute, so 501 are expected.
  std::vector<int> kept{2};
  for (int n = 4; n <= 503; ++n) kept.push_back(n);
  EXPECT_EQ(MsgNumbers("echo/ru.general"), kept);
  EXPECT_EQ(MsgNumbers("echo/ru.sysop"), (std::vector<int>{1}));
  EXPECT_NE(result.console.find("Summary of RU.SYSOP: 1 messages scanned"), std::string::npos) << result.console;
}

// The recipe's day is made today's (and then another day), so that both
// sides of its test run whatever day the suite runs on.
TEST_F(Recipes, WeeklyPostWithoutACronLine) {
  WriteRecipe("Weekly POST without a cron line");
  Write("echo-rules.txt", "Be nice.\r\n");
  std::filesystem::create_directories(Path("echo/su.general"));
  const std::string script = Read("weekly.scr");
  // The search text is 12 characters long, the length both replacements below use. Both start from
  // the unchanged script, so the position holds for each.
  const std::size_t at = script.find("WEEKDAY == 1");
  ASSERT_NE(at, std::string::npos) << script;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The C library counts Sunday as 0, while the script's WEEKDAY runs from 1 for Monday to 7 for
  // Sunday.
  const int today = local.tm_wday == 0 ? 7 : local.tm_wday;
  std::string other = script;
  // The day after today, staying within 1 to 7: 3 gives 4, and 7 gives 1.
  other.replace(at, 12, "WEEKDAY == " + std::to_string(today % 7 + 1));
  Write("weekly.scr", other);
  // The other day has to be tried first, while the area is still empty; after a post, an unwanted
  // message would be harder to tell apart.
  EXPECT_EQ(Run().status, 0);
  EXPECT_EQ(MsgNumbers("echo/su.general").size(), 0u);
  std::string todays = script;
  todays.replace(at, 12, "WEEKDAY == " + std::to_string(today));
  Write("weekly.scr", todays);
  EXPECT_EQ(Run().status, 0);
  // A second run on the right day must not post again.
  const RunResult again = Run();
  EXPECT_EQ(again.status, 0) << again.errors;
  EXPECT_EQ(MsgNumbers("echo/su.general").size(), 1u);
}

TEST_F(Recipes, BounceNetmailToUnlistedNodes) {
  WriteRecipe("Bounce netmail to unlisted nodes");
  // Node 7 is listed as a normal node, node 8 is listed but marked Down, and node 9 is absent. The
  // recipe treats the last two alike and bounces both.
  Write("nodelist/NODELIST",
        "Zone,2,Europe,Here,Zone_Two,1,300\r\nHost,280,Net,Here,Host_Sysop,1,300\r\n"
        ",7,Seven,Here,Ivan_Petrov,1,300\r\nDown,8,Eight,Here,Gone_Sysop,1,300\r\n");
  WriteMsg("netmail", 1, MsgFixture{.subject = "from seven", .origNode = 7, .destNode = 5});
  WriteMsg("netmail", 2, MsgFixture{.subject = "from eight", .origNode = 8, .destNode = 5});
  WriteMsg("netmail", 3, MsgFixture{.subject = "from nine", .origNode = 9, .destNode = 5});
  const RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  // The underscores of the nodelist's name field are shown as spaces.
  EXPECT_NE(result.console.find("netmail from Ivan Petrov at 2:280/7\n"), std::string::npos) << result.console;
  // The two bounces, and the message from the listed node.
  const std::vector<int> numbers = MsgNumbers("netmail");
  ASSERT_EQ(numbers.size(), 3u);
  EXPECT_EQ(numbers[0], 1);
  for (int number : {numbers[1], numbers[2]}) {
    const std::string bounce = MsgFile("netmail", number);
    // rfind with position 0 tests for a prefix: it yields 0 if the subject starts with the text
    // and npos otherwise.
    EXPECT_EQ(GetField(bounce, 72, 72).rfind("Unlisted node, not delivered: from ", 0), 0u) << bounce;
  }
}

TEST_F(Recipes, WordAndPatternLists) {
  WriteRecipe("Word and pattern lists");
  Write("ossmek.cfg",
        "ADDRESS 2:280/5\r\nECHOAREA FIDONEWS echo/fidonews\r\nBADAREA SPAM bad\r\nRULES lists.rul\r\n"
        "SCAN FIDONEWS\r\n");
  std::filesystem::create_directories(Path("bad"));
  WriteMsg("echo/fidonews", 1, MsgFixture{.subject = "Hello", .text = "Hello all,\rthe nodelist is out.\r"});
  WriteMsg("echo/fidonews", 2, MsgFixture{.subject = "Hi", .text = "Dear friend,\rMAKE MONEY FAST today!\r"});
  WriteMsg("echo/fidonews", 3, MsgFixture{.subject = "Re: Re: RE: modems"});
  WriteMsg("echo/fidonews", 4, MsgFixture{.subject = "Get FREE 30 days now"});
  // A near miss on several counts: two "Re:" where message 3 has three, "free" without the number
  // of days that message 4 has, and "cheap" and "pills" on separate lines. It must stay in the
  // area.
  WriteMsg("echo/fidonews", 5, MsgFixture{.subject = "Re: Re: free days", .text = "cheap\rpills\r"});
  const RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(MsgNumbers("echo/fidonews"), (std::vector<int>{1, 5}));
  EXPECT_EQ(MsgNumbers("bad").size(), 3u);
}

// --check knows the new words, finds a pattern that does not compile with
// its place, and runs no program.
TEST_F(Recipes, BounceNetmailForUnknownUsersFindsItsListBesideTheConfiguration) {
  // In a directory of its own, run from its parent as cron would.
  for (const auto& [name, content] : RecipeFiles("Bounce netmail for unknown users")) Write("fido/" + name, content);
  WriteMsg("fido/netmail", 1, MsgFixture{.to = "Sysop", .subject = "for me", .origNode = 6, .destNode = 5});
  WriteMsg("fido/netmail", 2, MsgFixture{.to = "Nobody", .subject = "lost", .origNode = 6, .destNode = 5});
  // The run starts in the scratch directory, one level above the configuration, so the list is
  // found only if its name is taken from the configuration's directory.
  const RunResult result = Run({"-c", "fido/ossmek.cfg"});
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::vector<int> kept = MsgNumbers("fido/netmail");
  ASSERT_EQ(kept.size(), 2u) << "the sysop's message and the bounce";
  EXPECT_EQ(kept[0], 1);
  const std::string bounce = MsgFile("fido/netmail", kept[1]);
  // The addressee is the 36 bytes from offset 36. The bounce goes to the fixture's default sender,
  // as message 2 sets no name of its own.
  EXPECT_EQ(GetField(bounce, 36, 36), "Alice Sender");
  EXPECT_NE(bounce.find("Nobody of that name reads mail"), std::string::npos) << bounce.substr(190);

  // Without its list the run stops before the message is touched.
  std::filesystem::remove(Path("fido/users.lst"));
  // Message 1 is written afresh, so that the second run meets it as the first one did. The bounce
  // stays where it is.
  WriteMsg("fido/netmail", 1, MsgFixture{.to = "Sysop", .subject = "for me", .origNode = 6, .destNode = 5});
  const RunResult without = Run({"-c", "fido/ossmek.cfg"});
  EXPECT_EQ(without.status, 2) << without.errors;
  EXPECT_EQ(MsgNumbers("fido/netmail"), kept);
}

TEST_F(Recipes, CheckFindsBadPatternsAndRunsNothing) {
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nECHOAREA FIDONEWS echo\r\nRULES r.rul\r\nSCAN FIDONEWS\r\n");
  std::filesystem::create_directories(Path("echo"));
  Write("r.rul",
        "IF AREA LIKE \"SU.*\" AND AGE > 60 AND SIZE < 100 AND KLUDGES CONTAINS x AND TEXT == y THEN\r\n"
        "  RUN \"touch\" \"ran.flg\"\r\n"
        "END\r\n"
        "IF RUN TIMELIMIT 5 \"touch\" \"ran.flg\" THEN DISPLAY \"@MSGNUM@ @AGE@\" END\r\n"
        "IF SUBJECT MATCHES \"(unclosed\" THEN STOP END\r\n"
        "STOP\r\n");
  RunResult result = Run({"--check"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.errors.find("ERROR: Bad pattern \"(unclosed\": missing ): (unclosed\n  at r.rul line 5\n"),
            std::string::npos)
      << result.errors;
  EXPECT_FALSE(std::filesystem::exists(Path("ran.flg")));

  // A program that cannot be found is a warning, a time limit of 0 an error. Both are reported in
  // one pass, in the order of their lines.
  Write("r.rul", "IF RUN \"ossmek-no-such-checker\" THEN END\r\nIF RUN TIMELIMIT 0 \"true\" THEN END STOP\r\n");
  result = Run({"--check"});
  EXPECT_EQ(result.errors,
            "WARNING: Program ossmek-no-such-checker not found\n  at r.rul line 1\n"
            "ERROR: A TIMELIMIT must be 1 second or more\n  at r.rul line 2\n")
      << result.errors;
}

}  // namespace
}  // namespace ossmek::e2e

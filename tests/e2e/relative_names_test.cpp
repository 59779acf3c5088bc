// Runs that fail safe and find their files wherever they are started: a list
// that cannot be read stops the run before the message is touched, and
// relative names mean the configuration's directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

class FailSafe : public E2eTest {};

// The guide's bounce rule: a message to nobody on the list goes back.
constexpr const char* kBounceRule =
    "IF NOT TO IN \"users.lst\" THEN\r\n"
    "  BOUNCE (HEADER=\"nouser.txt\") DELETEMSG\r\n"
    "END STOP\r\n";

TEST_F(FailSafe, AListThatCannotBeReadStopsTheRunBeforeTheMessageIsTouched) {
  const struct {
    const char* what;
    const char* rule;
    bool listIsDirectory;
    int status;
    const char* errorsEnd;
  } cases[] = {
      {"missing, IN", kBounceRule, false, 2,
       "  at r.rul line 1, file users.lst\n  reason: users.lst: No such file or directory\n"},
      {"missing, WITHIN", "IF TO WITHIN users.lst THEN DISPLAY x END DELETEMSG STOP\r\n", false, 2,
       "  at r.rul line 1, file users.lst\n  reason: users.lst: No such file or directory\n"},
      {"missing, CONTAINSANY", "IF NOT TEXT CONTAINSANY users.lst THEN DELETEMSG END STOP\r\n", false, 2,
       "  at r.rul line 1, file users.lst\n  reason: users.lst: No such file or directory\n"},
      {"a directory", kBounceRule, true, 5, "  at r.rul line 1, file users.lst\n  reason: users.lst: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left behind. remove_all takes a file or a directory and does not
    // mind a missing path, which matters as users.lst may be either.
    fs::remove_all(Path("net"));
    fs::remove_all(Path("users.lst"));
    Write("ossmek.cfg", "ADDRESS 2:280/5\r\nLOG FD x.log\r\nNETAREA NETMAIL net\r\nRULES r.rul\r\nSCAN NETMAIL\r\n");
    Write("r.rul", c.rule);
    Write("nouser.txt", "No such user here.\r\n");
    // A directory of the list's name exists but cannot be read as a file, which leads to another
    // status than a missing list: 5 and not 2.
    if (c.listIsDirectory) fs::create_directories(Path("users.lst"));
    WriteMsg("net", 1, MsgFixture{.to = "Sysop", .subject = "for me"});
    for (const char* mode : {"", "--dry-run"}) {
      // The empty mode becomes an empty argument list, since passing "" would hand the program an
      // empty argument.
      RunResult result = Run(*mode ? std::vector<std::string>{mode} : std::vector<std::string>{});
      EXPECT_EQ(result.status, c.status) << mode << result.errors;
      // Just the beginning and the end of the panic text are fixed; the rest of the error number
      // between them is left open.
      EXPECT_TRUE(result.errors.starts_with("Unexpected panic: Runtime error 00")) << result.errors;
      EXPECT_TRUE(result.errors.ends_with(c.errorsEnd)) << result.errors;
      EXPECT_EQ(result.console.find("would"), std::string::npos) << result.console;
      // This also prepares the next mode, which runs on the same message without writing it again.
      EXPECT_EQ(MsgNumbers("net"), std::vector<int>{1}) << "the message is neither deleted nor bounced";
    }
  }
}

// Under --check the same missing list is a warning with status 1 and not a panic. The bounce text
// is written here so that the list is the one file the rule lacks.
TEST_F(FailSafe, ACheckFindsTheMissingListAsItAlwaysDid) {
  Write("ossmek.cfg", "NETAREA NETMAIL net\r\nRULES r.rul\r\nSCAN NETMAIL\r\n");
  Write("r.rul", kBounceRule);
  Write("nouser.txt", "No such user here.\r\n");
  fs::create_directories(Path("net"));
  RunResult check = Run({"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.errors.find("WARNING: List file users.lst not found\n  at r.rul line 1\n"), std::string::npos)
      << check.errors;
}

// cron and systemd start a run elsewhere: every relative name of the
// configuration and its scripts is taken from the configuration's directory.
class RelativeNames : public E2eTest {
 protected:
  // Puts a relative name in each place that takes one: log, state directory, include, scripts, and
  // the files a script reads, tests, appends to or touches.
  void WriteConfiguration() {
    Write("conf/ossmek.cfg",
          "ADDRESS 2:280/5\r\nLOG FD log/ossmek.log\r\nSTATEDIR state\r\nINCLUDE areas.cfg\r\n"
          "RULES rules/r.rul\r\nSCAN NETMAIL\r\nEXEC rules/e.rul\r\n");
    Write("conf/areas.cfg", "NETAREA NETMAIL spool/net\r\n");
    // The script lies in conf/rules, but its users.lst and flag.txt lie in conf. The names are
    // therefore taken from the configuration's directory and not from the script's.
    Write("conf/rules/r.rul",
          "IF TO IN \"users.lst\" THEN APPEND seen.lst \"@TO@\" END\r\n"
          "IF EXISTS flag.txt THEN DISPLAY \"flag seen\" END STOP\r\n");
    Write("conf/rules/e.rul", "TOUCH done.flg STOP\r\n");
    Write("conf/users.lst", "Sysop\r\n");
    Write("conf/flag.txt", "");
    // The log's directory is made in advance, while conf/state is left for the run to create.
    fs::create_directories(Path("conf/log"));
    WriteMsg("conf/spool/net", 1, MsgFixture{.to = "Sysop", .subject = "s"});
  }
};

TEST_F(RelativeNames, AreTakenFromTheConfigurationsDirectoryWhereverTheRunStarts) {
  WriteConfiguration();
  // The same configuration, named by a relative and by an absolute path, both times from the
  // scratch directory. The rules delete nothing, so message 1 is there for both passes.
  for (const std::string& config : {std::string("conf/ossmek.cfg"), Path("conf/ossmek.cfg").string()}) {
    SCOPED_TRACE(config);
    // The script appends to this file, so without the removal the second pass would find "Sysop"
    // in it twice.
    fs::remove_all(Path("conf/seen.lst"));
    RunResult result = Run({"-c", config});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.console.find("flag seen"), std::string::npos) << result.console;
    EXPECT_EQ(Read("conf/seen.lst"), "Sysop\r\n");
    EXPECT_TRUE(fs::exists(Path("conf/done.flg")));
    // The log's name is accepted in either case.
    EXPECT_TRUE(fs::exists(Path("conf/log/ossmek.log")) || fs::exists(Path("conf/log/OSSMEK.LOG")));
    EXPECT_TRUE(fs::is_directory(Path("conf/state")));
    // These would appear beside conf if a name were resolved against the working directory.
    for (const char* stray : {"seen.lst", "done.flg", "log", "state", "spool"})
      EXPECT_FALSE(fs::exists(Path(stray))) << stray << " made in the working directory";
  }
}

TEST_F(RelativeNames, ACheckNamesTheDirectoryTheyAreTakenFrom) {
  WriteConfiguration();
  RunResult check = Run({"--check", "-c", "conf/ossmek.cfg"});
  EXPECT_EQ(check.status, 0) << check.errors;
  // Resolves symbolic links, so the comparison also holds where the scratch directory is reached
  // through one.
  const std::string directory = fs::weakly_canonical(Path("conf")).string();
  EXPECT_NE(check.console.find(" \xFE Relative names are taken from " + directory + "\n"), std::string::npos)
      << check.console;
}

}  // namespace
}  // namespace ossmek::e2e

// What a run remembers between runs: SCAN ... NEW, ISDUPE and the MSGID
// serial, through the state directory.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <map>

#include "area/run_state.h"
#include "drivers/msg/msg_dir_area.h"
#include "e2e_support.h"
#include "rules/duplicates.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

class StateRun : public E2eTest {
 protected:
  void SetUp() override {
    // Runs here choose their state by the lookup order, not by the caller's.
    for (const char* name : {"OSSMEK_STATE_DIR", "XDG_STATE_HOME"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    ::unsetenv("OSSMEK_STATE_DIR");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Areas NET (*.MSG in net) and OTHER (*.MSG in other); the rules log every
  // message they run for in seen.log, and more as `rules` says.
  void WriteConfig(const std::string& scans, const std::string& rules = "", const std::string& extra = "") {
    Write("ossmek.cfg",
          "ADDRESS 2:280/5\r\n" + extra + "NETAREA NET net\r\nNETAREA OTHER other\r\nRULES r.rul\r\n" + scans);
    Write("r.rul", rules + "APPEND seen.log \"@AREATAG@ @SUBJECT@\"\r\nSTOP\r\n");
  }
  void Message(const std::string& area, int number, const std::string& subject, const std::string& text = "Hi\r") {
    WriteMsg(area, number, MsgFixture{.subject = subject, .text = text});
  }
  // The lines seen.log gained since the last call.
  std::string Seen() {
    const std::string all = fs::exists(Path("seen.log")) ? Read("seen.log") : "";
    std::string fresh = all.substr(seenSoFar_);
    seenSoFar_ = all.size();
    std::string lines;
    for (char c : fresh)
      if (c != '\r') lines += c == '\n' ? '|' : c;
    return lines;
  }
  // The state as the version before the present duplicate keys left it:
  // the records and marks of the messages of `areas` without MSGID under
  // that version's keys, and no word of the present ones.
  void UnderEarlierKeys(const std::vector<std::string>& areas) {
    std::map<std::string, std::string> earlier;  // present key, earlier key as that version wrote it
    RunBases bases;
    bases.primaryZone = 2;  // the configuration's ADDRESS: *.MSG headers have no zone
    for (const std::string& directory : areas) {
      MsgDirArea area(bases);
      area.SetPath(Text(Path(directory).string()));
      ASSERT_EQ(area.OpenArea(), 0);
      for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
        area.ReadMessage();
        RunState state;
        const std::string key = EarlierDuplicateKey(state, area);
        if (!key.empty()) earlier[DuplicateKey(state, area)] = "HASH " + key.substr(6);
      }
      ASSERT_EQ(area.CloseArea(), 0);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path("ossmek.db").c_str(), &db), SQLITE_OK);
    for (const auto& [present, before] : earlier)
      for (const char* table : {"seen", "marks"}) {
        const std::string sql =
            std::string("UPDATE ") + table + " SET key = '" + before + "' WHERE key = '" + present + "'";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      }
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM meta WHERE name IN ('dupe_keys', 'earlier_keys')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_EQ(earlier.size(), 3u);
  }
  RunResult RunOk(const std::vector<std::string>& arguments = {}) {
    RunResult result = Run(arguments);
    EXPECT_EQ(result.status, 0) << result.console << result.errors;
    return result;
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
  std::size_t seenSoFar_ = 0;
};

TEST_F(StateRun, NewScansOnlyWhatCameSinceTheLastNewScan) {
  for (int n = 1; n <= 3; ++n) Message("net", n, "s" + std::to_string(n));
  WriteConfig("SCAN NET NEW\r\n");
  RunOk();
  EXPECT_EQ(Seen(), "NET s1|NET s2|NET s3|");
  EXPECT_TRUE(fs::exists(Path("ossmek.db")));  // beside the configuration, which may be written
  RunOk();
  EXPECT_EQ(Seen(), "");
  Message("net", 4, "s4");
  Message("net", 5, "s5");
  RunOk();
  EXPECT_EQ(Seen(), "NET s4|NET s5|");

  // A plain SCAN neither uses nor moves the mark; "new" is a word in any case.
  Message("net", 6, "s6");
  WriteConfig("SCAN NET\r\nSCAN NET new\r\nSCAN NET NEW\r\n");
  RunOk();
  EXPECT_EQ(Seen(), "NET s1|NET s2|NET s3|NET s4|NET s5|NET s6|NET s6|");
}

TEST_F(StateRun, ARunThatStopsKeepsTheMarkOfTheLastMessageItFinished) {
  for (int n = 1; n <= 4; ++n) Message("net", n, "s" + std::to_string(n));
  WriteConfig("SCAN NET NEW\r\n", "IF SUBJECT == \"s3\" AND EXISTS boom THEN FORWARD (AREA=NOWHERE) END\r\n");
  Write("boom", "");
  RunResult stopped = Run();
  EXPECT_EQ(stopped.status, 255);
  EXPECT_EQ(Seen(), "NET s1|NET s2|");
  fs::remove(Path("boom"));
  RunOk();
  EXPECT_EQ(Seen(), "NET s3|NET s4|");
}

TEST_F(StateRun, ARenumberedOrReplacedBaseIsNewOnce) {
  for (int n = 1; n <= 5; ++n) Message("net", n, "s" + std::to_string(n));
  WriteConfig("SCAN NET NEW\r\n");
  RunOk();
  Seen();

  // Renumbered: the messages handled before stand under other numbers, and
  // are not run again.
  for (int n = 1; n <= 3; ++n) fs::remove(Path("net/" + std::to_string(n) + ".MSG"));
  fs::rename(Path("net/4.MSG"), Path("net/1.MSG"));
  fs::rename(Path("net/5.MSG"), Path("net/2.MSG"));
  Message("net", 3, "t3");
  RunResult renumbered = RunOk();
  EXPECT_EQ(Seen(), "NET t3|");
  EXPECT_EQ(renumbered.errors,
            "WARNING: Area NET was renumbered or replaced since its last SCAN NEW: every message not handled before "
            "is new once\n");
  RunOk();
  EXPECT_EQ(Seen(), "") << "new only once";

  // Replaced: another message stands under the mark's number.
  fs::remove_all(Path("net"));
  for (int n = 1; n <= 3; ++n) Message("net", n, "u" + std::to_string(n));
  RunResult replaced = RunOk();
  EXPECT_EQ(Seen(), "NET u1|NET u2|NET u3|");
  EXPECT_NE(replaced.errors.find("renumbered or replaced"), std::string::npos);

  // A deleted mark message is no renumbering.
  fs::remove(Path("net/3.MSG"));
  Message("net", 4, "u4");
  RunResult deleted = RunOk();
  EXPECT_EQ(Seen(), "NET u4|");
  EXPECT_EQ(deleted.errors, "");
}

TEST_F(StateRun, IsDupeAcrossAreasAndRunsWithAndWithoutMsgid) {
  const std::string id = "\x01MSGID: 2:280/7 1234abcd\r";
  Message("net", 1, "with id", id + "Hello\r");
  Message("net", 2, "no id", "Same words\r\x01PATH: 280/5\r");
  Message("net", 3, "unique", "Only here\r");
  WriteConfig("SCAN NET\r\n", "IF ISDUPE THEN APPEND seen.log \"dupe @SUBJECT@\" END\r\n");
  RunOk();
  EXPECT_EQ(Seen(), "NET with id|NET no id|NET unique|");
  RunOk();
  EXPECT_EQ(Seen(), "NET with id|NET no id|NET unique|") << "a message is no duplicate of itself";

  // The same messages arrive in another area in a later run; the one
  // without MSGID took another route (PATH and SEEN-BY lines differ).
  Message("other", 1, "with id", id + "Other text, same MSGID\r");
  Message("other", 2, "no id", "Same words\r\x01PATH: 280/9\rSEEN-BY: 280/9\r");
  Message("other", 3, "unique", "Only there\r");
  WriteConfig("SCAN OTHER\r\n", "IF ISDUPE THEN APPEND seen.log \"dupe @SUBJECT@\" END\r\n");
  RunOk();
  EXPECT_EQ(Seen(), "dupe with id|OTHER with id|dupe no id|OTHER no id|OTHER unique|");

  // A second copy in the same area is a duplicate too, the first is not.
  Message("other", 4, "unique", "Only there\r");
  RunOk();
  EXPECT_EQ(Seen(), "dupe with id|OTHER with id|dupe no id|OTHER no id|OTHER unique|dupe unique|OTHER unique|");
}

TEST_F(StateRun, IsDupeNeverTurnsOnTheFirstCopyOfAMessage) {
  // The second copy is deleted; the runs after it keep the first, whose
  // key the state still holds under the deleted copy's place too.
  struct Case {
    const char* second;  // where the second copy stands
    int number;
    const char* scans;
  } cases[] = {{"other", 1, "SCAN NET\r\nSCAN OTHER\r\n"}, {"net", 2, "SCAN NET\r\n"}};
  for (const Case& c : cases) {
    fs::remove_all(Path("net"));
    fs::remove_all(Path("other"));
    fs::remove(Path("ossmek.db"));
    fs::create_directories(Path("other"));
    Seen();
    Message("net", 1, "first", "\x01MSGID: 2:280/7 1\rHello\r");
    Message(c.second, c.number, "second", "\x01MSGID: 2:280/7 1\rHello\r");
    WriteConfig(c.scans, "IF ISDUPE THEN APPEND seen.log \"dupe @SUBJECT@\" DELETEMSG STOP END\r\n");
    RunOk();
    EXPECT_EQ(Seen(), "NET first|dupe second|") << c.second;
    for (int run = 0; run < 2; ++run) {
      RunOk();
      EXPECT_EQ(Seen(), "NET first|") << c.second << " run " << run + 2;
    }
    EXPECT_EQ(MsgNumbers("net"), std::vector<int>{1}) << c.second;
  }
}

TEST_F(StateRun, OurOwnCopyIsNoDuplicateNorMakesItsOriginalOne) {
  // The guide's dupe rule beside a FORWARD that keeps the MSGID.
  const std::string dupeRule = "IF ISDUPE THEN APPEND seen.log \"dupe @AREATAG@ @SUBJECT@\" DELETEMSG STOP END\r\n";
  fs::create_directories(Path("net"));
  Message("other", 1, "genuine", "\x01MSGID: 2:280/7 1\rHello\r");
  WriteConfig("SCAN OTHER\r\n", dupeRule + "FORWARD (AREA=NET MSGID=PRESERVE)\r\n");
  RunOk();
  EXPECT_EQ(Seen(), "OTHER genuine|");
  ASSERT_EQ(MsgNumbers("net").size(), 1u);
  ASSERT_NE(MsgFile("net", MsgNumbers("net")[0]).find("\x01MSGID: 2:280/7 1\r"), std::string::npos);

  WriteConfig("SCAN NET\r\nSCAN OTHER\r\n", dupeRule);
  for (int run = 0; run < 2; ++run) {
    RunOk();
    EXPECT_EQ(Seen(), "NET genuine|OTHER genuine|") << "run " << run + 2;
  }
  EXPECT_EQ(MsgNumbers("net").size(), 1u);
  EXPECT_EQ(MsgNumbers("other"), std::vector<int>{1});

  // A true second copy arriving later is still a duplicate.
  Message("net", 5, "again", "\x01MSGID: 2:280/7 1\rHello\r");
  RunOk();
  EXPECT_EQ(Seen(), "NET genuine|dupe NET again|OTHER genuine|");
}

TEST_F(StateRun, AStateUnderTheEarlierKeysKeepsWhatItSaw) {
  // The earlier version saw three messages without MSGID and left its mark on the third.
  const std::string dupeRule = "IF ISDUPE THEN APPEND seen.log \"dupe @SUBJECT@\" DELETEMSG STOP END\r\n";
  Message("net", 1, "original", "Same words\r");
  Message("net", 2, "gone", "Other words\r");
  Message("net", 3, "marked", "Third\r");
  WriteConfig("SCAN NET NEW\r\n", dupeRule);
  RunOk();
  EXPECT_EQ(Seen(), "NET original|NET gone|NET marked|");
  UnderEarlierKeys({"net"});

  // Copies arrive in an area scanned first, one of a message no longer there.
  fs::remove(Path("net/2.MSG"));
  Message("other", 1, "gone", "Other words\r");
  Message("other", 2, "original", "Same words\r");
  Message("net", 4, "fresh", "New\r");
  WriteConfig("SCAN OTHER\r\nSCAN NET NEW\r\n", dupeRule, "LOG FD run.log\r\n");
  RunResult converted = RunOk();
  EXPECT_EQ(Seen(), "dupe gone|dupe original|NET fresh|") << "the mark still found its message";
  EXPECT_EQ(converted.errors, "");
  EXPECT_NE(Read("run.log").find("State: 3 messages without MSGID were seen under the earlier duplicate key"),
            std::string::npos)
      << Read("run.log");
  EXPECT_EQ(MsgNumbers("other"), std::vector<int>{});

  WriteConfig("SCAN NET\r\n", dupeRule);
  RunOk();
  EXPECT_EQ(Seen(), "NET original|NET marked|NET fresh|") << "the original is no duplicate of its copies";
  EXPECT_EQ(MsgNumbers("net"), (std::vector<int>{1, 3, 4}));
}

TEST_F(StateRun, TwoConfigurationsShareOneStateDirectory) {
  // Two systems on one machine, each with its own configuration and areas,
  // run at the same time on one state directory.
  const std::string shared = Path("state").string();
  std::string posts;
  for (int i = 0; i < 150; ++i) posts += "POST (AREA=OUT FILE=p.txt)\r\n";
  for (const std::string system : {"a", "b"}) {
    // Names in each configuration are taken from its own directory.
    Write(system + "/ossmek.cfg", "STATEDIR " + shared +
                                      "\r\nADDRESS 2:280/5\r\nNETAREA OUT out\r\nNETAREA IN in\r\nEXEC e.rul\r\n"
                                      "RULES r.rul\r\nSCAN IN NEW\r\n");
    Write(system + "/e.rul", posts + "STOP\r\n");
    Write(system + "/r.rul", "IF ISDUPE THEN APPEND dupes.log \"@SUBJECT@\" END STOP\r\n");
    Write(system + "/p.txt", "Hello\r\n");
    fs::create_directories(Path(system + "/out"));
    fs::create_directories(Path(system + "/in"));
  }
  WriteMsg("a/in", 1, MsgFixture{.subject = "crossposted", .text = "\x01MSGID: 2:280/7 1\rHi\r"});
  std::vector<pid_t> runs;
  for (const char* system : {"a", "b"}) runs.push_back(Start({"-c", std::string(system) + "/ossmek.cfg"}));
  // Each run's console goes to the same file; only the statuses matter here.
  for (pid_t run : runs) EXPECT_EQ(Finish(run).status, 0);

  std::set<std::string> ids;
  for (const char* system : {"a", "b"}) {
    for (int n : MsgNumbers(std::string(system) + "/out")) {
      const std::string text = MsgFile(std::string(system) + "/out", n).substr(190);
      ids.insert(text.substr(0, text.find('\r')));
    }
  }
  EXPECT_EQ(ids.size(), 300u) << "a MSGID was given twice";
  EXPECT_TRUE(fs::exists(Path("state/ossmek.db")));
  EXPECT_FALSE(fs::exists(Path("a/ossmek.db")));

  // What one system saw counts for the other.
  WriteMsg("b/in", 1, MsgFixture{.subject = "crossposted", .text = "\x01MSGID: 2:280/7 1\rHi again\r"});
  Write("a/e.rul", "STOP\r\n");
  Write("b/e.rul", "STOP\r\n");
  EXPECT_EQ(Run({"-c", "b/ossmek.cfg"}).status, 0);
  EXPECT_EQ(Read("b/dupes.log"), "crossposted\r\n");
}

TEST_F(StateRun, WithoutAStateOneWarningAndFullSpeed) {
  // A file where the directory would be: nothing can be kept there.
  Write("blocker", "");
  ::setenv("OSSMEK_STATE_DIR", Path("blocker/state").c_str(), 1);
  for (int n = 1; n <= 2; ++n) Message("net", n, "s" + std::to_string(n));
  fs::create_directories(Path("other"));
  WriteConfig("SCAN NET\r\nSCAN NET\r\n",
              "IF ISDUPE THEN APPEND seen.log dupe END\r\nFORWARD (AREA=OTHER)\r\nFORWARD (AREA=OTHER)\r\n");
  for (int run = 0; run < 2; ++run) {
    RunResult result = RunOk();
    // Nor can the run lock be kept: the operator is told that runs are not kept apart.
    EXPECT_EQ(result.errors, "WARNING: Unable to lock configuration file ossmek.cfg (no state directory); runs of "
                             "it are not kept apart\n"
                             "WARNING: No state can be kept (looked in " + Path("blocker/state").string() +
                                 "); SCAN ... NEW skips its areas and ISDUPE is false\n");
    EXPECT_EQ(result.console.find("Waiting"), std::string::npos);
    EXPECT_EQ(Seen(), "NET s1|NET s2|NET s1|NET s2|");
  }
  std::set<std::string> ids;
  for (int n : MsgNumbers("other")) {
    const std::string text = MsgFile("other", n).substr(190);
    ids.insert(text.substr(0, text.find('\r')));
  }
  EXPECT_EQ(MsgNumbers("other").size(), 16u);
  EXPECT_EQ(ids.size(), 16u) << "a MSGID was given twice";
  EXPECT_FALSE(fs::exists(Path("ossmek.db")));
  EXPECT_FALSE(fs::exists(Path("ossmek.msgid")));
}

// A state that cannot be used: each SCAN ... NEW runs no rules (so a copy
// rule does not copy everything again on every run), says which file and
// why, and the run's status says it; plain SCANs run. --check says the same.
TEST_F(StateRun, AnUnusableStateSkipsEveryNewScan) {
  struct Case {
    const char* what;
    std::string statedir;
    std::string warnings;
    std::string checkLine;
  };
  const std::string broken = Path("broken/ossmek.db").string();
  const std::string blocked = Path("blocker/state").string();
  const Case cases[] = {
      {"broken", "broken",
       "WARNING: Unable to use state file " + broken +
           " (file is not a database); SCAN ... NEW skips its areas and ISDUPE is false\n"
           "WARNING: SCAN NET NEW skipped: its mark can be neither read nor kept (state file " + broken +
           ": file is not a database)\n",
       " \xFE State directory: " + Path("broken").string() + " (its state file cannot be used)\n"},
      {"no directory", "blocker/state",
       "WARNING: No state can be kept (looked in " + blocked + "); SCAN ... NEW skips its areas and ISDUPE is false\n"
           "WARNING: SCAN NET NEW skipped: its mark can be neither read nor kept (no state directory can be "
           "written; looked in " + blocked + ")\n",
       " \xFE State directory: none can be written (looked in " + blocked + "); a run would keep no state\n"},
  };
  Write("broken/ossmek.db", std::string(4096, 'x'));
  Write("blocker", "");
  Message("net", 1, "s1");
  Message("other", 1, "o1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConfig("SCAN NET NEW\r\nSCAN OTHER\r\n", "", "STATEDIR " + c.statedir + "\r\n");
    for (int run = 0; run < 2; ++run) {
      RunResult result = Run();
      EXPECT_EQ(result.status, 74);
      EXPECT_NE(result.errors.find(c.warnings), std::string::npos) << result.errors;
      EXPECT_EQ(Seen(), "OTHER o1|");
    }
    RunResult check = Run({"--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.console.find(c.checkLine), std::string::npos) << check.console;
    EXPECT_EQ(check.console.find("writable)"), std::string::npos) << check.console;
    EXPECT_NE(check.errors.find(c.warnings.substr(0, c.warnings.find('\n') + 1)), std::string::npos)
        << check.errors;
  }
}

// What the run keeps is its own, whatever the umask: the directory it makes
// for it is 0700 and the database 0600.
TEST_F(StateRun, TheStateIsForTheRunsUserAlone) {
  WriteConfig("SCAN NET NEW\r\n", "", "STATEDIR state\r\n");
  Message("net", 1, "s1");
  beforeStart_ = [] {
    ::umask(0);
    return true;
  };
  RunOk();
  struct stat st {};
  ASSERT_EQ(::stat(Path("state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(Path("state/ossmek.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StateRun, CheckNamesTheStateDirectory) {
  WriteConfig("SCAN NET NEW\r\n");
  fs::create_directories(Path("net"));
  RunResult check = RunOk({"--check"});
  EXPECT_NE(check.console.find(" \xFE State directory: " + Path("").parent_path().string() + " (writable)\n"),
            std::string::npos)
      << check.console;
  EXPECT_FALSE(fs::exists(Path("ossmek.db")));

  Write("blocker", "");
  WriteConfig("SCAN NET NEW\r\n", "", "STATEDIR blocker/state\r\n");
  check = Run({"--check"});
  EXPECT_NE(check.console.find(" \xFE State directory: none can be written (looked in " +
                               Path("blocker/state").string() + "); a run would keep no state\n"),
            std::string::npos)
      << check.console;
}

TEST_F(StateRun, TrialRunReadsTheStateAndWritesNone) {
  for (int n = 1; n <= 2; ++n) Message("net", n, "s" + std::to_string(n));
  WriteConfig("SCAN NET NEW\r\n", "IF ISDUPE THEN DISPLAY \"dupe @SUBJECT@\" END\r\nDISPLAY \"run @SUBJECT@\"\r\n");
  RunOk();
  Message("net", 3, "s3");
  Message("net", 4, "s1");  // same fields and text as message 1
  WriteMsg("net", 4, MsgFixture{.subject = "s1", .text = "Hi\r"});
  const std::string before = Read("ossmek.db");
  RunResult trial = RunOk({"--dry-run"});
  EXPECT_EQ(trial.console.find("run s1\n"), trial.console.rfind("run s1\n")) << "message 1 is not run again";
  EXPECT_NE(trial.console.find("run s3\n"), std::string::npos) << trial.console;
  EXPECT_NE(trial.console.find("dupe s1\nrun s1\n"), std::string::npos) << trial.console;
  EXPECT_EQ(Read("ossmek.db"), before);
  EXPECT_FALSE(fs::exists(Path("ossmek.db-wal")));
  RunResult real = RunOk();
  EXPECT_NE(real.console.find("run s3\n"), std::string::npos) << "the trial moved no mark";
}

// A state that a killed run (or one running now) left with its WAL and
// shared-memory index beside it: a trial run reads its last commit and
// changes none of its files, not even their times.
TEST_F(StateRun, TrialRunLeavesAStateWithItsWalAsItIs) {
  for (int n = 1; n <= 2; ++n) Message("net", n, "s" + std::to_string(n));
  WriteConfig("SCAN NET NEW\r\n", "DISPLAY \"run @SUBJECT@\"\r\n");
  RunOk();
  Message("net", 3, "s3");
  // A connection that keeps its WAL when it closes leaves the files a killed run would.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path("ossmek.db").c_str(), &db), SQLITE_OK);
  int persist = 1;
  ASSERT_EQ(sqlite3_file_control(db, nullptr, SQLITE_FCNTL_PERSIST_WAL, &persist), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO meta(name, value) VALUES ('left by', 'a killed run')", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(fs::exists(Path("ossmek.db-wal")) && fs::exists(Path("ossmek.db-shm")));
  // Each state file by its size, its modification time and a hash of its bytes.
  auto stateFiles = [this] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(Path(".")))
      if (const std::string name = entry.path().filename().string(); name.starts_with("ossmek.db")) {
        struct stat st {};
        EXPECT_EQ(::stat(entry.path().c_str(), &st), 0);
        files[name] = std::to_string(st.st_size) + " bytes, changed " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec) + ", hash " + std::to_string(std::hash<std::string>{}(Read(name)));
      }
    return files;
  };
  const auto before = stateFiles();
  RunResult trial = RunOk({"--dry-run"});
  EXPECT_EQ(trial.console.find("run s1\n"), std::string::npos) << "the mark is read: " << trial.console;
  EXPECT_NE(trial.console.find("run s3\n"), std::string::npos) << trial.console;
  EXPECT_EQ(trial.console.find("WARNING"), std::string::npos) << trial.console;
  EXPECT_EQ(stateFiles(), before);
}

TEST_F(StateRun, AnOldSerialFileIsTakenOver) {
  // A serial far ahead of the clock, kept by a version before the state.
  const auto sixteenths = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 16>>>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::uint32_t kept = static_cast<std::uint32_t>(sixteenths.count()) + 0x10000000u;
  char line[16];
  std::snprintf(line, sizeof line, "%08x\r\n", static_cast<unsigned>(kept));
  Write("ossmek.msgid", line);
  Write("e.rul", "POST (AREA=OUT FILE=p.txt)\r\nSTOP\r\n");
  Write("p.txt", "Hello\r\n");
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nNETAREA OUT out\r\nEXEC e.rul\r\n");
  fs::create_directories(Path("out"));
  RunResult result = RunOk();
  ASSERT_EQ(MsgNumbers("out").size(), 1u) << result.console << result.errors;
  const std::string text = MsgFile("out", MsgNumbers("out").front()).substr(190);
  char expected[9];
  // The first of the state's (even) serials after the one kept.
  std::snprintf(expected, sizeof expected, "%08x", static_cast<unsigned>((kept + 2) & ~1u));
  EXPECT_EQ(text.substr(0, text.find('\r')), std::string("\x01MSGID: 2:280/5 ") + expected);
}

}  // namespace
}  // namespace ossmek::e2e

// Whole-program runs across the four storage kinds at once: what trial runs
// and checks leave behind, and copies from each kind into each other kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

// One area of each kind that holds messages, and one of each kind whose base
// does not exist yet (an empty directory for the Hudson board).
const std::string kAreas =
    "NETAREA NETMAIL net\r\n"
    "ECHOAREA SQ sq/echo -$\r\n"
    "ECHOAREA JM jam/echo -J\r\n"
    "ECHOAREA HB 001hud -H\r\n"
    "ECHOAREA NEWSQ newsq/echo -$\r\n"
    "ECHOAREA NEWJM newjam/echo -J\r\n"
    "ECHOAREA NEWHB 002newhud -H\r\n"
    "NETAREA NEWNET newnet\r\n";

class CrossKindRun : public E2eTest {
 protected:
  // Every path under the scratch directory with its bytes ("<dir>" for a directory).
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(Path(""))) {
      std::string name = fs::relative(entry.path(), Path("")).string();
      tree[name] = entry.is_directory() ? "<dir>" : Read(name);
    }
    return tree;
  }

  // The paths that differ between two trees (empty when none does).
  static std::string Changed(const std::map<std::string, std::string>& before,
                             const std::map<std::string, std::string>& after) {
    std::string changed;
    for (const auto& [name, bytes] : after)
      if (!before.contains(name)) changed += "new " + name + "\n";
      else if (before.at(name) != bytes) changed += "changed " + name + "\n";
    for (const auto& [name, bytes] : before)
      if (!after.contains(name)) changed += "gone " + name + "\n";
    return changed;
  }

  // Bases of the three binary kinds filled from two *.MSG messages by a real run.
  void WriteFilledBases() {
    WriteMsg("net", 1, MsgFixture{.subject = "first", .text = "\x01MSGID: 2:280/6 12345678\rHello\r"});
    WriteMsg("net", 2, MsgFixture{.subject = "second", .text = "Second\r"});
    fs::create_directories(Path("sq"));
    fs::create_directories(Path("jam"));
    fs::create_directories(Path("hud"));
    fs::create_directories(Path("newsq"));
    fs::create_directories(Path("newjam"));
    fs::create_directories(Path("newhud"));
    Write("fill.cfg", "ADDRESS 2:280/5\r\n" + kAreas + "RULES fill.rul\r\nSCAN NETMAIL\r\n");
    Write("fill.rul", "FORWARD (AREA=SQ MSGID=PRESERVE) FORWARD (AREA=JM MSGID=PRESERVE) "
                      "FORWARD (AREA=HB MSGID=PRESERVE) STOP\r\n");
    RunResult fill = Run({"-c", "fill.cfg"});
    ASSERT_EQ(fill.status, 0) << fill.console << fill.errors;
    fs::remove(Path("fill.cfg"));
    fs::remove(Path("fill.rul"));
  }

  // Rules that would change every kind of thing, and a scan of every area.
  void WriteEverythingConfig() {
    Write("ossmek.cfg", "LOG FD x.log\r\nADDRESS 2:280/5\r\n" + kAreas +
                            "RULES r.rul\r\nSCAN NETMAIL\r\nSCAN SQ\r\nSCAN JM\r\nSCAN HB\r\n"
                            "SCAN NEWHB\r\nSCAN NEWNET\r\n");
    Write("r.rul",
          "SETFLAG RCVD CLEARFLAG PRIV APPEND seen.lst \"@FROM@\" TOUCH touched.flg DELETEFILE gone.flg\r\n"
          "FORWARD (AREA=NEWSQ MSGID=PRESERVE) FORWARD (AREA=NEWJM MSGID=PRESERVE)\r\n"
          "FORWARD (AREA=NEWHB MSGID=PRESERVE) FORWARD (AREA=NEWNET MSGID=PRESERVE)\r\n"
          "BOUNCE (AREA=NETMAIL) POST (AREA=SQ FILE=post.txt) DELETEMSG STOP\r\n");
    Write("x.log", " existing log line\r\n");
    Write("seen.lst", "Somebody\r\n");
    Write("gone.flg", "flag\r\n");
    Write("post.txt", "Posted\r\n");
  }
};

TEST_F(CrossKindRun, TrialRunAndCheckChangeNoByteOfAnyKind) {
  WriteFilledBases();
  WriteEverythingConfig();
  const auto before = Tree();
  ASSERT_TRUE(before.contains("sq/echo.sqd") && before.contains("jam/echo.jhr") && before.contains("hud/msginfo.bbs"));

  RunResult trial = Run({"--dry-run"});
  EXPECT_EQ(trial.status, 0) << trial.console << trial.errors;
  EXPECT_NE(trial.console.find("would delete message 2 in HB\n"), std::string::npos) << trial.console;
  EXPECT_EQ(Changed(before, Tree()), "") << "a trial run changed something";

  // NEWNET does not exist, but the rules' FORWARD makes it before its SCAN.
  RunResult check = Run({"--check"});
  EXPECT_EQ(check.status, 0) << check.console << check.errors;
  EXPECT_EQ(check.errors, "");
  EXPECT_NE(check.console.find(" \xFE Area NEWNET will be created"), std::string::npos) << check.console;
  EXPECT_EQ(Changed(before, Tree()), "") << "a check changed something";
}

TEST_F(CrossKindRun, TrialRunOfABoardInAnEmptyDirectoryReportsTheBaseItWouldMake) {
  fs::create_directories(Path("newhud"));
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\n" + kAreas + "RULES r.rul\r\nSCAN NEWHB\r\n");
  Write("r.rul", "DELETEMSG STOP\r\n");
  const auto before = Tree();

  RunResult trial = Run({"--dry-run"});
  EXPECT_EQ(trial.status, 0) << trial.errors;
  EXPECT_EQ(trial.errors, "");
  EXPECT_NE(trial.console.find(" \xFE Scanning Hudson echomail area NEWHB\n"
                               "would create the message base of NEWHB\n \xFE " +
                               SummaryText("NEWHB", {}) + " (dry run: nothing was changed)\n"),
            std::string::npos)
      << trial.console;
  EXPECT_EQ(Changed(before, Tree()), "");

  RunResult check = Run({"--check"});
  EXPECT_EQ(check.status, 0) << check.errors;
  EXPECT_EQ(check.errors, "");
  EXPECT_EQ(Changed(before, Tree()), "");

  // The real run makes the base the trial run spoke of.
  RunResult real = Run();
  EXPECT_EQ(real.status, 0) << real.errors;
  EXPECT_TRUE(fs::exists(Path("newhud/msginfo.bbs")));
}

}  // namespace
}  // namespace ossmek::e2e

namespace ossmek::e2e {
namespace {

// A base whose last message's text was cut off by a damaged (truncated) file.
struct CutBaseCase {
  const char* areaLine;   // the area SCAN DAMAGED reads
  const char* cutFile;    // the base file the damage truncates
  std::uintmax_t cutBy;   // bytes taken from its end
};

class DamagedBaseRun : public E2eTest {
 protected:
  // Three messages stored by a real run, then the end of `cutFile` lost. The
  // rules copy every message out and delete it.
  RunResult RunOverCutBase(const CutBaseCase& c) {
    for (int i = 1; i <= 3; ++i)
      WriteMsg("src", i, MsgFixture{.subject = "m" + std::to_string(i),
                                    .text = "Text of message " + std::to_string(i) + "\r"});
    for (const char* dir : {"sq", "jam", "hud"}) fs::create_directories(Path(dir));
    Write("ossmek.cfg", std::string("ADDRESS 2:280/5\r\nECHOAREA SRC src\r\nECHOAREA OUT out\r\n") + c.areaLine +
                            "\r\nRULES fill.rul\r\nSCAN SRC\r\n");
    Write("fill.rul", "FORWARD (AREA=DAMAGED) DELETEMSG STOP\r\n");
    RunResult fill = Run();
    EXPECT_EQ(fill.status, 0) << fill.errors;
    fs::resize_file(Path(c.cutFile), fs::file_size(Path(c.cutFile)) - c.cutBy);
    Write("ossmek.cfg", std::string("ADDRESS 2:280/5\r\nECHOAREA OUT out\r\n") + c.areaLine +
                            "\r\nRULES r.rul\r\nSCAN DAMAGED\r\n");
    Write("r.rul", "FORWARD (AREA=OUT MSGID=PRESERVE) DELETEMSG STOP\r\n");
    return Run();
  }

  // The cut message is passed over: no copy of half a text, and not deleted.
  void ExpectCutMessagePassedOver(const RunResult& result, int cutNumber) {
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, "WARNING: Unable to read message " + std::to_string(cutNumber) + " in area DAMAGED\n");
    EXPECT_NE(result.console.find(SummaryLine("DAMAGED", {.scanned = 2, .deleted = 2, .forwarded = 2, .warnings = 1})),
              std::string::npos)
        << result.console;
    for (int n : MsgNumbers("out")) EXPECT_NE(MsgFile("out", n).find("Text of message"), std::string::npos);
  }
};

TEST_F(DamagedBaseRun, SquishMessageCutByATruncatedDataFileIsPassedOver) {
  ExpectCutMessagePassedOver(RunOverCutBase({"ECHOAREA DAMAGED sq/echo -$", "sq/echo.sqd", 60}), 3);
}

TEST_F(DamagedBaseRun, HudsonMessageCutByATruncatedTextFileIsPassedOver) {
  ExpectCutMessagePassedOver(RunOverCutBase({"ECHOAREA DAMAGED 001hud -H", "hud/msgtxt.bbs", 256}), 3);
}

TEST_F(DamagedBaseRun, JamMessageCutByATruncatedTextFileIsPassedOver) {
  // A message whose text runs past the end of the .jdt file must not be run
  // as a shorter one: the rules would copy half a message and delete it.
  ExpectCutMessagePassedOver(RunOverCutBase({"ECHOAREA DAMAGED jam/echo -J", "jam/echo.jdt", 20}), 3);
}

}  // namespace
}  // namespace ossmek::e2e

namespace ossmek::e2e {
namespace {

// The four kinds, as area line paths under a prefix: `Line("A1", "x")`.
struct Kind {
  const char* name;
  std::string Line(const std::string& tag, const std::string& where, int board) const {
    const std::string kind = name;
    if (kind == "msg") return "ECHOAREA " + tag + " " + where + "\r\n";
    if (kind == "squish") return "ECHOAREA " + tag + " " + where + "/echo -$\r\n";
    if (kind == "jam") return "ECHOAREA " + tag + " " + where + "/echo -J\r\n";
    char number[4];
    std::snprintf(number, sizeof number, "%03d", board);
    return "ECHOAREA " + tag + " " + number + where + " -H\r\n";
  }
};
const Kind kKinds[] = {{"msg"}, {"squish"}, {"jam"}, {"hudson"}};

class KindToKindRun : public E2eTest {
 protected:
  // Echomail as a tosser stores it, with a text far over 64 KB.
  std::string TossedText() const {
    std::string text = "\x01MSGID: 2:280/7 abcdef01\r\x01REPLY: 2:280/9 11112222\r\x01PID: Foo 1.0\r";
    for (int i = 0; i < 1700; ++i) text += "Line " + std::to_string(i) + " of a text that goes on and on\r";
    return text + "--- Foo\r * Origin: Somewhere (2:280/7)\rSEEN-BY: 280/5 6 7\r\x01PATH: 280/7\r";
  }

  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(KindToKindRun, ForwardFromEachKindIntoEachKindKeepsTextAndControlLines) {
  WriteMsg("src", 1, MsgFixture{.from = "Alice", .to = "All", .subject = "big", .text = TossedText()});
  // First hop: the tossed message into each kind; second hop: from each of
  // those into each kind; then every result out into a *.MSG area to compare.
  std::string areas = "ECHOAREA SRC src\r\n", first, scans;
  int board = 1;
  for (const Kind& a : kKinds) {
    std::string tagA = std::string("A_") + a.name;
    areas += a.Line(tagA, std::string("a_") + a.name, board++);
    first += "FORWARD (AREA=" + tagA + " MSGID=PRESERVE) ";
    std::string second;
    for (const Kind& b : kKinds) {
      std::string pair = std::string(a.name) + "_" + b.name;
      areas += b.Line("B_" + pair, "b_" + pair, board++);
      areas += "ECHOAREA OUT_" + pair + " out/" + pair + "\r\n";
      second += "FORWARD (AREA=B_" + pair + " MSGID=PRESERVE) ";
      Write("out_" + pair + ".rul", "FORWARD (AREA=OUT_" + pair + " MSGID=PRESERVE) STOP\r\n");
      scans += "RULES out_" + pair + ".rul\r\nSCAN B_" + pair + "\r\n";
    }
    Write("to_" + std::string(a.name) + ".rul", second + "STOP\r\n");
    scans = "RULES to_" + std::string(a.name) + ".rul\r\nSCAN " + tagA + "\r\n" + scans;
  }
  for (const auto& kind : {"a_squish", "a_jam", "a_hudson"}) fs::create_directories(Path(kind));
  for (const Kind& a : kKinds)
    for (const Kind& b : kKinds) fs::create_directories(Path(std::string("b_") + a.name + "_" + b.name));
  Write("first.rul", first + "STOP\r\n");
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\n" + areas + "RULES first.rul\r\nSCAN SRC\r\n" + scans);

  RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");

  std::string reference;
  for (const Kind& a : kKinds)
    for (const Kind& b : kKinds) {
      const std::string pair = std::string(a.name) + "_" + b.name;
      ASSERT_EQ(MsgNumbers("out/" + pair).size(), 1u) << pair;
      const std::string copy = MsgFile("out/" + pair, MsgNumbers("out/" + pair).front());
      const std::string text = copy.substr(190);
      EXPECT_EQ(GetField(copy, 0, 36), "Alice") << pair;
      EXPECT_EQ(GetField(copy, 72, 72), "big") << pair;
      EXPECT_EQ(Count(text, "\x01MSGID: 2:280/7 abcdef01\r"), 1) << pair;
      EXPECT_EQ(Count(text, "\x01MSGID:"), 1) << pair;
      EXPECT_EQ(Count(text, "\x01REPLY: 2:280/9 11112222\r"), 1) << pair;
      EXPECT_EQ(Count(text, "\x01PID: Foo 1.0\r"), 1) << pair;
      EXPECT_EQ(Count(text, "\x01PATH: 280/7\r"), 1) << pair;
      EXPECT_EQ(Count(text, "INTL"), 0) << pair;
      EXPECT_EQ(Count(text, " of a text that goes on and on\r"), 1700) << pair;
      EXPECT_EQ(Count(text, " * Origin: Somewhere (2:280/7)\r"), 1) << pair;
      // Every path gives the same text.
      if (reference.empty()) reference = text;
      EXPECT_EQ(text, reference) << pair;
    }
}

TEST_F(KindToKindRun, ReplyCopyIntoEachKindGetsOneMsgidOfItsOwnFirst) {
  WriteMsg("src", 1, MsgFixture{.from = "Alice", .to = "All", .subject = "big", .text = TossedText()});
  std::string areas = "ECHOAREA SRC src\r\n", copies, scans;
  int board = 1;
  for (const Kind& k : kKinds) {
    const std::string tag = std::string("R_") + k.name;
    areas += k.Line(tag, std::string("r_") + k.name, board++);
    areas += std::string("ECHOAREA OUT_") + k.name + " out/" + k.name + "\r\n";
    fs::create_directories(Path(std::string("r_") + k.name));
    copies += "FORWARD (AREA=" + tag + " MSGID=REPLY) ";
    Write(std::string("out_") + k.name + ".rul", std::string("FORWARD (AREA=OUT_") + k.name + " MSGID=PRESERVE) STOP\r\n");
    scans += std::string("RULES out_") + k.name + ".rul\r\nSCAN " + tag + "\r\n";
  }
  Write("r.rul", copies + "STOP\r\n");
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\n" + areas + "RULES r.rul\r\nSCAN SRC\r\n" + scans);

  RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.errors;
  for (const Kind& k : kKinds) {
    const std::string dir = std::string("out/") + k.name;
    ASSERT_EQ(MsgNumbers(dir).size(), 1u) << k.name;
    const std::string text = MsgFile(dir, MsgNumbers(dir).front()).substr(190);
    EXPECT_EQ(text.rfind("\x01MSGID: 2:280/5 ", 0), 0u) << k.name << ": " << text.substr(0, 80);
    EXPECT_EQ(Count(text, "\x01MSGID:"), 1) << k.name;
    EXPECT_EQ(Count(text, "\x01REPLY: 2:280/7 abcdef01\r"), 1) << k.name;
    EXPECT_EQ(Count(text, "INTL"), 0) << k.name;
    EXPECT_EQ(Count(text, " of a text that goes on and on\r"), 1700) << k.name;
  }
}

// A POST file's lines are copied as they are, however long: into each kind,
// and from there out again.
TEST_F(KindToKindRun, PostCopiesLinesOfAnyLengthWholeIntoEachKind) {
  std::string longLine;
  for (int i = 0; longLine.size() < 600; ++i) longLine += "word" + std::to_string(i) + " ";
  const std::string justOver(256, 'x');
  Write("post.txt", "Short line\r\n" + longLine + "\r\n" + justOver + "\r\nLast line\r\n");
  std::string areas, posts, scans;
  int board = 1;
  for (const Kind& k : kKinds) {
    const std::string tag = std::string("P_") + k.name;
    areas += k.Line(tag, std::string("p_") + k.name, board++);
    areas += std::string("ECHOAREA OUT_") + k.name + " out/" + k.name + "\r\n";
    fs::create_directories(Path(std::string("p_") + k.name));
    posts += "POST (FILE=post.txt AREA=" + tag + ") ";
    Write(std::string("out_") + k.name + ".rul", std::string("FORWARD (AREA=OUT_") + k.name + " MSGID=PRESERVE) STOP\r\n");
    scans += std::string("RULES out_") + k.name + ".rul\r\nSCAN " + tag + "\r\n";
  }
  Write("p.rul", posts + "STOP\r\n");
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\n" + areas + "EXEC p.rul\r\n" + scans);

  RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.errors;
  // As stored: the *.MSG file and the JAM text hold the lines unbroken.
  const std::string posted = MsgFile("p_msg", MsgNumbers("p_msg").front()).substr(190);
  EXPECT_EQ(Count(posted, "\r" + longLine + "\r" + justOver + "\rLast line\r"), 1) << posted;
  EXPECT_EQ(Count(Read("p_jam/echo.jdt"), "\r" + longLine + "\r" + justOver + "\rLast line\r"), 1);
  for (const Kind& k : kKinds) {
    const std::string dir = std::string("out/") + k.name;
    ASSERT_EQ(MsgNumbers(dir).size(), 1u) << k.name;
    const std::string text = MsgFile(dir, MsgNumbers(dir).front()).substr(190);
    EXPECT_EQ(Count(text, "Short line\r" + longLine + "\r" + justOver + "\rLast line\r"), 1) << k.name << ": " << text;
  }
}

}  // namespace
}  // namespace ossmek::e2e

namespace ossmek::e2e {
namespace {

class MsgIdRun : public E2eTest {};

TEST_F(MsgIdRun, BackToBackRunsNeverRepeatAMsgid) {
  // Each run makes messages far faster than sixteen a second.
  std::string posts;
  for (int i = 0; i < 40; ++i) posts += "POST (AREA=OUT FILE=p.txt)\r\n";
  Write("e.rul", posts + "STOP\r\n");
  Write("p.txt", "Hello\r\n");
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\nECHOAREA OUT out\r\nEXEC e.rul\r\n");

  RunResult first = Run();
  ASSERT_EQ(first.status, 0) << first.errors;
  // The run keeps its last serial in the state beside the configuration
  // instead of waiting for the clock to pass it.
  EXPECT_TRUE(std::filesystem::exists(Path("ossmek.db")));
  EXPECT_EQ(first.console.find(" \xFE Waiting "), std::string::npos) << first.console;
  RunResult second = Run();
  ASSERT_EQ(second.status, 0) << second.errors;

  std::set<std::string> ids;
  for (int n : MsgNumbers("out")) {
    const std::string text = MsgFile("out", n).substr(190);
    ids.insert(text.substr(0, text.find('\r')));
  }
  EXPECT_EQ(MsgNumbers("out").size(), 80u);
  EXPECT_EQ(ids.size(), 80u) << "a MSGID was given twice";
}

// Echomail with SEEN-BY and PATH lines, stored by the same-message copy into
// each kind (Squish keeps PATH in the text, JAM in a subfield, Hudson in the
// text), then forwarded from there into *.MSG areas: a copy with a MSGID of
// its own carries none of them, the copy that keeps the MSGID carries them
// after its origin line, SEEN-BY before PATH.
TEST_F(MsgIdRun, OnlyTheSameMessageCarriesTheSourcesPathFromEveryKind) {
  const std::string ending = " * Origin: Far (2:5020/1)\rSEEN-BY: 280/5 5020/1\r\x01PATH: 5020/1\r";
  WriteMsg("echo", 1, MsgFixture{.subject = "path", .text = "\x01MSGID: 2:5020/1 1\rHi\r--- Ed\r" + ending});
  for (const char* d : {"sq", "jam", "hud", "newr", "newp"}) fs::create_directories(Path(d));
  const std::string areas = "ADDRESS 2:280/5\r\nECHOAREA ECHO echo\r\nECHOAREA SQ sq/echo -$\r\n"
                            "ECHOAREA JM jam/echo -J\r\nECHOAREA HB 001hud -H\r\n"
                            "ECHOAREA NEWR newr\r\nECHOAREA NEWP newp\r\n";
  Write("fill.cfg", areas + "RULES fill.rul\r\nSCAN ECHO\r\n");
  Write("fill.rul", "FORWARD (AREA=SQ MSGID=PRESERVE) FORWARD (AREA=JM MSGID=PRESERVE) "
                    "FORWARD (AREA=HB MSGID=PRESERVE) STOP\r\n");
  RunResult fill = Run({"-c", "fill.cfg"});
  ASSERT_EQ(fill.status, 0) << fill.console << fill.errors;
  Write("ossmek.cfg", areas + "RULES r.rul\r\nSCAN SQ\r\nSCAN JM\r\nSCAN HB\r\n");
  Write("r.rul", "FORWARD (AREA=NEWR MSGID=REPLY) FORWARD (AREA=NEWP MSGID=PRESERVE) STOP\r\n");
  RunResult run = Run();
  ASSERT_EQ(run.status, 0) << run.console << run.errors;

  ASSERT_EQ(MsgNumbers("newr").size(), 3u);
  ASSERT_EQ(MsgNumbers("newp").size(), 3u);
  const char* kinds[] = {"Squish", "JAM", "Hudson"};
  for (int n = 1; n <= 3; ++n) {
    std::string copy = MsgFile("newr", MsgNumbers("newr")[n - 1]).substr(190);
    EXPECT_EQ(copy.find("SEEN-BY"), std::string::npos) << kinds[n - 1] << " " << copy;
    EXPECT_EQ(copy.find("PATH"), std::string::npos) << kinds[n - 1] << " " << copy;
    EXPECT_NE(copy.find("\rHi\r--- Ed\r * Origin: Far (2:5020/1)\r"), std::string::npos) << kinds[n - 1] << " " << copy;
    std::string same = MsgFile("newp", MsgNumbers("newp")[n - 1]).substr(190);
    same = same.substr(0, same.find('\0'));
    EXPECT_TRUE(same.ends_with("\rHi\r--- Ed\r" + ending)) << kinds[n - 1] << " " << same;
  }
}

}  // namespace
}  // namespace ossmek::e2e

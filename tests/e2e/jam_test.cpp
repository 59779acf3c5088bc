// Whole-program runs over JAM areas: the scan, the rules' view of control
// lines, flag write-back, deleting that persists, forwarding into the
// scanned area and from JAM to JAM, and the files' names. The bases are
// checked record by record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drivers/jam_fixture.h"
#include "e2e_support.h"

namespace ossmek::e2e {
namespace {

using jamtest::BuildBase;
using jamtest::MessageSpec;
using jamtest::StoredBase;
using jamtest::StoredHeader;
using jamtest::Sub;

// A message with sender (2), receiver (3), subject (6) and origin address (0). It has no MSGID or
// other control line unless `extra` brings one; those subfields go behind the four fixed ones.
MessageSpec Echo(int n, std::vector<Sub> extra = {}) {
  MessageSpec m{.subfields = {{2, "Alice Sender"}, {3, "All"}, {6, "subject " + std::to_string(n)}, {0, "2:280/5"}},
                .text = "Hello number " + std::to_string(n) + "\r--- Tosser\r * Origin: Far away (2:280/5)\r"};
  m.subfields.insert(m.subfields.end(), extra.begin(), extra.end());
  return m;
}

// Sets up JAM bases and a configuration for one scan of area FIDO, and reads the files back
// without going through a scan, so a test can tell what was stored from what the program reports.
class JamRun : public E2eTest {
 protected:
  void WriteJam(const std::string& base, const std::vector<MessageSpec>& messages) {
    std::filesystem::create_directories(Path(base).parent_path());
    jamtest::WriteBase(Path(base), BuildBase(messages));
  }
  // `areas` must define FIDO, which is scanned, and must end with a line break, because the RULES
  // line follows it directly.
  void WriteConfig(const std::string& areas, const std::string& rules) {
    Write("ossmek.cfg", "LOG FD x.log\r\nADDRESS 2:280/5\r\n" + areas + "RULES r.rul\r\nSCAN FIDO\r\n");
    Write("r.rul", rules);
  }
  StoredBase Stored(const std::string& base) const { return jamtest::ReadStored(Path(base).string()); }
  // The subjects of the live messages, in index order, read from the files.
  std::vector<std::string> Subjects(const std::string& base) const {
    std::vector<std::string> subjects;
    StoredBase s = Stored(base);
    for (const jamtest::StoredIndex& entry : s.Index()) {
      // A blanked record has no header to read, so it is passed over before HeaderAt is called
      // with its offset.
      if (entry.offset == 0xFFFFFFFF) continue;
      StoredHeader h = s.HeaderAt(entry.offset);
      // The deleted bit counts on its own too: a message whose index record still leads to its
      // header is left out when the bit is set.
      if (h.Field(52) & 0x80000000u) continue;
      for (const Sub& sub : h.subfields)
        if (sub.id == 6) subjects.push_back(sub.data);
    }
    return subjects;
  }
};

const std::string kFidoArea = "ECHOAREA FIDO jam/fido -J\r\n";

TEST_F(JamRun, TheRulesSeeHeaderFieldsAndControlLines) {
  // Only the first message has a MSGID and a PID. The second shows what the rules see when they
  // are absent: an empty @MSGID@ and a KLUDGE test that does not match.
  WriteJam("jam/fido", {Echo(1, {{4, "2:280/5 0badcafe"}, {7, "Spammer 1.0"}, {2001, "280/5 6"}}), Echo(2)});
  WriteConfig("ECHOAREA FIDO jam/fido -!\r\n",
              "DISPLAY \"@SUBJECT@|@FROM@|@TO@|@ORIG@|@DATE@|@TIME@|@MSGID@\"\r\n"
              "IF KLUDGE PID CONTAINS \"Spammer\" THEN DISPLAY \"PID @KLUDGE[PID]@\" END\r\n"
              "STOP\r\n");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  // The hour is padded with a blank, " 9:25". The second message's line ends right after the last
  // bar because its MSGID is empty.
  EXPECT_NE(result.console.find(" \xFE Scanning Jam echomail area FIDO\n"
                                "subject 1|Alice Sender|All|2:280/5|07-04-97| 9:25|2:280/5 0badcafe\n"
                                "PID Spammer 1.0\n"
                                "subject 2|Alice Sender|All|2:280/5|07-04-97| 9:25|\n" +
                                SummaryLine("FIDO", {.scanned = 2}) + " \xFE Ossmek done\n"),
            std::string::npos)
      << result.console;
}

TEST_F(JamRun, SetFlagIsWrittenBackToTheHeaderOnly) {
  WriteJam("jam/fido", {Echo(1), Echo(2)});
  StoredBase before = Stored("jam/fido");
  WriteConfig(kFidoArea, "IF SUBJECT CONTAINS \"2\" THEN SETFLAG CRASH END STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  StoredBase after = Stored("jam/fido");
  // The offset comes from the base before the run; a flag change rewrites the header where it
  // stands.
  std::uint32_t offset = before.Index()[1].offset;
  EXPECT_EQ(after.HeaderAt(offset).Field(52), 0x100u);
  std::string restored = after.jhr;
  // With the four old attribute bytes put back at offset 52, the header file must equal the old
  // one byte for byte. That covers the counters in its file header too, so a flag change must not
  // raise the modification counter.
  restored.replace(offset + 52, 4, before.jhr.substr(offset + 52, 4));
  EXPECT_EQ(restored, before.jhr);
  EXPECT_EQ(after.jdx, before.jdx);
  EXPECT_EQ(after.jdt, before.jdt);
}

TEST_F(JamRun, DeletedMessagesStayDeleted) {
  WriteJam("jam/fido", {Echo(1), Echo(2), Echo(3)});
  WriteConfig(kFidoArea, "DISPLAY @SUBJECT@ IF SUBJECT <> \"subject 3\" THEN DELETEMSG END STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.console.find("subject 1\n   \xFE Deleting message 1\nsubject 2\n   \xFE Deleting message 2\nsubject 3\n" +
                                SummaryLine("FIDO", {.scanned = 3, .deleted = 2}) + " \xFE Ossmek done\n"),
            std::string::npos)
      << result.console;
  StoredBase after = Stored("jam/fido");
  EXPECT_EQ(after.Active(), 1u);
  // One step for each of the two deletes.
  EXPECT_EQ(after.ModCounter(), 2u);
  // The records of deleted messages are blanked, not removed, so message 3 stays the third record.
  ASSERT_EQ(after.Index().size(), 3u);
  EXPECT_EQ(after.Index()[0].offset, 0xFFFFFFFFu);
  EXPECT_EQ(after.Index()[1].offset, 0xFFFFFFFFu);

  // A second run over the same files shows that the deletion is in the base and not just in the
  // first run's memory.
  WriteConfig(kFidoArea, "DISPLAY @SUBJECT@ STOP");
  result = Run();
  EXPECT_NE(result.console.find("area FIDO\nsubject 3\n" + SummaryLine("FIDO", {.scanned = 1})), std::string::npos)
      << result.console;
}

// An index record that leads into garbage is reported, and the rules never
// see it as a message; the messages around it are run as usual.
TEST_F(JamRun, AnIndexRecordIntoGarbageIsReportedAndPassedOver) {
  WriteJam("jam/fido", {Echo(1), Echo(2), Echo(3)});
  StoredBase before = Stored("jam/fido");
  std::string jdx = before.jdx;
  // An index record is 8 bytes, the CRC and then the header offset, so the second record's offset
  // stands at 8 + 4 = 12.
  jdx.replace(12, 4, jamtest::U32(before.Index()[1].offset + 30));  // into the middle of message 2's header
  testing::WriteBytes(Path("jam/fido.jdx"), jdx);
  WriteConfig(kFidoArea, "DISPLAY @SUBJECT@ DELETEMSG STOP");
  RunResult result = Run();
  // A message that cannot be read is a warning; the run still ends with status 0.
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "WARNING: Unable to read message 2 in area FIDO\n");
  // The message after the bad record keeps its number 3, and the bad record is not counted as
  // scanned: two scanned, two deleted, one warning.
  EXPECT_NE(result.console.find("subject 1\n   \xFE Deleting message 1\nsubject 3\n   \xFE Deleting message 3\n" +
                                SummaryLine("FIDO", {.scanned = 2, .deleted = 2, .warnings = 1})),
            std::string::npos)
      << result.console;
  // DELETEMSG ran for the other two messages only; the bad record keeps the offset given to it
  // above.
  EXPECT_EQ(Stored("jam/fido").Index()[1].offset, before.Index()[1].offset + 30);
}

TEST_F(JamRun, ForwardIntoTheScannedAreaCopiesEachOriginalOnce) {
  WriteJam("jam/fido", {Echo(1), Echo(2), Echo(3)});
  StoredBase before = Stored("jam/fido");
  // FORWARD without an AREA writes into the area being scanned, so the base grows while the scan
  // goes through it.
  WriteConfig(kFidoArea, "FORWARD () STOP");
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  StoredBase after = Stored("jam/fido");
  // Three originals and three copies. If the scan went on into the messages it had just added,
  // each copy would be copied again and the count would be higher.
  EXPECT_EQ(after.Active(), 6u);
  EXPECT_EQ(Subjects("jam/fido"),
            (std::vector<std::string>{"subject 1", "subject 2", "subject 3", "subject 1", "subject 2", "subject 3"}));
  // The originals are untouched.
  EXPECT_EQ(after.jhr.substr(1024, before.jhr.size() - 1024), before.jhr.substr(1024));
  // The text and index files have no block of counters in front, unlike the first 1024 bytes of
  // the header file, so their whole old content must still be the start of the new.
  EXPECT_EQ(after.jdt.substr(0, before.jdt.size()), before.jdt);
  EXPECT_EQ(after.jdx.substr(0, before.jdx.size()), before.jdx);
  // Records 0 to 2 are the originals, so record 3 is the copy of message 1 and has number 4.
  StoredHeader copy = after.HeaderAt(after.Index()[3].offset);
  EXPECT_EQ(copy.Field(48), 4u);
  EXPECT_EQ(after.TextOf(copy), "Hello number 1\r--- Tosser\r * Origin: Far away (2:280/5)\r");
}

// The PATH line comes back as a control line and into its subfield, and
// the SEEN-BY lines into theirs: the same message keeps its path.
TEST_F(JamRun, ForwardFromJamToJamKeepsTheControlLinesInTheirSubfields) {
  // One subfield for each kind of control line: MSGID 4, PID 7, TZUTC 2004, any other kludge 2000,
  // SEEN-BY 2001 and PATH 2002.
  WriteJam("jam/fido", {Echo(1, {{4, "2:280/5 0badcafe"}, {7, "Tosser 2"}, {2004, "0100"}, {2000, "CHRS: CP437 2"},
                                 {2001, "280/5 6"}, {2002, "280/5"}})});
  WriteConfig(kFidoArea + "ECHOAREA COPY Copies/NewBase -J\r\n", "FORWARD (AREA=COPY MSGID=PRESERVE) STOP");
  // Only the directory is made; the forward has to create the base's four files, with the upper
  // and lower case of the configured name.
  std::filesystem::create_directories(Path("Copies"));
  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.console;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"})
    EXPECT_TRUE(std::filesystem::exists(Path(std::string("Copies/NewBase") + ext))) << ext;
  StoredBase copy = Stored("Copies/NewBase");
  ASSERT_EQ(copy.Index().size(), 1u);
  StoredHeader h = copy.HeaderAt(copy.Index()[0].offset);
  std::vector<std::pair<int, std::string>> fields;
  for (const Sub& s : h.subfields) fields.emplace_back(s.id, s.data);
  // The source has the names first and the control lines behind. The copy has the control lines
  // first, then receiver, sender, subject and address, because it is written anew and not copied
  // as a block.
  EXPECT_EQ(fields, (std::vector<std::pair<int, std::string>>{{4, "2:280/5 0badcafe"},
                                                               {7, "Tosser 2"},
                                                               {2004, "0100"},
                                                               {2000, "CHRS: CP437 2"},
                                                               {2001, "280/5 6"},
                                                               {2002, "280/5"},
                                                               {3, "All"},
                                                               {2, "Alice Sender"},
                                                               {6, "subject 1"},
                                                               {0, "2:280/5"}}));
  // Offset 16 of a message header holds the CRC of the MSGID, which must fit the MSGID kept in
  // subfield 4.
  EXPECT_EQ(h.Field(16), jamtest::StandardNameCrc("2:280/5 0badcafe"));
  EXPECT_EQ(copy.TextOf(h), "Hello number 1\r--- Tosser\r * Origin: Far away (2:280/5)\r");
}

TEST_F(JamRun, ControlLinesOfAPostFileGoIntoTheHeader) {
  // Other JAM programs find duplicates by the header's MSGID, not by the text.
  Write("note.txt", "\x01MSGID: 2:280/5 12345678\r\n\x01PID: Poster 1\r\nHello all\r\n");
  Write("post.rul", "POST (FILE=note.txt AREA=FIDO TO=All SUBJECT=\"Note\") STOP");
  // No RULES and no SCAN: the script alone posts, into a base that does not exist yet.
  Write("ossmek.cfg", "ADDRESS 2:280/5\r\n" + kFidoArea + "EXEC post.rul\r\n");
  std::filesystem::create_directories(Path("jam"));
  RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.errors;
  StoredBase base = Stored("jam/fido");
  ASSERT_EQ(base.Index().size(), 1u);
  StoredHeader h = base.HeaderAt(base.Index()[0].offset);
  std::vector<std::pair<int, std::string>> controls;
  for (const Sub& sub : h.subfields)
    if (sub.id == 4 || sub.id == 7) controls.emplace_back(sub.id, sub.data);
  // Exactly one MSGID, the one from the file: the post did not get a second one of Ossmek's own.
  EXPECT_EQ(controls, (std::vector<std::pair<int, std::string>>{{4, "2:280/5 12345678"}, {7, "Poster 1"}}));
  EXPECT_EQ(h.Field(16), jamtest::StandardNameCrc("2:280/5 12345678"));
  // The text starts with the first ordinary line, so the control lines were taken out of it, and
  // the file's "\r\n" became "\r".
  EXPECT_EQ(base.TextOf(h).rfind("Hello all\r", 0), 0u) << base.TextOf(h);
}

// The four files of a base as bytes and modification times: a write of the
// same bytes shows too.
struct BaseSnapshot {
  std::vector<std::string> bytes;
  std::vector<std::filesystem::file_time_type> times;
  bool operator==(const BaseSnapshot&) const = default;
};

BaseSnapshot Snapshot(const std::filesystem::path& base) {
  BaseSnapshot snapshot;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    std::filesystem::path file = base.string() + ext;
    snapshot.bytes.push_back(testing::ReadBytes(file));
    // With an error code a file that is not there gives a fixed time instead of an exception, so a
    // base without one of its files can be compared too.
    std::error_code missing;
    snapshot.times.push_back(std::filesystem::last_write_time(file, missing));
  }
  return snapshot;
}

TEST_F(JamRun, TrialRunsAndChecksLeaveEveryFileAsItWas) {
  const std::string areas = kFidoArea + "ECHOAREA COPY jam/copy -J\r\nECHOAREA NEW jam/new -J\r\n";
  // The rules try each kind of change: a delete, flags set and cleared, a forward into an existing
  // base and one into a base that would have to be created.
  const std::string rules =
      "IF SUBJECT == \"subject 1\" THEN DELETEMSG END SETFLAG CRASH CLEARFLAG PRIV "
      "FORWARD (AREA=COPY MSGID=PRESERVE) FORWARD (AREA=NEW MSGID=REPLY) STOP";
  for (const char* mode : {"--dry-run", "--check"}) {
    SCOPED_TRACE(mode);
    // Both bases are written anew for each mode and the snapshots taken after that, so one mode's
    // result cannot hide or cause a failure in the other.
    WriteJam("jam/fido", {Echo(1, {{4, "2:280/5 0badcafe"}}), Echo(2)});
    WriteJam("jam/copy", {Echo(3)});
    WriteConfig(areas, rules);
    const BaseSnapshot fido = Snapshot(Path("jam/fido")), copy = Snapshot(Path("jam/copy"));
    RunResult result = Run({mode});
    EXPECT_EQ(result.status, 0) << result.console << result.errors;
    EXPECT_TRUE(Snapshot(Path("jam/fido")) == fido);
    EXPECT_TRUE(Snapshot(Path("jam/copy")) == copy);
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"})
      EXPECT_FALSE(std::filesystem::exists(Path(std::string("jam/new") + ext))) << ext;
  }
}

// Sets or clears the file system's immutable flag; false where it cannot.
bool SetImmutable(const std::filesystem::path& file, bool on) {
  // Opening for reading is enough for the flag calls, and it must be: an immutable file cannot be
  // opened for writing, not even to clear the flag.
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Only the one bit changes; the file's other flags are written back as they were read.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  // Nothing is set when the flags could not be read. Setting this flag takes a special privilege,
  // so for an ordinary user the call fails and the result is false.
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// A base this user may only read (here: files nobody may change) is scanned
// and tried; the changes are refused and reported.
TEST_F(JamRun, ABaseThatCanOnlyBeReadIsScannedAndLeftAsItIs) {
  WriteJam("jam/fido", {Echo(1), Echo(2)});
  // Immutable files refuse writes even from root, which ordinary permission bits would not do.
  const std::vector<std::filesystem::path> files = {Path("jam/fido.jhr"), Path("jam/fido.jdt"), Path("jam/fido.jdx")};
  for (const auto& file : files)
    if (!SetImmutable(file, true)) GTEST_SKIP() << "no immutable files here";
  const BaseSnapshot before = Snapshot(Path("jam/fido"));
  WriteConfig(kFidoArea, "DISPLAY @SUBJECT@ SETFLAG CRASH STOP");
  RunResult trial = Run({"--dry-run"});
  RunResult real = Run();
  // The flags are cleared before any result is checked, since immutable files could not be removed
  // afterwards.
  for (const auto& file : files) SetImmutable(file, false);
  EXPECT_EQ(trial.status, 0) << trial.errors;
  EXPECT_NE(trial.console.find("subject 1\nwould set flag CRASH on message 1 in FIDO\nsubject 2\n"), std::string::npos)
      << trial.console << trial.errors;
  // Refused changes are warnings, one for each message, and the scan goes on to the next message
  // and ends with status 0.
  EXPECT_EQ(real.status, 0) << real.errors;
  EXPECT_NE(real.errors.find("WARNING: Unable to update message 1 in area FIDO"), std::string::npos) << real.errors;
  EXPECT_NE(real.errors.find("WARNING: Unable to update message 2 in area FIDO"), std::string::npos) << real.errors;
  // One snapshot serves for both runs: neither the trial nor the real run may have changed a byte
  // or a modification time.
  EXPECT_TRUE(Snapshot(Path("jam/fido")) == before);
}

}  // namespace
}  // namespace ossmek::e2e

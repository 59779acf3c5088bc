// Whole runs that change a base, with every file change recorded, and the
// states a power failure may leave of each run (see support/power_failure.h):
// each state is read with the drivers, the job is run again on it, and then
// nothing may be lost, half present, doubled or cross-linked, nothing left
// undone that the state says is done (the scans keep a NEW mark), and the
// state database, rebuilt from its own recorded writes, must be whole.
//
// A case that still loses mail today is marked with the fault it shows and
// skipped after reporting what it found; a fix of that fault turns it on.
// OSSMEK_POWER_VERBOSE=1 in the environment lists each recording and every
// fault of every state; OSSMEK_POWER_STRICT=1 asserts the marked cases too.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crash_run_support.h"
#include "drivers/hudson/hudson_area.h"
#include "drivers/hudson_fixture.h"
#include "drivers/jam/jam_area.h"
#include "drivers/jam_fixture.h"
#include "drivers/msg/msg_dir_area.h"
#include "drivers/squish/squish_area.h"
#include "drivers/squish_fixture.h"
#include "platform/change_recorder.h"
#include "platform/clock.h"
#include "state/state_directory.h"
#include "support/power_failure.h"

namespace ossmek::e2e {
namespace {

enum class Kind { Msg, Squish, Jam, Hudson };

struct KindSetup {
  const char* name;
  std::string tag, areaLine;
};

const std::map<Kind, KindSetup> kKinds = {
    {Kind::Msg, {"Msg", "MB", "ECHOAREA MB mb"}},
    {Kind::Squish, {"Squish", "SQ", "ECHOAREA SQ sq/echo -$"}},
    {Kind::Jam, {"Jam", "JM", "ECHOAREA JM jam/fido -J"}},
    {Kind::Hudson, {"Hudson", "HU", "ECHOAREA HU 001hud -H"}},
};

// The five jobs of the crash table; the scans keep a mark, so a state that
// says a message was done is not done again.
std::vector<CrashJob> PowerJobs(const std::string& tag) {
  std::vector<CrashJob> jobs = CrashJobs(tag);
  for (CrashJob& job : jobs)
    if (!job.scanned.empty()) job.scanned += " NEW";
  return jobs;
}

const char* const kJobNames[] = {"ForwardIn", "Post", "DeleteTwo", "SetFlag", "ForwardOut"};

struct Case {
  Kind kind;
  int job;
  // Empty: the case must pass. Otherwise the fault it shows today; the case
  // reports its findings and is skipped.
  const char* expectedFault;
};

std::string CaseName(const Case& c) { return std::string(kKinds.at(c.kind).name) + kJobNames[c.job]; }

void PrintTo(const Case& c, std::ostream* out) { *out << CaseName(c); }

// How many states of each family a case checks at most.
constexpr std::size_t kStatesPerFamily = 64;

// A run that hangs is ended (and then fails the case) rather than the suite held.
constexpr unsigned kRunSeconds = 60;
void Bounded() { ::alarm(kRunSeconds); }

// A moment no file time made until now lies after (the file system's clock is coarser).
std::int64_t SystemNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec + 1;
}

struct StoredMessage {
  std::string subject;
  std::vector<std::string> lines;
  bool crash = false;
};

struct AreaContents {
  bool opened = false;
  int unreadable = 0;
  std::vector<StoredMessage> messages;
};

// What the driver reads of an area, failures kept as findings.
template <typename Area>
AreaContents ReadQuietly(const Text& path) {
  AreaContents contents;
  RunBases bases;  // a run of its own, after the one that lost power
  Area area(bases);
  area.SetPath(path);
  contents.opened = area.OpenArea() == 0;
  if (!contents.opened) return contents;
  int walked = 0;
  for (area.SeekFrom(1); area.Found() && ++walked < 1000; area.SeekNext()) {
    area.ReadMessage();
    if (area.ReadError() != 0) {
      ++contents.unreadable;
      continue;
    }
    if (area.Has(Flag::Deleted)) continue;
    contents.messages.push_back({area.GetSubject().str(), testing::CallerLines(area), area.Has(Flag::Crash)});
  }
  (void)area.CloseArea();
  return contents;
}

// What is wrong after a rerun: each fault said in full, and by its kind for the summary.
struct Finding {
  bool lost = false;
  std::vector<std::string> faults;
  std::set<std::string> kinds;
};

class PowerFailure : public CrashRunTest, public ::testing::WithParamInterface<Case> {
 protected:
  const KindSetup& Setup() const { return kKinds.at(GetParam().kind); }
  const CrashJob Job() const { return PowerJobs(Setup().tag)[static_cast<std::size_t>(GetParam().job)]; }

  std::string Fresh() {
    const std::string d = FreshSources();
    switch (GetParam().kind) {
      case Kind::Msg:
        for (int i = 1; i <= 4; ++i)
          WriteMsg(d + "/mb", i,
                   MsgFixture{.subject = kCrashNames[i - 1], .text = std::string("Text of ") + kCrashNames[i - 1] + "\r"});
        break;
      case Kind::Squish:
        WriteSquishCrashBase(d);
        break;
      case Kind::Jam:
        WriteJamCrashBase(d);
        break;
      case Kind::Hudson: {
        std::vector<hudsontest::StoredMsg> messages;
        std::uint16_t number = 1;
        for (const char* name : kCrashNames)
          messages.push_back({.number = number++, .subject = name, .text = std::string("Text of ") + name + "\r"});
        testing::ScratchDir staging;
        hudsontest::WriteBase(staging, messages);
        std::filesystem::create_directories(Path(d + "/hud"));
        for (const auto& entry : std::filesystem::directory_iterator(staging.path()))
          std::filesystem::copy_file(entry.path(), Path(d + "/hud") / entry.path().filename());
        break;
      }
    }
    return d;
  }

  AreaContents ReadBase(const std::string& d) const {
    switch (GetParam().kind) {
      case Kind::Msg: return ReadQuietly<MsgDirArea>(Text(Path(d + "/mb").string()));
      case Kind::Squish: return ReadQuietly<SquishArea>(Text(Path(d + "/sq/echo").string()));
      case Kind::Jam: return ReadQuietly<JamArea>(Text(Path(d + "/jam/fido").string()));
      case Kind::Hudson: return ReadQuietly<HudsonArea>(hudsontest::BoardPath(1, Path(d + "/hud").string()));
    }
    return {};
  }

  // The run in a child process with the recorder armed; gives what it recorded.
  std::vector<RecordedChange> RunRecorded(const std::string& d, CrashOutcome& outcome) const {
    const std::string directory = Path(d).string();
    const std::string recording = Path(d + "/.changes").string();
    outcome = RunIn(
        d,
        [&directory] {
          ::alarm(kRunSeconds);
          ArmChangeRecorder(directory);
        },
        nullptr,
        [&recording] {
          DisarmChangeRecorder();
          std::ofstream(recording, std::ios::binary) << testing::EncodeChanges(RecordedChanges());
        });
    return testing::DecodeChanges(Read(d + "/.changes"));
  }

  // What is wrong in `d` after the rerun of the job on a crash state.
  Finding Check(const std::string& d, const CrashOutcome& rerun, std::size_t postedAtMost) const {
    const CrashJob job = Job();
    Finding finding;
    auto fault = [&finding](const std::string& what, const char* kind) {
      finding.faults.push_back(what);
      finding.kinds.insert(kind);
    };
    if (rerun.status != 0)
      fault("the rerun ended with " + std::to_string(rerun.status) + ": " + rerun.errors.substr(0, rerun.errors.find('\n')),
            "rerun failed");
    if (const std::string state = StateCheck(d); state != "ok") fault("the state after the rerun: " + state, "state damaged");
    const std::map<std::string, AreaContents> areas = {{"the base", ReadBase(d)},
                                                       {"SRC", ReadQuietly<MsgDirArea>(Text(Path(d + "/src").string()))},
                                                       {"OUT", ReadQuietly<MsgDirArea>(Text(Path(d + "/out").string()))}};
    std::map<std::string, std::string> textOf;
    for (const char* name : kCrashNames) textOf[name] = std::string("Text of ") + name;
    for (const std::string& subject : kCrashSrc) textOf[subject] = "Source text";
    textOf["posted"] = "Posted text";
    std::map<std::string, std::size_t> seen;
    for (const auto& [where, contents] : areas) {
      if (!contents.opened) fault(where + " does not open", "area does not open");
      if (contents.unreadable != 0) fault(where + ": " + std::to_string(contents.unreadable) + " unreadable", "unreadable");
      for (const StoredMessage& m : contents.messages) {
        ++seen[m.subject];
        const auto own = textOf.find(m.subject);
        if (own == textOf.end()) {
          fault(where + ": a stray message \"" + m.subject + "\"", "half present");
          continue;
        }
        if (std::find(m.lines.begin(), m.lines.end(), own->second) == m.lines.end())
          fault(where + ": \"" + m.subject + "\" lacks its text", "text lost");
        for (const auto& [other, text] : textOf)
          if (text != own->second && std::find(m.lines.begin(), m.lines.end(), text) != m.lines.end())
            fault(where + ": \"" + m.subject + "\" shows the text of \"" + other + "\"", "cross-linked");
        if (where == "the base" && job.crashAll && !m.crash) fault("the flag of \"" + m.subject + "\" was not set", "flag left undone");
      }
    }
    std::set<std::string> kept = job.base;
    kept.insert(job.src.begin(), job.src.end());
    kept.insert(job.out.begin(), job.out.end());
    for (const std::string& subject : kept) {
      if (subject != "posted" && !seen.contains(subject)) {
        finding.lost = true;
        fault("lost \"" + subject + "\"", "lost");
      }
    }
    for (const auto& [subject, count] : seen)
      if (textOf.contains(subject) && count > (subject == "posted" ? postedAtMost : 1)) fault("\"" + subject + "\" " + std::to_string(count) + " times", "doubled");
    auto subjects = [](const AreaContents& contents) {
      std::set<std::string> s;
      for (const StoredMessage& m : contents.messages) s.insert(m.subject);
      return s;
    };
    const std::pair<const char*, const std::set<std::string>*> wanted[] = {
        {"the base", &job.base}, {"SRC", &job.src}, {"OUT", &job.out}};
    for (const auto& [where, expected] : wanted) {
      const std::set<std::string> found = subjects(areas.at(where));
      for (const std::string& subject : found)
        if (!expected->contains(subject) && textOf.contains(subject))
          fault(std::string(where) + " still holds \"" + subject + "\"", "change left undone");
      for (const std::string& subject : *expected)
        if (!found.contains(subject) && seen.contains(subject))
          fault(std::string(where) + " lacks \"" + subject + "\"", "change left undone");
    }
    return finding;
  }

  // SQLite's verdict on the state database the rerun left ("ok" when whole).
  std::string StateCheck(const std::string& d) const {
    sqlite3* db = nullptr;
    std::string verdict = "does not open";
    if (sqlite3_open_v2(Path(d + "/" + kStateFileName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      verdict = "cannot be checked";
      if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW)
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return verdict;
  }

  // Every row of every table of the state database in `d`: all a rerun can
  // know of the runs before it.
  std::string StateRows(const std::string& d) const {
    sqlite3* db = nullptr;
    std::string rows = "does not open";
    if (sqlite3_open_v2(Path(d + "/" + kStateFileName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      rows.clear();
      std::vector<std::string> tables;
      auto each = [db, &rows](const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) rows += "\1cannot read " + sql;
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) row(statement);
        sqlite3_finalize(statement);
      };
      each("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", [&tables](sqlite3_stmt* s) {
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
      });
      for (const std::string& table : tables)
        each("SELECT * FROM \"" + table + "\"", [&rows, &table](sqlite3_stmt* s) {
          rows += table;
          for (int i = 0; i < sqlite3_column_count(s); ++i) {
            const char* bytes = static_cast<const char*>(sqlite3_column_blob(s, i));
            rows += '\0' + std::to_string(sqlite3_column_type(s, i)) + ':' +
                    std::string(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
          }
          rows += '\n';
        });
    }
    sqlite3_close(db);
    return rows;
  }

  // The readers' verdict on a state as the crash left it: whether every area opens and reads.
  bool ReadableAsLeft(const std::string& d) const {
    for (const AreaContents& contents : {ReadBase(d), ReadQuietly<MsgDirArea>(Text(Path(d + "/src").string())),
                                         ReadQuietly<MsgDirArea>(Text(Path(d + "/out").string()))})
      if (!contents.opened || contents.unreadable != 0) return false;
    return true;
  }
};

// What a case found over all its states, and the line that reports it.
class Tally {
 public:
  void Add(const testing::CrashState& state, const std::vector<RecordedChange>& changes, const Finding& finding,
           bool readable) {
    ++perFamily_[state.family];
    ++states_;
    unreadable_ += readable ? 0 : 1;
    if (finding.faults.empty()) return;
    if (std::getenv("OSSMEK_POWER_VERBOSE") != nullptr)
      for (const std::string& f : finding.faults) std::cout << "  " << state.Describe(changes) << ": " << f << "\n";
    ++faulty_;
    losing_ += finding.lost ? 1 : 0;
    for (const std::string& kind : finding.kinds) ++kinds_[kind];
    // The first state that loses a message stands for the case, else the first faulty one.
    if (example_.empty() || (finding.lost && !exampleLoses_)) {
      const auto lost = std::find_if(finding.faults.begin(), finding.faults.end(),
                                     [](const std::string& f) { return f.starts_with("lost"); });
      example_ = state.Describe(changes) + ": " + (lost != finding.faults.end() ? *lost : finding.faults.front());
      exampleLoses_ = finding.lost;
    }
  }

  int Faulty() const { return faulty_; }

  std::string Report(const std::string& name, std::size_t changes) {
    std::ostringstream out;
    out << name << ": " << changes << " changes, " << states_ << " states (";
    for (testing::CrashFamily family : {testing::CrashFamily::Applied, testing::CrashFamily::SyncedOnly,
                                        testing::CrashFamily::OneWriteLost, testing::CrashFamily::TornWrite})
      out << (family == testing::CrashFamily::Applied ? "" : ", ") << perFamily_[family] << " "
          << testing::FamilyName(family);
    out << "); " << losing_ << " lose a message, " << faulty_ << " faulty after the rerun, " << unreadable_
        << " refused by a reader before it";
    const char* separator = "; ";
    for (const auto& [kind, count] : kinds_) {
      out << separator << kind << " in " << count;
      separator = ", ";
    }
    if (!example_.empty()) out << "; for one: " << example_;
    return out.str();
  }

 private:
  std::map<testing::CrashFamily, int> perFamily_;
  int states_ = 0, losing_ = 0, faulty_ = 0, unreadable_ = 0;
  std::map<std::string, int> kinds_;
  std::string example_;
  bool exampleLoses_ = false;
};

// The index of the last write into the file made at `path`; the recording's size when none.
std::size_t LastWriteOf(const std::vector<RecordedChange>& changes, const std::string& path) {
  std::set<std::uint64_t> files;
  std::size_t last = changes.size();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].kind == ChangeKind::Open && changes[i].path == path) files.insert(changes[i].file);
    if (changes[i].kind == ChangeKind::Write && files.contains(changes[i].file)) last = i;
  }
  return last;
}

// The recording makes the run again: replayed whole, it gives the tree the
// run left, the state database among it.
void ExpectReplayGivesTheTreeLeft(const testing::FileTree& start, const std::vector<RecordedChange>& changes,
                                  const std::filesystem::path& root) {
  const testing::FileTree replayed = testing::power_failure_detail::Replayed(
      start, changes, changes.size(), changes.size(), testing::DiskModel::Data::Whole);
  const testing::FileTree left = testing::SnapshotTree(root);
  EXPECT_TRUE(left.files.contains(kStateFileName)) << "the run kept no state";
  for (const auto& [path, bytes] : left.files) {
    const auto found = replayed.files.find(path);
    EXPECT_TRUE(found != replayed.files.end() && found->second == bytes)
        << "the recording makes " << path << " otherwise: " << bytes.size() << " bytes left, "
        << (found == replayed.files.end() ? std::string("none") : std::to_string(found->second.size())) << " replayed";
  }
  for (const auto& [path, bytes] : replayed.files) EXPECT_TRUE(left.files.contains(path)) << "replayed " << path;
}

TEST_P(PowerFailure, EveryCrashStateOfTheRunIsMadeWholeByTheNextRun) {
  const Case& c = GetParam();
  const std::string d = Fresh();
  WriteJob(d, Job(), Setup().areaLine);
  const testing::FileTree start = testing::SnapshotTree(Path(d));
  CrashOutcome whole;
  const std::vector<RecordedChange> changes = RunRecorded(d, whole);
  ASSERT_EQ(whole.status, 0) << whole.errors;
  ASSERT_FALSE(changes.empty());
  if (std::getenv("OSSMEK_POWER_VERBOSE") != nullptr)
    for (std::size_t i = 0; i < changes.size(); ++i) std::cout << i << ": " << testing::Described(changes[i]) << "\n";
  ExpectReplayGivesTheTreeLeft(start, changes, Path(d));

  // Every state is made where the run was: the state knows areas by their
  // full path. The rerun after the run that ended bounds what a rerun may
  // post again; after a run that was cut (killed, in the applied states),
  // the rerun does its work again, and a POST is there once. A state cut
  // after the run's last commit was written (in its closing checkpoint) that
  // holds every row the run left holds is that of a run that ended.
  const std::string rowsLeft = StateRows(d);
  const std::size_t lastCommit = LastWriteOf(changes, std::string(kStateFileName) + "-wal");
  ASSERT_EQ(RunIn(d, Bounded).status, 0);
  std::size_t posted = 0;
  for (const StoredMessage& m : ReadBase(d).messages) posted += m.subject == "posted" ? 1 : 0;

  Tally tally;
  for (const testing::CrashState& state : testing::BuildCrashStates(start, changes, kStatesPerFamily)) {
    testing::Materialize(state.tree, Path("left"));
    const bool readable = ReadableAsLeft("left");
    const bool ended = state.cut == changes.size() || (state.cut > lastCommit && StateRows("left") == rowsLeft);
    testing::Materialize(state.tree, Path(d));
    // The state is what the disk held when the system started again: the
    // rerun's boot lies after every file of it.
    const CrashOutcome rerun = RunIn(d, [bootTime = SystemNanoseconds()] {
      Bounded();
      SetBootTimeForTesting([bootTime] { return bootTime; });
    });
    const std::size_t postedAtMost = ended ? std::max<std::size_t>(posted, 1) : 1;
    tally.Add(state, changes, Check(d, rerun, postedAtMost), readable);
  }
  const std::string report = tally.Report(CaseName(c), changes.size());
  std::cout << "[ power    ] " << report << "\n";
  RecordProperty("power_failure", report);
  if (c.expectedFault[0] != '\0' && std::getenv("OSSMEK_POWER_STRICT") == nullptr) {
    if (tally.Faulty() == 0) GTEST_SKIP() << "passes now: clear its expected fault (" << c.expectedFault << ")";
    GTEST_SKIP() << "expected to fail: " << c.expectedFault << " -- " << report;
  }
  EXPECT_EQ(tally.Faulty(), 0) << report;
}

// The letters name the faults of the power-failure issue: A (a *.MSG file linked and
// its source deleted with no sync), B (sources deleted before the target base
// is synced), C, D, E (a base's files persisting out of step on Squish, JAM,
// Hudson), F (Squish's index truncated before its rewrite persists), G (the
// NEW mark committed before the changes it covers are synced), H (a move
// or a POST redone after its copy persisted gives a second copy). Every
// case passes now.
const Case kCases[] = {
    {Kind::Msg, 0, ""},
    {Kind::Msg, 1, ""},
    {Kind::Msg, 2, ""},
    {Kind::Msg, 3, ""},
    {Kind::Msg, 4, ""},
    {Kind::Squish, 0, ""},
    {Kind::Squish, 1, ""},
    {Kind::Squish, 2, ""},
    {Kind::Squish, 3, ""},
    {Kind::Squish, 4, ""},
    {Kind::Jam, 0, ""},
    {Kind::Jam, 1, ""},
    {Kind::Jam, 2, ""},
    {Kind::Jam, 3, ""},
    {Kind::Jam, 4, ""},
    {Kind::Hudson, 0, ""},
    {Kind::Hudson, 1, ""},
    {Kind::Hudson, 2, ""},
    {Kind::Hudson, 3, ""},
    {Kind::Hudson, 4, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, PowerFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

// The move jobs stopped where their copies are synced and their sources not
// yet deleted (a power failure, or a kill, just then): the rerun must take
// the copies over, neither making second ones nor leaving the sources.
class InterruptedMove : public PowerFailure {
 protected:
  // Where the job's sources are, relative to the run's directory.
  std::string SourcePrefix() const {
    if (GetParam().job == 0) return "src/";
    switch (GetParam().kind) {
      case Kind::Msg: return "mb/";
      case Kind::Squish: return "sq/";
      case Kind::Jam: return "jam/";
      case Kind::Hudson: return "hud/";
    }
    return "";
  }

  // The first change to a source after the first sync: what deletes it.
  static std::size_t FirstSourceDelete(const std::vector<RecordedChange>& changes, const std::string& prefix) {
    std::map<std::uint64_t, std::string> paths;
    bool synced = false;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const RecordedChange& c = changes[i];
      if (c.kind == ChangeKind::Open) paths[c.file] = c.path;
      synced = synced || c.kind == ChangeKind::SyncFile || c.kind == ChangeKind::SyncFileSystem;
      const std::string& path = c.path.empty() ? paths[c.file] : c.path;
      const bool change = c.kind == ChangeKind::Unlink || c.kind == ChangeKind::Write || c.kind == ChangeKind::Truncate;
      if (synced && change && path.starts_with(prefix)) return i;
    }
    return changes.size();
  }

  // The copies of moves the state in `d` keeps; -1 when it cannot be read.
  int MovedCopiesKept(const std::string& d) const {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(Path(d + "/" + kStateFileName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM moved", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int(statement, 0);
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
  }

  // `job` run on `d` and stopped just before it first changes a source; then run again.
  void ExpectTheRerunTakesTheCopiesOver(const std::string& d, const CrashJob& job) {
    WriteJob(d, job, Setup().areaLine);
    const testing::FileTree start = testing::SnapshotTree(Path(d));
    CrashOutcome whole;
    const std::vector<RecordedChange> changes = RunRecorded(d, whole);
    ASSERT_EQ(whole.status, 0) << whole.errors;
    const std::size_t cut = FirstSourceDelete(changes, SourcePrefix());
    ASSERT_LT(cut, changes.size()) << "no delete of a source after a sync";
    testing::Materialize(
        testing::power_failure_detail::Replayed(start, changes, cut, cut, testing::DiskModel::Data::Whole), Path(d));
    EXPECT_EQ(MovedCopiesKept(d), 4) << "the state keeps the synced copies before a source goes";
    Write(d + "/ossmek.cfg", "LOG FD rerun.log\r\nLOGLEVEL 2\r\n" + Read(d + "/ossmek.cfg"));
    const Finding finding = Check(d, RunIn(d, Bounded), 1);
    EXPECT_EQ(MovedCopiesKept(d), 0) << "and forgets them once the sources are gone";
    const std::string log = Read(d + "/rerun.log");
    std::size_t takenOver = 0;
    for (std::size_t at = 0; (at = log.find("(the copy an interrupted run made there)", at)) != std::string::npos; ++at)
      ++takenOver;
    EXPECT_EQ(takenOver, 4u) << log;
    std::string faults;
    for (const std::string& f : finding.faults) faults += "\n  " + f;
    EXPECT_TRUE(finding.faults.empty()) << "after a cut at " << cut << " of " << changes.size() << ":" << faults;
  }
};

TEST_P(InterruptedMove, TheRerunMakesNoSecondCopyAndDeletesTheSources) { ExpectTheRerunTakesTheCopiesOver(Fresh(), Job()); }

// Copies that keep their sources' MSGIDs are told apart as well.
class InterruptedPreservingMove : public InterruptedMove {};

TEST_P(InterruptedPreservingMove, TheRerunMakesNoSecondCopyAndDeletesTheSources) {
  const std::string d = Fresh();
  for (int i = 1; i <= 4; ++i)
    WriteMsg(d + "/src", i,
             MsgFixture{.subject = std::string("src ") + kCrashNames[i - 1],
                        .text = "\x01MSGID: 2:280/9 0000abc" + std::to_string(i) + "\rSource text\r"});
  CrashJob job = Job();
  job.rules = "FORWARD (AREA=" + Setup().tag + " MSGID=PRESERVE) DELETEMSG STOP\r\n";
  ExpectTheRerunTakesTheCopiesOver(d, job);
}

const Case kMoves[] = {{Kind::Msg, 0, ""},    {Kind::Msg, 4, ""},    {Kind::Squish, 0, ""}, {Kind::Squish, 4, ""},
                       {Kind::Jam, 0, ""},    {Kind::Jam, 4, ""},    {Kind::Hudson, 0, ""}, {Kind::Hudson, 4, ""}};

INSTANTIATE_TEST_SUITE_P(Moves, InterruptedMove, ::testing::ValuesIn(kMoves),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

const Case kMovesIn[] = {{Kind::Msg, 0, ""}, {Kind::Squish, 0, ""}, {Kind::Jam, 0, ""}, {Kind::Hudson, 0, ""}};

INSTANTIATE_TEST_SUITE_P(MovesIn, InterruptedPreservingMove, ::testing::ValuesIn(kMovesIn),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

// Runs stopped before their first sync, with all they wrote on the disk (a
// kill then, or a power failure that kept it all): the copies and the POST
// are there, and nothing that makes them durable or says they are done. The
// rerun takes each over rather than save it again.
class CutBeforeTheSync : public InterruptedMove {
 protected:
  // The batch's first sync; a Squish base saved into syncs its "saves
  // unsure" mark before its first save.
  std::function<std::size_t(const std::vector<RecordedChange>&)> BatchSync() const {
    const bool squishSaves = GetParam().kind == Kind::Squish && GetParam().job <= 1;
    return [skip = squishSaves ? 1 : 0](const std::vector<RecordedChange>& changes) {
      // The state's own commits (its record of the batch among them) come
      // first: the syncs of its files and of the directory that holds them
      // (the bases lie elsewhere).
      const testing::SyncsOfRun syncs = testing::SyncsOf(changes, kStateFileName);
      int skipped = 0;
      for (std::size_t i : syncs.all)
        if (!syncs.ofState.contains(i) && skipped++ == skip) return i;
      return changes.size();
    };
  }

  // `job` run on `d`, the tree made as it was at `cut` of the recording, and
  // the job run again with a log. The rerun's log.
  std::string RerunAfterCut(const std::string& d, const CrashJob& job,
                            const std::function<std::size_t(const std::vector<RecordedChange>&)>& cut,
                            CrashOutcome& rerun) {
    WriteJob(d, job, Setup().areaLine);
    const testing::FileTree start = testing::SnapshotTree(Path(d));
    CrashOutcome whole;
    const std::vector<RecordedChange> changes = RunRecorded(d, whole);
    EXPECT_EQ(whole.status, 0) << whole.errors;
    const std::size_t at = cut(changes);
    if (std::getenv("OSSMEK_POWER_VERBOSE") != nullptr)
      for (std::size_t i = 0; i < changes.size(); ++i)
        std::cout << (i == at ? "cut here\n" : "") << i << ": " << testing::Described(changes[i]) << "\n";
    EXPECT_LT(at, changes.size());
    testing::Materialize(
        testing::power_failure_detail::Replayed(start, changes, at, at, testing::DiskModel::Data::Whole), Path(d));
    Write(d + "/ossmek.cfg", "LOG FD rerun.log\r\nLOGLEVEL 2\r\n" + Read(d + "/ossmek.cfg"));
    rerun = RunIn(d, Bounded);
    return Read(d + "/rerun.log");
  }

  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }

  static std::string Faults(const Finding& finding) {
    std::string faults;
    for (const std::string& f : finding.faults) faults += "\n  " + f;
    return faults;
  }
};

TEST_P(CutBeforeTheSync, AMoveMakesNoSecondCopy) {
  const std::string d = Fresh();
  CrashOutcome rerun;
  const std::string log = RerunAfterCut(d, Job(), BatchSync(), rerun);
  const Finding finding = Check(d, rerun, 1);
  EXPECT_TRUE(finding.faults.empty()) << Faults(finding);
  EXPECT_EQ(Count(log, "(the copy an interrupted run made there)"), 4u) << log;
}

INSTANTIATE_TEST_SUITE_P(Moves, CutBeforeTheSync, ::testing::ValuesIn(kMoves),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

class PostCutBeforeTheSync : public CutBeforeTheSync {};

TEST_P(PostCutBeforeTheSync, APostTheRepairKeptIsNotPostedAgain) {
  const std::string d = Fresh();
  CrashOutcome rerun;
  const std::string log = RerunAfterCut(d, Job(), BatchSync(), rerun);
  const Finding finding = Check(d, rerun, 1);
  EXPECT_TRUE(finding.faults.empty()) << Faults(finding);
  std::size_t posted = 0;
  for (const StoredMessage& m : ReadBase(d).messages) posted += m.subject == "posted" ? 1 : 0;
  EXPECT_EQ(posted, 1u);
  EXPECT_EQ(Count(log, "(the message an interrupted run posted there)"), 1u) << log;
}

const Case kPosts[] = {{Kind::Msg, 1, ""}, {Kind::Squish, 1, ""}, {Kind::Jam, 1, ""}, {Kind::Hudson, 1, ""}};

INSTANTIATE_TEST_SUITE_P(Posts, PostCutBeforeTheSync, ::testing::ValuesIn(kPosts),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

// Two sources that are the same message, moved, and the run cut at each of
// its changes, every one kept (a kill there): the rerun gives each exactly
// one copy, whether none, one or both of theirs landed.
class SameSourcesCut : public CutBeforeTheSync {};

TEST_P(SameSourcesCut, EachGetsExactlyOneCopy) {
  const auto fresh = [this] {
    const std::string d = Fresh();
    for (int i = 1; i <= 2; ++i) WriteMsg(d + "/src", i, MsgFixture{.subject = "src same", .text = "Source text\r"});
    return d;
  };
  std::size_t changeCount = 0;
  {
    const std::string probe = fresh();
    WriteJob(probe, Job(), Setup().areaLine);
    CrashOutcome whole;
    changeCount = RunRecorded(probe, whole).size();
  }
  ASSERT_GT(changeCount, 0u);
  for (std::size_t at = 0; at < changeCount; ++at) {
    const std::string d = fresh();
    CrashOutcome rerun;
    const std::string log =
        RerunAfterCut(d, Job(), [at](const std::vector<RecordedChange>& c) { return std::min(at, c.size() - 1); }, rerun);
    EXPECT_EQ(rerun.status, 0) << rerun.errors;
    std::size_t copies = 0;
    for (const StoredMessage& m : ReadBase(d).messages) copies += m.subject == "src same" ? 1 : 0;
    EXPECT_EQ(copies, 2u) << "cut at " << at << "\n" << log;
    EXPECT_TRUE(ReadQuietly<MsgDirArea>(Text(Path(d + "/src").string())).messages.empty()) << "cut at " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(MovesIn, SameSourcesCut, ::testing::ValuesIn(kMovesIn),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

}  // namespace
}  // namespace ossmek::e2e

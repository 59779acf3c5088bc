// Every write point of every Squish change, failed with a full disk and cut
// off as a kill would: the messages that were whole stay whole, the message
// being saved is whole or absent, a delete is done or not, a failure is
// reported, and the next change works and leaves header, index and chain in
// agreement.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>

#include "platform/fault_switch.h"
#include "squish_fixture.h"
#include "squish_layout_reader.h"

namespace ossmek::squishtest {
namespace {

struct Operation {
  const char* name;
  std::uint32_t maximum;  // the base header's
  std::function<int(SquishArea&)> run;
  std::set<std::string> mustKeep, mayKeep;  // subjects after the change
  std::set<std::string> doneLeaves;         // the subjects that must be gone when it reports success
  bool reports = true;                      // the operation answers a code
  std::vector<std::uint32_t> freeSpares = {100};  // free frames after the messages, by spare length
};

// The free chain from the base header, as long as its back links agree.
std::vector<std::uint32_t> FreeChain(const std::string& sqd) {
  std::vector<std::uint32_t> chain;
  std::uint32_t prev = 0;
  for (std::uint32_t at = foreign::U32(sqd, 112); at != 0 && chain.size() < 16; at = foreign::U32(sqd, at + 4)) {
    if (foreign::U32(sqd, at + 8) != prev || foreign::U16(sqd, at + 24) != 1) break;
    chain.push_back(at);
    prev = at;
  }
  if (foreign::U32(sqd, 116) != prev) chain.push_back(0);  // the header's last free frame disagrees
  return chain;
}

std::int16_t SaveOne(SquishArea& area, const std::string& subject) {
  area.NewMessage();
  area.SetTo(Text("Sysop"));
  area.SetSubject(Text(subject));
  area.WriteKludge(Text("\x01MSGID: 2:280/5 1"));
  area.WriteLine(Text("text of " + subject));
  return area.SaveNew();
}

int DeleteSecond(SquishArea& area) {
  area.SeekFrom(2);
  area.ReadMessage();
  int rc = area.DeleteMessage();
  int closeRc = area.CloseArea();  // a batch of deletes is written here
  return rc != 0 ? rc : closeRc;
}

int UpdateSecond(SquishArea& area) {
  area.SeekFrom(2);
  area.ReadMessage();
  area.Set(Flag::Received, true);
  return area.UpdateMessage();
}

const Operation kOperations[] = {
    {"save", 0, [](SquishArea& a) { return SaveOne(a, "new"); }, {"m1", "m2", "m3", "m4"}, {"new"}, {}},
    {"delete", 0, DeleteSecond, {"m1", "m3", "m4"}, {"m2"}, {"m2"}},
    {"update", 0, UpdateSecond, {"m1", "m2", "m3", "m4"}, {}, {}},
    {"purge", 2, [](SquishArea& a) { return int{a.PurgeToMaximum()}; }, {"m3", "m4"}, {"m1", "m2"}, {"m1", "m2"}},
    // The purge after a save is its own change: when it fails the save stands and is reported as done.
    {"save and purge", 4, [](SquishArea& a) { return SaveOne(a, "new"); }, {"m2", "m3", "m4"}, {"m1", "new"}, {}, false},
    {"last-read", 0, [](SquishArea& a) { a.SetLastRead(3, 77); return 0; }, {"m1", "m2", "m3", "m4"}, {}, {}, false},
    // The one free frame that fits lies between two that are too short.
    {"save into a middle free frame", 0, [](SquishArea& a) { return SaveOne(a, "new"); }, {"m1", "m2", "m3", "m4"},
     {"new"}, {}, true, {0, 100, 0}},
};

class SquishCrash : public SquishTest, public ::testing::WithParamInterface<int> {
 protected:
  const Operation& Op() const { return kOperations[GetParam()]; }

  void Fresh() const {
    std::vector<FrameSpec> frames;
    for (int i = 1; i <= 4; ++i) {
      const std::string subject = "m" + std::to_string(i);
      frames.push_back(FrameSpec{.subject = subject, .text = "text of " + subject + "\r" + std::string(1, '\0')});
    }
    for (std::uint32_t spare : Op().freeSpares) frames.push_back(FrameSpec{.free = true, .spare = spare});
    Write(BuildBase(frames, Op().maximum));
    freeBefore_ = FreeChain(Sqd());
    dir_.Put("base.sql", std::string(8, '\0'));
  }

  // The base after the interrupted change and one more save: checked by our
  // reader and by a reader of the published layout.
  void CheckAfter(int rc, const std::string& what) const {
    SCOPED_TRACE(what);
    // Programs that read without the lock open the base at the stop point,
    // and after a run that only reads it, which finishes the change.
    EXPECT_EQ(HeaderRefusal(Sqd()), "") << "at the stop point";
    {
      auto area = Open();
      for (area->SeekFrom(1); area->Found(); area->SeekNext()) area->ReadMessage();
      EXPECT_EQ(area->CloseArea(), 0);
      EXPECT_EQ(HeaderRefusal(Sqd()), "") << "after a scan";
      SCOPED_TRACE("after a scan");
      ExpectConsistent(ReadForeign(Sqd(), Sqi()));
    }
    // A save that failed on a full disk gave back the free frame it took.
    if (rc > 0 && Op().reports && Op().mayKeep.count("new") != 0) {
      EXPECT_EQ(FreeChain(Sqd()), freeBefore_) << "free chain";
    }
    // A base with a maximum would purge at the next save: its next change is a flag change.
    const bool saveNext = Op().maximum == 0;
    {
      auto area = Open();
      for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
        area->ReadMessage();
        // Until the next change mends it, only the message being deleted may be unreadable.
        if (area->ReadError() != 0) {
          EXPECT_EQ(Op().mayKeep.count("m" + std::to_string(area->GetMsgNum())), 1u) << "message " << area->GetMsgNum();
        }
      }
      if (saveNext) {
        ASSERT_EQ(SaveOne(*area, "next"), 0) << "the next change";
      } else {
        area->SeekFrom(4);
        area->ReadMessage();
        area->Set(Flag::Private, true);
        ASSERT_EQ(area->UpdateMessage(), 0) << "the next change";
      }
      ASSERT_EQ(area->CloseArea(), 0);
    }
    ForeignBase base = ReadForeign(Sqd(), Sqi());
    ExpectConsistent(base);
    std::map<std::string, int> seen;
    for (const ForeignMessage& m : base.chain) {
      ++seen[m.subject];
      EXPECT_EQ(m.text, "text of " + m.subject + "\r") << m.subject;
    }
    for (const std::string& s : Op().mustKeep) EXPECT_EQ(seen[s], 1) << s;
    for (const auto& [subject, count] : seen) {
      EXPECT_EQ(count, 1) << subject;
      EXPECT_TRUE(Op().mustKeep.count(subject) + Op().mayKeep.count(subject) + (subject == "next")) << subject;
    }
    if (rc == 0) {
      for (const std::string& s : Op().doneLeaves) {
        EXPECT_EQ(seen.count(s), 0u) << s << " reported deleted";
      }
      if (Op().mayKeep.count("new") != 0) {
        EXPECT_EQ(seen.count("new"), 1u) << "reported saved";
      }
    }
    // A save that failed on a full disk is taken back, linked or not; only a kill leaves it to the mend.
    if (rc > 0 && Op().reports && Op().mayKeep.count("new") != 0) {
      EXPECT_EQ(seen.count("new"), 0u) << "reported failed";
    }
    if (saveNext) {
      EXPECT_EQ(base.chain.empty() ? "" : base.chain.back().subject, "next");
    }
  }

  int Run() const {
    auto area = Open();
    return Op().run(*area);
  }

  mutable std::vector<std::uint32_t> freeBefore_;
};

TEST_P(SquishCrash, EveryWritePointFailedOrCutOffLosesNothing) {
  FaultScope scope;
  Fresh();
  DisarmFaults();
  ASSERT_EQ(Run(), 0);
  const std::uint64_t writes = CountedOps(FileOp::AnyChange);
  ASSERT_GT(writes, 0u);
  for (std::uint64_t n = 1; n <= writes; ++n) {
    // A full disk at the nth write.
    Fresh();
    DisarmFaults();
    ArmFault(FileOp::AnyChange, n, ENOSPC);
    int rc = Run();
    DisarmFaults();
    if (Op().reports) {
      EXPECT_NE(rc, 0) << "ENOSPC at write " << n << " reported as success";
    }
    CheckAfter(rc, "ENOSPC at write " + std::to_string(n) + " of " + std::to_string(writes));

    // A kill just before the nth write.
    Fresh();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DisarmFaults();
      ArmFaultHook(FileOp::AnyChange, n, [] { _exit(0); });
      (void)Run();
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the kill point " << n << " was not reached";
    CheckAfter(-1, "killed at write " + std::to_string(n) + " of " + std::to_string(writes));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryChange, SquishCrash, ::testing::Range(0, static_cast<int>(std::size(kOperations))),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = kOperations[info.param].name;
                           for (char& c : name)
                             if (c == ' ' || c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace ossmek::squishtest

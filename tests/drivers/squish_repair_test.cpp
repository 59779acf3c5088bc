// What an interrupted change leaves in a Squish base, and the next change
// mending it first: the states a kill between two writes leaves are built
// from the bytes before and after a real change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "area/deferred_commits.h"
#include "platform/fault_switch.h"
#include "support/fault_sweep.h"
#include "squish_fixture.h"
#include "squish_layout_reader.h"
#include "support/test_bases.h"

namespace ossmek::squishtest {
namespace {

using namespace std::string_literals;

class SquishRepair : public SquishTest {
 protected:
  void TearDown() override { SquishArea::SetPlaceholderWaitForTesting(kRetryCount, kLockRetryDelayMs); }

  // Subjects along the chain, after checking that chain, index and header agree.
  std::vector<std::string> Subjects() const {
    ForeignBase base = ReadForeign(Sqd(), Sqi());
    ExpectConsistent(base);
    std::vector<std::string> subjects;
    for (const ForeignMessage& m : base.chain) subjects.push_back(m.subject);
    return subjects;
  }
  static std::vector<FrameSpec> Messages(int count) {
    std::vector<FrameSpec> frames;
    for (int i = 1; i <= count; ++i) frames.push_back(FrameSpec{.subject = "m" + std::to_string(i)});
    return frames;
  }
};

TEST_F(SquishRepair, ADeleteCutOffBeforeTheIndexOrHeaderCostsNoOtherMessage) {
  const Built before = BuildBase(Messages(4));
  Write(before);
  {
    auto area = Open();
    area->SeekFrom(2);
    area->ReadMessage();
    ASSERT_EQ(area->DeleteMessage(), 0);
  }
  const std::string sqdAfter = Sqd(), sqiAfter = Sqi();
  // A delete first writes the base header with the lower count, then the
  // frames, the index and the header again; some programs write the header
  // before the index.
  std::string announced = before.sqd.substr(0, 256);
  Put32(announced, 4, 3);
  struct Case {
    const char* name;
    std::string header;
    bool newFrames, newIndex;
    std::vector<std::string> subjects;
  } cases[] = {
      {"the lower count written", announced, false, false, {"m1", "m2", "m3", "m4", "Subject"}},
      {"the frames written", announced, true, false, {"m1", "m3", "m4", "Subject"}},
      {"frames and index written", announced, true, true, {"m1", "m3", "m4", "Subject"}},
      {"frames and header written, index not", sqdAfter.substr(0, 256), true, false, {"m1", "m3", "m4", "Subject"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sqd = c.newFrames ? sqdAfter : before.sqd;
    sqd.replace(0, 256, c.header);
    dir_.Put("base.sqd", sqd);
    dir_.Put("base.sqi", c.newIndex ? sqiAfter : before.sqi);
    auto area = Open();
    ASSERT_EQ(Save(*area, "new\r"), 0);
    EXPECT_EQ(area->CloseArea(), 0);
    EXPECT_EQ(Subjects(), c.subjects);
    EXPECT_EQ(Get32(Sqd(), 20), 6u);  // the next number
  }
}

TEST_F(SquishRepair, AHeaderCountShortOfTheIndexHidesNoMessageFromAChange) {
  for (std::uint32_t count : {0u, 3u}) {
    Built b = BuildBase(Messages(5));
    Put32(b.sqd, 4, count);
    Write(b);
    auto area = Open();
    ASSERT_EQ(Save(*area, "new\r"), 0) << count;
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5", "Subject"})) << count;
  }
}

// A damaged base is never rebuilt, but a count that is too low beside the
// damage hides no intact message from a scan, and the next save keeps them.
TEST_F(SquishRepair, ACountTooLowBesideOneDamagedFrameHidesNoIntactMessage) {
  for (std::uint32_t count : {0u, 2u}) {
    SCOPED_TRACE(count);
    Built b = BuildBase(Messages(5));
    Put32(b.sqd, 4, count);
    Put32(b.sqd, 8, count);
    Put32(b.sqd, b.offsets[1], 0x12345678);  // the second frame's identifier
    Write(b);
    auto readable = [this] {
      std::vector<std::string> subjects;
      auto area = Open();
      for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
        area->ReadMessage();
        if (area->ReadError() == 0) subjects.push_back(area->GetSubject().str());
      }
      EXPECT_EQ(area->CloseArea(), 0);
      return subjects;
    };
    EXPECT_EQ(readable(), (std::vector<std::string>{"m1", "m3", "m4", "m5"}));
    {
      auto area = Open();
      ASSERT_EQ(Save(*area, "new\r"), 0);
      ASSERT_EQ(area->CloseArea(), 0);
    }
    EXPECT_EQ(readable(), (std::vector<std::string>{"m1", "m3", "m4", "m5", "Subject"}));
    // The index (its chain is damaged): every intact message is in it, and counted.
    const std::string sqi = Sqi();
    std::vector<std::uint32_t> offsets;
    for (std::size_t at = 0; at + 12 <= sqi.size(); at += 12) offsets.push_back(Get32(sqi, at));
    for (int i : {0, 2, 3, 4}) {
      EXPECT_NE(std::find(offsets.begin(), offsets.end(), b.offsets[i]), offsets.end()) << i;
    }
    EXPECT_EQ(Get32(Sqd(), 4), offsets.size());
  }
}

TEST_F(SquishRepair, AnIndexThatDidNotShrinkListsNoMessageTwice) {
  Built b = BuildBase(Messages(3));
  b.sqi += b.sqi.substr(24, 12);  // the last entry moved down and left where it was
  Put32(b.sqd, 4, 3);
  Write(b);
  auto area = Open();
  area->SeekFrom(1);
  area->ReadMessage();
  ASSERT_EQ(area->DeleteMessage(), 0);
  ASSERT_TRUE(area->Unlock());
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"m2", "m3"}));
}

TEST_F(SquishRepair, AFrameLinkedButNotCountedIsAdoptedOrGivenBack) {
  const Built before = BuildBase(Messages(3));
  Write(before);
  {
    auto area = Open();
    ASSERT_EQ(Save(*area, "fourth\r"), 0);
  }
  const std::string linked = Sqd();
  struct Case {
    const char* name;
    std::size_t keep;  // bytes of the data file a kill left
    std::vector<std::string> subjects;
  } cases[] = {
      {"the whole frame written", linked.size(), {"m1", "m2", "m3", "Subject", "Subject"}},
      {"the frame cut short", before.sqd.size() + 40, {"m1", "m2", "m3", "Subject"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Old base header and index, the frame linked from the old last frame.
    std::string sqd = linked.substr(0, c.keep);
    sqd.replace(0, 256, before.sqd.substr(0, 256));
    dir_.Put("base.sqd", sqd);
    dir_.Put("base.sqi", before.sqi);
    auto area = Open();
    ASSERT_EQ(Save(*area, "fifth\r"), 0);
    EXPECT_EQ(Subjects(), c.subjects);
    ForeignBase base = ReadForeign(Sqd(), Sqi());
    EXPECT_EQ(base.indexNumbers.back(), c.subjects.size());
    EXPECT_EQ(base.chain.back().text, "fifth\r");
    // Nothing of the cut frame is left past the new one.
    EXPECT_EQ(Get32(Sqd(), 120), Sqd().size());
  }
}

// What a power failure leaves of a save whose index entry reached the disk
// and whose frame did not, or not whole: the next open drops the entry with
// its count, and later saves go on.
TEST_F(SquishRepair, AnIndexEntryWhoseFrameNeverReachedTheDiskIsDropped) {
  const Built before = BuildBase(Messages(3));
  Write(before);
  {
    auto area = Open();
    ASSERT_EQ(Save(*area, std::string(1200, 'x') + "\r"), 0);
    ASSERT_EQ(area->CloseArea(), 0);
  }
  const std::string saved = Sqd(), sqi = Sqi();
  (void)ossmek::testing::TestBases().commits.CommitDeferred();
  const std::size_t at = before.sqd.size(), sector = (at / 512 + 1) * 512;
  ASSERT_EQ(sqi.size(), before.sqi.size() + 12);
  ASSERT_EQ(Get32(sqi, 36), at);
  auto unmarked = [](std::string sqd) {  // as saves left it before they marked the header
    Put16(sqd, 2, 0);
    return sqd;
  };
  const std::string zeros(saved.size() - at, '\0');
  struct Case {
    const char* name;
    std::string sqd;
  } cases[] = {
      {"entry past the end, old header", before.sqd},
      {"entry past the end, new header and link", unmarked(saved.substr(0, at))},
      {"frame of zeros", unmarked(saved.substr(0, at) + zeros)},
      {"file ending inside the frame", before.sqd.substr(0, 256) + saved.substr(256, sector - 256)},
      {"frame torn at a sector, zeros after", saved.substr(0, sector) + zeros.substr(sector - at)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Put("base.sqd", c.sqd);
    dir_.Put("base.sqi", sqi);
    {
      auto area = Open();
      EXPECT_EQ(HeaderRefusal(Sqd()), "");
      EXPECT_EQ(Subjects(), (std::vector<std::string>{"m1", "m2", "m3"}));
      for (int i = 0; i < 2; ++i) EXPECT_EQ(Save(*area, "later\r"), 0);
      EXPECT_EQ(area->CloseArea(), 0);
    }
    (void)ossmek::testing::TestBases().commits.CommitDeferred();
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"m1", "m2", "m3", "Subject", "Subject"}));
    ForeignBase base = ReadForeign(Sqd(), Sqi());
    // The old messages keep their numbers; the lost one's may stay unused.
    ASSERT_EQ(base.indexNumbers.size(), 5u);
    EXPECT_EQ(base.indexNumbers[2], 3u);
    for (std::size_t i = 3; i < base.chain.size(); ++i) EXPECT_EQ(base.chain[i].text, "later\r");
    EXPECT_EQ(HeaderRefusal(Sqd()), "");
  }
}

TEST_F(SquishRepair, AFrameLinkedBehindOurBackIsAdoptedByTheSameObject) {
  Write(BuildBase(Messages(2)));
  auto area = Open();
  ASSERT_EQ(Save(*area, "ours\r"), 0);
  // Another writer links a whole frame and is stopped before its index entry and base header.
  const Built theirs = BuildBase(Messages(4));
  std::string sqd = Sqd();
  const std::uint32_t last = Get32(sqd, 108), at = static_cast<std::uint32_t>(sqd.size());
  std::string frame = theirs.sqd.substr(theirs.offsets[3]);
  Put32(frame, 8, last);
  Put32(sqd, last + 4, at);
  sqd += frame;
  dir_.Put("base.sqd", sqd);
  ASSERT_EQ(Save(*area, "ours again\r"), 0);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"m1", "m2", "Subject", "m4", "Subject"}));
}

// A delete killed while it rewrites the index leaves a marked header that
// other programs accept; one of them stores a message before our next run
// (its frame at the end of the chain, its entry where the count points). The
// next open finishes the delete, or finds it undone, and keeps that message.
TEST_F(SquishRepair, AMessageStoredByAnotherProgramAfterAnInterruptedDeleteIsKept) {
  for (std::uint64_t sync = 1; sync <= 4; ++sync) {
    SCOPED_TRACE("killed before sync " + std::to_string(sync));
    Write(BuildBase(Messages(4)));
    ASSERT_EQ(testing::KilledAt(FileOp::Sync, sync, [this] {
                auto area = Open();
                area->SeekFrom(1);
                area->ReadMessage();
                (void)area->DeleteMessage();
                (void)area->CloseArea();
              }),
              testing::Ended::Killed);
    std::string sqd = Sqd(), sqi = Sqi();
    ASSERT_EQ(HeaderRefusal(sqd), "");
    const Built theirs = BuildBase(Messages(5));
    const std::uint32_t last = Get32(sqd, 108), at = static_cast<std::uint32_t>(sqd.size());
    const std::uint32_t count = Get32(sqd, 4), number = Get32(sqd, 20);
    std::string frame = theirs.sqd.substr(theirs.offsets[4]);
    Put32(frame, 8, last);
    Put32(sqd, last + 4, at);
    sqd += frame;
    Put32(sqd, 4, count + 1);
    Put32(sqd, 8, count + 1);
    Put32(sqd, 20, number + 1);
    Put32(sqd, 108, at);
    Put32(sqd, 120, static_cast<std::uint32_t>(sqd.size()));
    std::string entry = theirs.sqi.substr(48, 12);
    Put32(entry, 0, at);
    Put32(entry, 4, number);
    sqi.resize(std::max<std::size_t>(sqi.size(), (count + 1) * 12), '\0');
    sqi.replace(count * 12, 12, entry);
    dir_.Put("base.sqd", sqd);
    dir_.Put("base.sqi", sqi);
    std::vector<std::string> read;
    {
      auto area = Open();
      for (area->SeekFrom(1); area->Found(); area->SeekNext()) {
        area->ReadMessage();
        EXPECT_EQ(area->ReadError(), 0);
        read.push_back(area->GetSubject().str());
      }
      EXPECT_EQ(area->CloseArea(), 0);
    }
    EXPECT_EQ(Subjects(), read);
    EXPECT_EQ(HeaderRefusal(Sqd()), "");
    // The delete done or not, never half.
    if (!read.empty() && read.front() == "m1") read.erase(read.begin());
    EXPECT_EQ(read, (std::vector<std::string>{"m2", "m3", "m4", "m5"}));
  }
}

TEST_F(SquishRepair, ADeleteCutOffBetweenItsTwoLinksIsMendedByTheNextDelete) {
  Built b = BuildBase(Messages(3));
  Put32(b.sqd, b.offsets[0] + 4, b.offsets[2]);  // m1 -> m3 written, m3 <- m2 not yet
  Write(b);
  auto area = Open();
  area->SeekFrom(3);
  area->ReadMessage();
  ASSERT_EQ(area->DeleteMessage(), 0);
  ASSERT_TRUE(area->Unlock());
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"m1", "m2"}));
}

// A writer that stores a message in three steps, as the husky tools do:
// under the lock a placeholder index entry and the base header; under the
// lock again the new frame linked; then, without the lock, the message and
// the real index entry in the placeholder's slot.
class ThreeStepWriter {
 public:
  explicit ThreeStepWriter(const std::string& base) : sqd_(::open((base + ".sqd").c_str(), O_RDWR)),
                                                      sqi_(::open((base + ".sqi").c_str(), O_RDWR)) {}
  ~ThreeStepWriter() {
    ::close(sqd_);
    ::close(sqi_);
  }

  void Write(const std::string& subject, std::chrono::milliseconds unlockedPause) {
    Reserve(subject);
    Link();
    std::this_thread::sleep_for(unlockedPause);
    Fill();
  }

  // Under the lock: a placeholder index entry and the base header telling of the new frame.
  void Reserve(const std::string& subject) {
    Lock(F_WRLCK);
    std::string header = Read(sqd_, 0, 256);
    const std::uint32_t count = Get32(header, 4);
    number_ = Get32(header, 20);
    end_ = Get32(header, 120);
    slot_ = FileSize(sqi_) / 12;
    std::string placeholder(12, '\0');
    Put32(placeholder, 4, number_);
    Put32(placeholder, 8, 0xFFFFFFFF);
    Put(sqi_, slot_ * 12, placeholder);
    body_.assign(238, '\0');
    PutText(body_, 40, "Sysop");
    PutText(body_, 76, subject);
    body_ += "written in three steps\r"s + '\0';
    Put32(header, 4, count + 1);
    Put32(header, 8, count + 1);
    Put32(header, 20, number_ + 1);
    Put32(header, 120, end_ + 28 + static_cast<std::uint32_t>(body_.size()));
    Put(sqd_, 0, header);
    Lock(F_UNLCK);
  }

  // Under the lock again: the new frame linked at the end of the chain.
  void Link() {
    Lock(F_WRLCK);
    std::string header = Read(sqd_, 0, 256);
    const std::uint32_t last = Get32(header, 108);
    const std::uint32_t length = static_cast<std::uint32_t>(body_.size());
    std::string frame(28, '\0');
    Put32(frame, 0, 0xAFAE4453);
    Put32(frame, 8, last);
    Put32(frame, 12, length);
    Put32(frame, 16, length);
    Put(sqd_, end_, frame);
    if (last != 0) {
      std::string lastFrame = Read(sqd_, last, 28);
      Put32(lastFrame, 4, end_);
      Put(sqd_, last, lastFrame);
    } else {
      Put32(header, 104, end_);
    }
    Put32(header, 108, end_);
    Put(sqd_, 0, header);
    Lock(F_UNLCK);
  }

  // Without the lock: the message and the real index entry in the placeholder's slot.
  void Fill() {
    Put(sqd_, end_ + 28, body_);
    std::string entry(12, '\0');
    Put32(entry, 0, end_);
    Put32(entry, 4, number_);
    Put32(entry, 8, squish::NameHash("Sysop"));
    Put(sqi_, slot_ * 12, entry);
  }

 private:
  void Lock(short type) const {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    ASSERT_EQ(::fcntl(sqd_, F_SETLKW, &lock), 0);
  }
  static std::string Read(int fd, std::uint64_t at, std::size_t count) {
    std::string bytes(count, '\0');
    EXPECT_EQ(::pread(fd, bytes.data(), count, static_cast<off_t>(at)), static_cast<ssize_t>(count));
    return bytes;
  }
  static void Put(int fd, std::uint64_t at, const std::string& bytes) {
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
  }
  static std::size_t FileSize(int fd) { return static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)); }

  int sqd_, sqi_;
  std::uint32_t number_ = 0, end_ = 0;
  std::size_t slot_ = 0;
  std::string body_;
};

TEST_F(SquishRepair, AThreeStepWriterLosesNothingWhileWeDeleteAndSave) {
  SquishArea::SetPlaceholderWaitForTesting(400, 5);
  Write(BuildBase(Messages(30)));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ThreeStepWriter writer(Base());
    for (int i = 1; i <= 15; ++i) writer.Write("hpt " + std::to_string(i), std::chrono::milliseconds(3));
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  // Meanwhile every original is deleted and a message of ours saved after each delete.
  auto area = Open();
  int deleted = 0, saved = 0;
  for (int round = 0; round < 30; ++round) {
    area->SeekFrom(1);
    while (area->Found()) {
      area->ReadMessage();
      if (area->ReadError() == 0 && area->GetSubject().str().rfind("m", 0) == 0) break;
      area->SeekNext();
    }
    if (!area->Found()) break;
    if (area->DeleteMessage() == 0) ++deleted;
    if (Save(*area, "ours\r") == 0) ++saved;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // One more change after the writer is done: it mends whatever it finds.
  ASSERT_EQ(Save(*area, "last\r"), 0);
  EXPECT_EQ(deleted, 30);
  ForeignBase base = ReadForeign(Sqd(), Sqi());
  ExpectConsistent(base);
  std::map<std::string, int> seen;
  for (const ForeignMessage& m : base.chain) ++seen[m.subject];
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(seen["hpt " + std::to_string(i)], 1) << i;
  for (int i = 1; i <= 30; ++i) EXPECT_EQ(seen.count("m" + std::to_string(i)), 0u) << i;
  EXPECT_EQ(seen["Subject"], saved + 1);
  for (const ForeignMessage& m : base.chain)
    if (m.subject.rfind("hpt", 0) == 0) {
      EXPECT_EQ(m.text, "written in three steps\r");
    }
}

// The writer fills its slot without the lock, so it may do so while one of
// our saves is under way: after that save the index we hold no longer tells
// what the file holds, however alike the file's stamps look then. The next
// change must read the index again and mend the order the interleaving left.
TEST_F(SquishRepair, APlaceholderFilledDuringOurSaveIsSeenByTheNextChange) {
  Write(BuildBase(Messages(3)));
  ThreeStepWriter writer(Base());
  auto area = Open();
  writer.Reserve("hpt");
  ASSERT_EQ(Save(*area, "ours\r"), 0);  // linked before the writer's frame, indexed after its slot
  writer.Link();
  {
    FaultScope faults;
    ArmFaultHook(FileOp::Write, 1, [&] { writer.Fill(); });
    ASSERT_EQ(Save(*area, "second\r"), 0);
  }
  ASSERT_EQ(Save(*area, "last\r"), 0);
  std::vector<std::string> subjects = Subjects();
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{"Subject", "Subject", "Subject", "hpt", "m1", "m2", "m3"}));
  for (const ForeignMessage& m : ReadForeign(Sqd(), Sqi()).chain)
    if (m.subject == "hpt") {
      EXPECT_EQ(m.text, "written in three steps\r");
    }
}

}  // namespace
}  // namespace ossmek::squishtest

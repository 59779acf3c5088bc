// What a power failure leaves of a *.MSG copy whose name persisted without
// its data: a file of nothing or of zeros. The first change of the area
// removes it once it is older than the system's start; a file as young as
// the start may be one another program is writing, and stays.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <set>
#include <string>

#include "drivers/msg/msg_dir_area.h"
#include "msg_fixture.h"
#include "platform/clock.h"

namespace ossmek {
namespace {

using msgtest::AreaAt;
namespace fs = std::filesystem;
using msgtest::HeaderSpec;
using msgtest::WriteMessage;
using testing::ScratchDir;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::set<std::string> FilesIn(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  return names;
}

// The first change of the area, of each kind.
struct Change {
  const char* name;
  std::function<void(MsgDirArea&)> make;
};

const Change kChanges[] = {
    {"Save",
     [](MsgDirArea& area) {
       area.NewMessage();
       area.SetSubject("new");
       area.WriteLine("new text");
       ASSERT_EQ(area.SaveNew(), 0);
     }},
    {"Delete",
     [](MsgDirArea& area) {
       area.SeekFrom(1);
       area.ReadMessage();
       ASSERT_EQ(area.ReadError(), 0);
       ASSERT_EQ(area.DeleteMessage(), 0);
     }},
    {"FlagWriteBack",
     [](MsgDirArea& area) {
       area.SeekFrom(1);
       area.ReadMessage();
       ASSERT_EQ(area.ReadError(), 0);
       area.Set(Flag::Crash, true);
       ASSERT_EQ(area.UpdateMessage(), 0);
     }},
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class MsgStray : public ::testing::TestWithParam<Change> {
 protected:
  // 1.msg a message; 2-5 hold none; 6.msg a message whose header is all
  // zeros but for its subject.
  void WriteArea() {
    HeaderSpec kept;
    kept.from = "Alice";
    kept.subject = "kept";
    WriteMessage(dir_.path() / "1.msg", kept, "Kept text\r");
    testing::WriteBytes(dir_.path() / "2.msg", "");
    testing::WriteBytes(dir_.path() / "3.msg", std::string(600, '\0'));
    testing::WriteBytes(dir_.path() / "4.msg", std::string(100, '\0'));
    testing::WriteBytes(dir_.path() / "5.msg", std::string(190, '\0') + "text after a lost header");
    HeaderSpec subjectOnly;
    subjectOnly.subject = "only a subject";
    subjectOnly.dateTime.clear();
    WriteMessage(dir_.path() / "6.msg", subjectOnly, "");
  }

  void TearDown() override { SetBootTimeForTesting({}); }

  ScratchDir dir_;
};

TEST_P(MsgStray, TheFirstChangeRemovesFilesWithoutAMessageLeftBeforeTheStart) {
  WriteArea();
  const std::int64_t start = NowNs() + 1;
  SetBootTimeForTesting([start] { return start; });
  auto area = AreaAt(dir_.str());
  GetParam().make(*area);
  const std::set<std::string> left = FilesIn(dir_);
  for (const char* stray : {"2.msg", "3.msg", "4.msg", "5.msg"}) EXPECT_FALSE(left.contains(stray)) << stray;
  EXPECT_TRUE(left.contains("6.msg"));
  EXPECT_EQ(left.contains("1.msg"), std::string(GetParam().name) != "Delete");
}

TEST_P(MsgStray, FilesAsYoungAsTheStartAreLeftToTheProgramWritingThem) {
  WriteArea();
  const std::int64_t start = NowNs() - 3'600'000'000'000;
  SetBootTimeForTesting([start] { return start; });
  auto area = AreaAt(dir_.str());
  GetParam().make(*area);
  const std::set<std::string> left = FilesIn(dir_);
  for (const char* young : {"2.msg", "3.msg", "4.msg", "5.msg", "6.msg"}) EXPECT_TRUE(left.contains(young)) << young;
}

INSTANTIATE_TEST_SUITE_P(Changes, MsgStray, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// Reading changes nothing, and a header of zeros is no message to run the
// rules on, copy or delete, however old it is.
TEST(MsgStrayReading, AHeaderOfZerosIsUnreadableAndReadingRemovesNothing) {
  ScratchDir dir;
  testing::WriteBytes(dir.path() / "1.msg", std::string(400, '\0'));
  const std::int64_t start = NowNs() + 1;
  SetBootTimeForTesting([start] { return start; });
  auto area = AreaAt(dir.str());
  area->SeekFrom(1);
  ASSERT_TRUE(area->Found());
  area->ReadMessage();
  EXPECT_NE(area->ReadError(), 0);
  EXPECT_EQ(area->MessageCount(), 1);
  EXPECT_TRUE(fs::exists(dir.path() / "1.msg"));
  SetBootTimeForTesting({});
}

}  // namespace
}  // namespace ossmek

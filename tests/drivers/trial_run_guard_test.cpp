// While changes are forbidden (a trial run, a check) no driver may change a
// byte of its base: every change a driver is asked for is refused, reported
// to its caller, and leaves every file as it was. One table over every kind
// of base and every kind of change.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/file.h"
#include "support/driver_kinds.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

using Driver = testing::DriverKind;
constexpr const auto& kDrivers = testing::kDriverKinds;

constexpr int kMessages = 3;

void Compose(MessageArea& area, int n) {
  area.NewMessage();
  area.SetFrom("Sender");
  area.SetTo("Sysop");
  area.SetSubject(Text("message " + std::to_string(n)));
  area.SetDate("01-02-03");
  area.SetTime("04:05:06");
  area.SetOrig(FtnAddress{2, 280, 5, 0});
  area.SetDest(FtnAddress{2, 280, 6, 0});
  area.WriteLine(Text("text of message " + std::to_string(n)));
}

// A base of kMessages messages, at its maximum, with a last-read mark.
void BuildBase(const Driver& driver, const ScratchDir& dir) {
  testing::PrepareAreaDirectory(driver, dir);
  auto area = driver.make();
  area->SetPath(Text(driver.path(dir)));
  ASSERT_EQ(area->CreateArea(kMessages, 0), 0);
  ASSERT_EQ(area->OpenArea(), 0);
  area->SetAreaKind(MailKind::Echomail);
  for (int n = 1; n <= kMessages; ++n) {
    Compose(*area, n);
    ASSERT_EQ(area->SaveNew(), 0);
  }
  driver.setLastRead(*area, 1, 2);
  ASSERT_EQ(area->CloseArea(), 0);
}

std::map<std::string, std::string> Snapshot(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    files[fs::relative(entry.path(), dir.path()).string()] =
        entry.is_regular_file() ? testing::ReadBytes(entry.path()) : std::string("<dir>");
  return files;
}

// Goes to the message `number` and reads it (a Hudson board knows the
// number only from the header it reads).
void ReadNumber(MessageArea& area, std::int32_t number) {
  area.SeekFrom(number);
  ASSERT_TRUE(area.Found());
  area.ReadMessage();
  ASSERT_EQ(area.ReadError(), 0);
  ASSERT_EQ(area.GetMsgNum(), number);
}

struct Change {
  const char* name;
  // Makes the change; gives the code the driver answered (0 when its operation returns none).
  std::function<int(MessageArea&, const testing::DriverKind&)> run;
  bool answersCode;
};

const Change kChanges[] = {
    {"Save",
     [](MessageArea& a, const testing::DriverKind&) {
       Compose(a, 9);
       return a.SaveNew();
     },
     true},
    {"Delete",
     [](MessageArea& a, const testing::DriverKind&) {
       ReadNumber(a, 2);
       return a.DeleteMessage();
     },
     true},
    {"Update",
     [](MessageArea& a, const testing::DriverKind&) {
       ReadNumber(a, 2);
       a.Set(Flag::Sent, true);
       a.Set(Flag::Private, true);
       return a.UpdateMessage();
     },
     true},
    // The base is at its maximum: a further message makes the drivers that keep one purge the oldest.
    {"Purge",
     [](MessageArea& a, const testing::DriverKind&) {
       Compose(a, 10);
       int rc = a.SaveNew();
       Compose(a, 11);
       return rc != 0 ? rc : a.SaveNew();
     },
     true},
    {"LastRead",
     [](MessageArea& a, const testing::DriverKind& driver) {
       driver.setLastRead(a, 1, 3);
       driver.setLastRead(a, 7, 1);
       return 0;
     },
     false},
};

struct ForbiddenChanges {
  ForbiddenChanges() { ForbidChanges(true); }
  ~ForbiddenChanges() { ForbidChanges(false); }
};

class TrialRunGuard : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(TrialRunGuard, EveryChangeIsRefusedReportedAndLeavesEveryByte) {
  const Driver& driver = kDrivers[std::get<0>(GetParam())];
  const Change& change = kChanges[std::get<1>(GetParam())];
  // Their last-read marks already go through the guarded file routines.
  ScratchDir dir;
  BuildBase(driver, dir);
  if (HasFatalFailure()) return;
  const auto before = Snapshot(dir);
  {
    ForbiddenChanges guard;
    const std::uint64_t refusedBefore = RefusedChanges();
    auto area = driver.make();
    area->SetPath(Text(driver.path(dir)));
    ASSERT_EQ(area->OpenArea(), 0) << "an existing base opens for reading";
    area->SetAreaKind(MailKind::Echomail);
    const int rc = change.run(*area, driver);
    if (change.answersCode) {
      EXPECT_NE(rc, 0) << "the refusal is reported to the caller";
    }
    (void)area->CloseArea();
    EXPECT_GT(RefusedChanges(), refusedBefore) << "the guard saw the change";
  }
  EXPECT_EQ(Snapshot(dir), before) << "no byte of the base changed";
}

INSTANTIATE_TEST_SUITE_P(EveryDriverAndChange, TrialRunGuard,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, 5)), [](const auto& info) {
                           return std::string(kDrivers[std::get<0>(info.param)].name) +
                                  kChanges[std::get<1>(info.param)].name;
                         });

// OpenCreatesBase answers what a trial run's open then shows: a failure
// that the guard caused by refusing the base the driver would have made.
enum class Place { NoBase, NoDirectory, WholeBase };
const char* const kPlaces[] = {"NoBase", "NoDirectory", "WholeBase"};

class OpenCreatesBase : public ::testing::TestWithParam<std::tuple<int, Place>> {};

TEST_P(OpenCreatesBase, AgreesWithTheRefusalOfTheOpen) {
  const Driver& driver = kDrivers[std::get<0>(GetParam())];
  const Place place = std::get<1>(GetParam());
  ScratchDir dir;
  std::string path = driver.path(dir);
  if (place == Place::WholeBase) BuildBase(driver, dir);
  if (place == Place::NoDirectory) path += "/gone/base";
  if (HasFatalFailure()) return;
  const auto before = Snapshot(dir);
  ForbiddenChanges guard;
  auto area = driver.make();
  area->SetPath(Text(path));
  const bool creates = area->OpenCreatesBase();
  const std::uint64_t refusedBefore = RefusedChanges();
  const bool opened = area->OpenArea() == 0;
  EXPECT_EQ(creates, !opened && RefusedChanges() != refusedBefore);
  EXPECT_EQ(creates, std::string(driver.name) == "Hudson" && place == Place::NoBase);
  if (opened) (void)area->CloseArea();
  EXPECT_EQ(Snapshot(dir), before);
}

INSTANTIATE_TEST_SUITE_P(EveryDriver, OpenCreatesBase,
                         ::testing::Combine(::testing::Range(0, 4),
                                            ::testing::Values(Place::NoBase, Place::NoDirectory, Place::WholeBase)),
                         [](const auto& info) {
                           return std::string(kDrivers[std::get<0>(info.param)].name) +
                                  kPlaces[static_cast<int>(std::get<1>(info.param))];
                         });

}  // namespace
}  // namespace ossmek

// Random and damaged message files read and rewritten through MsgDirArea: no
// crash, no hang, texts within their field sizes, the text of a message never
// changed by a header rewrite, and nothing written outside the area directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "msg_fixture.h"
#include "support/copying_walk.h"

namespace ossmek {
namespace {

namespace fs = std::filesystem;
using msgtest::AreaAt;
using msgtest::HeaderSpec;
using msgtest::MessageBytes;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

constexpr int kRounds = 40;
constexpr int kMaxCallerLines = 40000;  // more than any 33001-byte buffer can hold

// Source of all random choices. The seed is fixed by each test, so a failing round comes back on
// the next run with the same standard library.
class Bytes {
 public:
  explicit Bytes(std::uint32_t seed) : random_(seed) {}

  // Gives 0 to n - 1, so n must be at least 1. Below(4) gives 0, 1, 2 or 3.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Percent(int p) { return Below(100) < p; }

  std::string Random(std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(Below(256));
    return out;
  }

  // The list must not be empty. The result refers into it, so with a temporary list the value has
  // to be copied within the same statement, as the callers here do.
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Below(static_cast<int>(items.size())))];
  }

 private:
  std::mt19937 random_;
};

// "FMPT " stands in a literal of its own because a hex escape takes every hex digit that follows:
// written in one piece, \x01F would be the single character 0x1F.
const std::vector<std::string> kControlStarts = {
    "\x01INTL ", "\x01" "FMPT ", "\x01TOPT ", "\x01MSGID: ", "\x01REPLY: ", "\x01PID: ",
    "\x01intl", "\x01", "\n\x01INTL ", "SEEN-BY: ", "\x01PATH: ", "--- ", " * Origin: ", "INTL "};
// Among the values are numbers just past 16 bits (65536), past 32 bits (99999999999) and far past
// any integer (300 nines), besides addresses with parts left out.
const std::vector<std::string> kControlValues = {
    "", "x", "-1", "99999999999", "$FFFF", "2:280/1 1:105/2", ":::", "2:", ":/", "65536:1/1 70000:1/1",
    "\xFF\xFE", "1:1/1.99999", "; ;", "\t\t", std::string(300, '9'), "3", "+4", " 5 "};
// The entries of 20 characters fill the whole date field, so no NUL ends them.
const std::vector<std::string> kDates = {
    "", "x", "01 Jan 86  02:34:56", "Mon  1 Jan 86 02:34", "31-12-1997 23:59", "1997/12/31",
    std::string(20, '\xFF'), "99 Xyz 99  99:99:99", "  -  -    ", "Www 99 ZZZ ", "1-", " 1 ",
    std::string(20, ' '), std::string(20, '-')};
const std::vector<std::string> kLineEnds = {"\r", "\n", "\r\n", "", "\x8D", "\0"};

// A header with fields that may lack their NUL, then control lines and text.
std::string StructuredMessage(Bytes& bytes) {
  HeaderSpec h;
  // Up to 39 bytes for a field of 36. PutField cuts the rest, so from 36 bytes on the field has no
  // room left for a NUL. The subject does the same with up to 79 bytes for 72.
  h.from = bytes.Random(static_cast<std::size_t>(bytes.Below(40)));
  h.to = bytes.Random(static_cast<std::size_t>(bytes.Below(40)));
  h.subject = bytes.Random(static_cast<std::size_t>(bytes.Below(80)));
  h.dateTime = bytes.Pick(kDates);
  h.destNode = static_cast<std::uint16_t>(bytes.Below(65536));
  h.origNet = static_cast<std::uint16_t>(bytes.Below(65536));
  h.attribute = static_cast<std::uint16_t>(bytes.Below(65536));
  h.replyTo = static_cast<std::uint16_t>(bytes.Below(65536));
  std::string text;
  int lines = bytes.Pick(std::vector<int>{0, 1, 5, 60, 600});
  for (int i = 0; i < lines; ++i) {
    text += bytes.Pick(kControlStarts) + bytes.Pick(kControlValues);
    if (bytes.Percent(40)) text += " " + bytes.Pick(kControlValues);
    text += bytes.Pick(kLineEnds);
  }
  if (bytes.Percent(40)) text += bytes.Random(static_cast<std::size_t>(bytes.Below(400)));
  // In the other cases nothing is added here, so the text may run to the end of the file without a
  // NUL.
  if (bytes.Percent(70)) text += '\0';
  // After a NUL these bytes lie behind the end of the text, where a reader should not look but a
  // header rewrite must keep them.
  if (bytes.Percent(30)) text += bytes.Random(static_cast<std::size_t>(bytes.Below(100)));
  return MessageBytes(h, text);
}

// A quarter of the files is plain noise, a quarter has a length at or near the 190 bytes of a
// header, and half has a proper layout with odd content.
std::string AnyMessage(Bytes& bytes) {
  switch (bytes.Below(4)) {
    case 0: return bytes.Random(static_cast<std::size_t>(bytes.Below(400)));  // also shorter than a header
    case 1: return bytes.Random(static_cast<std::size_t>(bytes.Pick(std::vector<int>{0, 1, 189, 190, 191})));
    default: return StructuredMessage(bytes);
  }
}

// Every entry below `dir` with its bytes (a symlink is read through; one
// that leads nowhere reads as "(dangling)").
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string key = entry.path().lexically_relative(dir).string();
    // Comes first because a dangling link has nothing to read. A FIFO ends up as "(other)" and is
    // never opened, since reading it could block the test.
    if (entry.is_symlink() && !fs::exists(entry.path())) files[key] = "(dangling)";
    else if (entry.is_regular_file()) files[key] = (entry.is_symlink() ? "(link)" : "") + ReadBytes(entry.path());
    else files[key] = "(other)";
  }
  return files;
}

// The entries whose bytes differ, also those that came or went.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  // A file that was renamed appears twice, under its old and its new name, and a leftover
  // temporary file adds a name of its own.
  std::vector<std::string> names;
  for (const auto& [name, content] : before) {
    auto it = after.find(name);
    if (it == after.end() || it->second != content) names.push_back(name);
  }
  for (const auto& [name, content] : after) {
    if (!before.count(name)) names.push_back(name);
  }
  return names;
}

// A header rewrite of a flag change: the stored bytes, at least a header
// long, with only the attribute word different.
void ExpectOnlyAttributeChanged(std::string old, const std::string& now) {
  // `old` comes from a Snapshot, so the mark of a link is taken off before the bytes are compared.
  if (old.rfind("(link)", 0) == 0) old.erase(0, 6);
  // A file shorter than a header is completed with zeros by the rewrite: 100 stored bytes become
  // 190, the last 90 of them zero except for the attribute word.
  if (old.size() < 190) old.resize(190, '\0');
  ASSERT_EQ(now.size(), old.size());
  for (std::size_t i = 0; i < old.size(); ++i) {
    // The attribute word is at offset 186, low byte first, as MessageBytes writes it.
    if (i == 186 || i == 187) continue;
    ASSERT_EQ(now[i], old[i]) << "byte " << i;
  }
}

// Reads the current message the way the callers do and checks what the
// interface hands out.
void ReadAndCheck(MsgDirArea& area, Bytes& bytes) {
  area.ReadMessage();
  // One less than the field of 36 bytes, also when the file has no NUL in it. The subject has 71
  // of 72 for the same reason.
  EXPECT_LE(area.GetFrom().size(), 35u);
  EXPECT_LE(area.GetTo().size(), 35u);
  EXPECT_LE(area.GetSubject().size(), 71u);
  EXPECT_LE(area.GetDate().size(), 8u);
  EXPECT_LE(area.GetTime().size(), 5u);
  (void)area.GetCost();
  (void)area.GetReplyTo();
  (void)area.GetNextReply();
  (void)area.GetOrig();
  (void)area.GetDest();
  (void)area.Has(Flag::Private);
  (void)area.Has(Flag::Deleted);
  std::uint16_t maxLen = static_cast<std::uint16_t>(bytes.Pick(std::vector<int>{1, 2, 79, 128, 250, 255, 1000}));
  area.RewindText();
  int lines = 0;
  // The end is asked for after each read, so the line whose read reaches the end is not checked in
  // the body.
  for (Text line = area.ReadLine(maxLen); !area.TextEnd(); line = area.ReadLine(maxLen)) {
    EXPECT_LE(line.size(), std::min<std::size_t>(maxLen, Text::kMax));
    // With maxLen 1 a full buffer may give a line for each byte, about 33001, which is still below
    // the limit.
    ASSERT_LT(++lines, kMaxCallerLines) << "the text never ends";
  }
  // A position anywhere, also outside the buffer, reads nothing it should not.
  area.SetTextPos(bytes.Pick(std::vector<std::int32_t>{-1, 0, 189, 190, 33000, 33001, 70000, -70000}));
  // 300 characters are enough to step over an edge of the buffer, for example from 33000 on, and
  // they bound the loop if the end is never reported.
  for (int i = 0; i < 300 && !area.TextEnd(); ++i) (void)area.ReadChar();
  area.RewindText();
}

// A new message of random text: stored whole with its NUL.
void SaveRandomMessage(MsgDirArea& area, const ScratchDir& dir, Bytes& bytes) {
  area.NewMessage();
  area.SetOrig({static_cast<std::uint16_t>(bytes.Below(3)), 1, 2, static_cast<std::uint16_t>(bytes.Below(2))});
  area.SetDest({static_cast<std::uint16_t>(bytes.Below(3)), 3, 4, static_cast<std::uint16_t>(bytes.Below(2))});
  area.SetFrom(Text(bytes.Random(static_cast<std::size_t>(bytes.Below(255)))));
  area.SetDate(Text(bytes.Random(static_cast<std::size_t>(bytes.Below(10)))));
  area.SetTime(Text(bytes.Random(static_cast<std::size_t>(bytes.Below(10)))));
  // 200 lines of 255 bytes are 51000 bytes, more than the 33001-byte buffer takes, so the save
  // must also cope with a text that did not fit.
  for (int i = bytes.Pick(std::vector<int>{0, 10, 200}); i > 0; --i) area.WriteLine(Text(bytes.Random(255)));
  std::int16_t saved = area.SaveNew();
  if (saved == MsgDirArea::kNumbersExhausted) {
    // Only a message numbered 2147483647 leaves no number for a new one.
    EXPECT_TRUE(fs::exists(dir.path() / "area" / "2147483647.MSG"));
    return;
  }
  ASSERT_EQ(saved, 0);
  std::string stored;
  // The case of the extension depends on the files already in the directory, so each spelling is
  // tried until one gives some bytes.
  for (const char* ext : {".msg", ".Msg", ".MSG"}) {
    if (stored.empty()) stored = ReadBytes(dir.path() / "area" / (std::to_string(area.GetMsgNum()) + ext));
  }
  // 190 bytes of header and at least the NUL, even when no line was written.
  ASSERT_GE(stored.size(), 191u);
  EXPECT_EQ(stored.back(), '\0');
}

TEST(MsgFuzzTest, RandomMessageFilesReadWalkAndRewriteSafely) {
  Bytes bytes(20240501);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir dir;
    dir.MakeDir("area");
    dir.MakeDir("outside");
    dir.Put("outside/keep.txt", "kept\r\n");
    const std::vector<std::string> names = {"1.MSG", "2.msg", "7.Msg", "00009.MSG", "-1.MSG", "$FFFF.MSG",
                                            "99999999999.MSG", "2147483647.MSG", "65535.MSG", " 12.MSG",
                                            "+13.MSG", "ABC.MSG", "3.MSG.bak", "14.MSG"};
    // Puts 1 to 8 files. A name can be picked more than once, so there may be fewer in the end.
    for (int i = bytes.Below(8); i >= 0; --i) dir.Put("area/" + bytes.Pick(names), AnyMessage(bytes));
    if (bytes.Percent(30)) dir.MakeDir("area/20.MSG");  // a directory named like a message
    // A rewrite that went through this link would change keep.txt, which the comparison of
    // `outside` at the end of the round shows.
    if (bytes.Percent(30)) fs::create_symlink(dir.path() / "outside" / "keep.txt", dir.path() / "area" / "21.MSG");
    if (bytes.Percent(20)) fs::create_symlink(dir.path() / "outside" / "none", dir.path() / "area" / "22.MSG");
    if (bytes.Percent(20)) ::mkfifo((dir / "area/23.MSG").c_str(), 0644);
    // Taken after the links are made and before the area is opened, so any later difference comes
    // from the area's work.
    const auto outsideBefore = Snapshot(dir.path() / "outside");

    auto area = AreaAt(dir / "area");
    int visited = 0;
    for (area->SeekFrom(bytes.Below(3)); area->Found(); area->SeekNext()) {
      // Fewer than 20 different names can be in the directory and the walk adds none, so 100
      // visits mean that it goes in circles.
      ASSERT_LT(++visited, 100) << "the walk never ends";
      std::int32_t number = area->GetMsgNum();
      ReadAndCheck(*area, bytes);
      const auto before = Snapshot(dir.path() / "area");
      switch (bytes.Below(5)) {
        case 0: {
          // If the message already has both flags as set here, the rewrite may leave every byte as
          // it was, so an empty `changed` is accepted below.
          area->Set(Flag::Crash, true);
          area->Set(Flag::Received, bytes.Percent(50));
          std::int16_t rc = area->UpdateMessage();
          auto changed = Changed(before, Snapshot(dir.path() / "area"));
          if (rc != 0) {
            EXPECT_TRUE(changed.empty()) << "a failed rewrite changed " << changed.front();
          } else if (!changed.empty()) {
            // changed[1] is read only when the check fails, and as the list is not empty it then
            // has at least two names.
            ASSERT_EQ(changed.size(), 1u) << changed[0] << " and " << changed[1];
            // before.at throws for a name that was not there before, so a rewrite that made a new
            // file fails here too.
            ExpectOnlyAttributeChanged(before.at(changed[0]), Snapshot(dir.path() / "area").at(changed[0]));
          }
          break;
        }
        case 1: {
          std::int16_t rc = area->DeleteMessage();
          auto changed = Changed(before, Snapshot(dir.path() / "area"));
          // A delete may take away one entry when it succeeds and must touch nothing when it
          // fails.
          EXPECT_LE(changed.size(), rc == 0 ? 1u : 0u);
          break;
        }
        case 2:
          area->SeekPrev();
          // Comes back from the step to the previous message. Without it the check below would
          // fail and the walk would visit messages again.
          area->SetPosition(number);
          break;
        default:
          break;
      }
      // Neither a rewrite nor a delete may move the position, because SeekNext goes on from it.
      EXPECT_EQ(area->GetMsgNum(), number);
    }
    EXPECT_LT(visited, 100);
    SaveRandomMessage(*area, dir, bytes);
    // Gives -2 to 37, so users below zero are tried as well. The marks go up to 69999, past 16
    // bits.
    std::int32_t user = bytes.Below(40) - 2;
    area->SetLastRead(user, bytes.Below(70000));
    (void)area->GetLastRead(user);
    (void)area->HighestMsgNum();
    (void)area->MessageCount();
    EXPECT_EQ(Snapshot(dir.path() / "outside"), outsideBefore);
    // Finds files written beside the two directories, which neither snapshot would contain.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_TRUE(entry.path().filename() == "area" || entry.path().filename() == "outside") << entry.path();
    }
  }
}

// What found a scan that never ended: rules that FORWARD into the scanned area itself.
TEST(MsgFuzzTest, AWalkCopyingIntoTheDamagedAreaItselfEnds) {
  Bytes bytes(20270104);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir dir;
    dir.MakeDir("area");
    // Some names share a number, such as 2.msg and 0002.MSG, and 2147483646.MSG leaves just one
    // number for copies before they run out.
    const std::vector<std::string> names = {"1.MSG", "2.msg", "0002.MSG", "7.Msg", "00009.MSG", "9.msg",
                                            "2147483646.MSG", "2147483647.MSG", "65535.MSG", "14.MSG"};
    for (int i = bytes.Below(8); i >= 0; --i) dir.Put("area/" + bytes.Pick(names), AnyMessage(bytes));
    auto area = AreaAt(dir / "area");
    // A second object on the same directory, so the reading one does not learn of the new messages
    // through its own saves.
    auto writer = AreaAt(dir / "area");
    testing::WalkCopyingIntoItself(*area, *writer);
  }
}

}  // namespace
}  // namespace ossmek

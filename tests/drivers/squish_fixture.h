// Squish bases built byte by byte for the driver tests: a base header, frames
// in the order given (messages and free frames), and the index of the messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/squish/squish_area.h"
#include "support/scratch_dir.h"
#include "support/test_bases.h"

namespace ossmek::squishtest {

// Assembles Squish bases in memory as two byte strings and gives tests a fixture that puts them in
// a scratch directory. The Put and Get helpers store numbers low byte first, whatever the
// machine's own order. BuildBase lays out the frames first and only then links them and fills in
// the base header and index, since these need offsets and totals known at the end. A test stores
// the result with Write, works on it through the driver, and can look at the raw bytes with Sqd
// and Sqi.
inline void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void Put16(std::string& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2, '\0');
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
// Reading past the end throws std::out_of_range, so a file cut short cannot yield a made-up
// number. The bytes 1C 00 00 00 give 28.
inline std::uint32_t Get32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}
inline std::uint16_t Get16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8);
}
// Adds no NUL and knows no field size: the zeros already in the buffer end the text, and a text
// longer than its field runs into the next one.
inline void PutText(std::string& b, std::size_t at, const std::string& s) { b.replace(at, s.size(), s); }

constexpr std::uint32_t kFrameId = 0xAFAE4453;

struct FrameSpec {
  bool free = false;
  std::string from = "Alice", to = "Bob", subject = "Hello";
  std::uint32_t attributes = 0;
  std::string control = {};          // control information
  std::string text = "Hello\r";      // the text, NUL included when wanted
  std::uint32_t spare = 0;           // frame length beyond the message
  std::uint32_t number = 0;          // 0: the next number
};

struct Built {
  std::string sqd, sqi;
  std::vector<std::uint32_t> offsets;  // of every frame, in order
};

// Frames one after another from offset 256; messages chained in order, free
// frames chained in order; next number one above the last message.
inline Built BuildBase(const std::vector<FrameSpec>& frames, std::uint32_t maxMsgs = 0, std::uint32_t skip = 0) {
  Built out;
  out.sqd.assign(256, '\0');
  std::vector<std::size_t> messages, frees;
  std::uint32_t number = 0;
  std::vector<std::uint32_t> numbers;
  for (const FrameSpec& f : frames) {
    std::uint32_t at = static_cast<std::uint32_t>(out.sqd.size());
    out.offsets.push_back(at);
    std::string header(238, '\0');
    Put32(header, 0, f.attributes);
    PutText(header, 4, f.from);
    PutText(header, 40, f.to);
    PutText(header, 76, f.subject);
    // The date holds years since 1980, month and day in 7, 4 and 5 bits: 18, 7, 4. The time holds
    // hours, minutes and two-second units in 5, 6 and 5 bits: 9, 5, 4.
    Put16(header, 164, 0x24E4);  // 04 Jul 1998
    Put16(header, 166, 0x48A4);  // 09:05:08
    PutText(header, 218, "04 Jul 98  09:05:08");
    std::string body = header + f.control + f.text;
    std::uint32_t length = static_cast<std::uint32_t>(body.size());
    std::string frame(28, '\0');
    Put32(frame, 0, kFrameId);
    // The frame length counts the spare bytes, the message length does not; neither counts the 28
    // bytes of frame header. A default FrameSpec has 238 + 6 = 244 bytes of message, so a first
    // frame at 256 puts the second at 528.
    Put32(frame, 12, length + f.spare);
    Put32(frame, 16, length);
    Put32(frame, 20, static_cast<std::uint32_t>(f.control.size()));
    Put16(frame, 24, f.free ? 1 : 0);
    out.sqd += frame + body + std::string(f.spare, '\0');
    (f.free ? frees : messages).push_back(out.offsets.size() - 1);
    if (!f.free) {
      // A given number also moves the count on: 0, 7, 0 become 1, 7, 8. Give them in rising order,
      // as the index must rise too.
      number = f.number != 0 ? f.number : number + 1;
      numbers.push_back(number);
    }
  }
  // Links the members both ways, with 0 at either end, and stores the first and last offset at
  // firstField and the field after it. It runs after the loop above because a next link needs the
  // offset of a later frame.
  auto chain = [&](const std::vector<std::size_t>& members, std::size_t firstField) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::uint32_t at = out.offsets[members[i]];
      Put32(out.sqd, at + 4, i + 1 < members.size() ? out.offsets[members[i + 1]] : 0);
      Put32(out.sqd, at + 8, i > 0 ? out.offsets[members[i - 1]] : 0);
    }
    Put32(out.sqd, firstField, members.empty() ? 0 : out.offsets[members.front()]);
    Put32(out.sqd, firstField + 4, members.empty() ? 0 : out.offsets[members.back()]);
  };
  chain(messages, 104);
  chain(frees, 112);
  Put16(out.sqd, 0, 256);
  Put32(out.sqd, 4, static_cast<std::uint32_t>(messages.size()));
  // The same value as the count before it; HeaderRefusal rejects a header where the two differ.
  Put32(out.sqd, 8, static_cast<std::uint32_t>(messages.size()));
  Put32(out.sqd, 12, skip);
  Put32(out.sqd, 20, number + 1);
  PutText(out.sqd, 24, "test");
  // The end of the last frame, spare bytes included, which is also the file size.
  Put32(out.sqd, 120, static_cast<std::uint32_t>(out.sqd.size()));
  Put32(out.sqd, 124, maxMsgs);
  Put16(out.sqd, 130, 28);
  // Free frames get no index entry. The numbers list grew only with messages, so numbers[i]
  // belongs to messages[i].
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::string entry(12, '\0');
    Put32(entry, 0, out.offsets[messages[i]]);
    Put32(entry, 4, numbers[i]);
    Put32(entry, 8, ossmek::squish::NameHash(frames[messages[i]].to));
    out.sqi += entry;
  }
  return out;
}

class SquishTest : public ::testing::Test {
 protected:
  std::string Base() const { return dir_ / "base"; }
  // Replaces only the data and index files; a .sql file from earlier work on the same base stays.
  void Write(const Built& b, const std::string& name = "base") const {
    dir_.Put(name + ".sqd", b.sqd);
    dir_.Put(name + ".sqi", b.sqi);
  }
  std::string Sqd(const std::string& name = "base") const { return dir_.Get(name + ".sqd"); }
  std::string Sqi(const std::string& name = "base") const { return dir_.Get(name + ".sqi"); }
  // A failed open is recorded but the area is still returned, so a test that accepts a refused
  // base has to call OpenArea itself.
  std::unique_ptr<SquishArea> Open(const std::string& name = "base") const {
    auto area = std::make_unique<SquishArea>(ossmek::testing::TestBases());
    area->SetPath(Text(dir_ / name));
    EXPECT_EQ(area->OpenArea(), 0);
    return area;
  }
  std::unique_ptr<SquishArea> Create(std::uint16_t maxMsgs = 200, const std::string& name = "base") const {
    auto area = std::make_unique<SquishArea>(ossmek::testing::TestBases());
    area->SetPath(Text(dir_ / name));
    EXPECT_EQ(area->CreateArea(maxMsgs, 10), 0);
    EXPECT_EQ(area->OpenArea(), 0);
    return area;
  }
  // Composes and saves a message the way the actions do.
  static std::int16_t Save(SquishArea& area, const std::string& text, const std::string& to = "Bob") {
    area.NewMessage();
    area.SetFrom(Text("Alice"));
    area.SetTo(Text(to));
    area.SetSubject(Text("Subject"));
    area.SetDate(Text("07-04-97"));
    area.SetTime(Text("09:05:03"));
    area.WriteText(Text(text));
    return area.SaveNew();
  }
  // The lines a caller reads from the current message.
  static std::vector<std::string> Lines(SquishArea& area, std::uint16_t max = 250) {
    std::vector<std::string> lines;
    area.RewindText();
    Text line = area.ReadLine(max);
    // The end shows only after a read has met it, so that read's line is dropped and an empty text
    // gives no lines.
    while (!area.TextEnd()) {
      lines.push_back(line.str());
      line = area.ReadLine(max);
    }
    return lines;
  }

  testing::ScratchDir dir_;
};

}  // namespace ossmek::squishtest

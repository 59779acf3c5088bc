// Hudson message bases built byte by byte for the driver tests, and the
// callers' ways of walking and reading them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/hudson/hudson_area.h"
#include "support/area_reading.h"
#include "support/scratch_dir.h"
#include "support/test_bases.h"

namespace ossmek::hudsontest {

inline std::string Word(std::uint16_t value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

inline std::uint16_t WordAt(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(offset)) |
                                    static_cast<unsigned char>(bytes.at(offset + 1)) << 8);
}

// A length byte, the characters, zeros up to the field size.
inline std::string Counted(const std::string& text, std::size_t field) {
  std::string out(field, '\0');
  out[0] = static_cast<char>(text.size());
  out.replace(1, text.size(), text);
  return out;
}

// One message as a test writes it into the five files.
struct StoredMsg {
  std::uint16_t number = 1;
  std::uint8_t board = 1;
  std::string from = "Alice", to = "Bob", subject = "Hello";
  std::string date = "02-04-98", time = "14:03";
  std::uint8_t msgAttr = 0, netAttr = 0;
  std::uint16_t origNet = 280, origNode = 5, destNet = 280, destNode = 6;
  std::uint8_t origZone = 2, destZone = 2;
  std::string text = "Hello there\r";
  // Set by the base builder unless a test forces them.
  int startBlock = -1, numBlocks = -1;
  int indexNumber = -1;  // what MSGIDX.BBS says (65535: deleted)
  int indexBoard = -1;
};

inline std::string HeaderBytes(const StoredMsg& m, std::uint16_t start, std::uint16_t blocks) {
  std::string h = Word(m.number) + Word(0) + Word(0) + Word(0) + Word(start) + Word(blocks) + Word(m.destNet) +
                  Word(m.destNode) + Word(m.origNet) + Word(m.origNode);
  h += static_cast<char>(m.destZone);
  h += static_cast<char>(m.origZone);
  h += Word(0);  // cost
  h += static_cast<char>(m.msgAttr);
  h += static_cast<char>(m.netAttr);
  h += static_cast<char>(m.board);
  h += Counted(m.time, 6) + Counted(m.date, 9) + Counted(m.to, 36) + Counted(m.from, 36) + Counted(m.subject, 73);
  return h;
}

// Text records: a length byte and 255 characters each.
inline std::string TextBlocks(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  do {
    std::string piece = text.substr(at, 255);
    out += static_cast<char>(piece.size()) + piece + std::string(255 - piece.size(), '\0');
    at += 255;
  } while (at < text.size());
  return out;
}

inline std::string InfoBytes(std::uint16_t low, std::uint16_t high, std::uint16_t total,
                             const std::vector<std::pair<int, std::uint16_t>>& boards = {}) {
  std::string info = Word(low) + Word(high) + Word(total) + std::string(400, '\0');
  for (auto [board, count] : boards) info.replace(6 + 2 * (board - 1), 2, Word(count));
  return info;
}

// Writes the five files of a base holding `messages` (in this order) into `dir`.
inline void WriteBase(const testing::ScratchDir& dir, const std::vector<StoredMsg>& messages,
                      const std::string& upperOrLower = "lower") {
  auto name = [&](std::string upper) {
    if (upperOrLower == "lower")
      for (char& c : upper) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return upper;
  };
  std::string hdr, idx, toidx, txt;
  std::uint16_t high = 0, total = 0;
  std::vector<std::pair<int, std::uint16_t>> counts;
  std::vector<std::uint16_t> perBoard(201, 0);
  for (const StoredMsg& m : messages) {
    std::string blocks = TextBlocks(m.text);
    auto start = static_cast<std::uint16_t>(m.startBlock >= 0 ? m.startBlock : static_cast<int>(txt.size() / 256));
    auto count = static_cast<std::uint16_t>(m.numBlocks >= 0 ? m.numBlocks : static_cast<int>(blocks.size() / 256));
    txt += blocks;
    hdr += HeaderBytes(m, start, count);
    std::uint16_t indexNumber = m.indexNumber >= 0 ? static_cast<std::uint16_t>(m.indexNumber) : m.number;
    idx += Word(indexNumber) + static_cast<char>(m.indexBoard >= 0 ? m.indexBoard : m.board);
    toidx += Counted((m.msgAttr & 0x01) ? "* Deleted *" : m.to, 36);
    if (m.number > high) high = m.number;
    if (!(m.msgAttr & 0x01)) {
      ++total;
      if (m.board >= 1 && m.board <= 200) ++perBoard[m.board];
    }
  }
  for (int b = 1; b <= 200; ++b)
    if (perBoard[b] != 0) counts.emplace_back(b, perBoard[b]);
  dir.Put(name("MSGINFO.BBS"), InfoBytes(1, high, total, counts));
  dir.Put(name("MSGHDR.BBS"), hdr);
  dir.Put(name("MSGIDX.BBS"), idx);
  dir.Put(name("MSGTOIDX.BBS"), toidx);
  dir.Put(name("MSGTXT.BBS"), txt);
}

// The storage text of a board: three digits, then the directory.
inline Text BoardPath(int board, const std::string& dir) {
  std::string number = std::to_string(board);
  return Text(std::string(3 - std::min<std::size_t>(3, number.size()), '0') + number + dir);
}

inline std::unique_ptr<HudsonArea> BoardAt(int board, const std::string& dir) {
  auto area = std::make_unique<HudsonArea>(ossmek::testing::TestBases());
  area->SetPath(BoardPath(board, dir));
  EXPECT_EQ(area->OpenArea(), 0);
  return area;
}

using testing::CallerLines;

// The text as the callers read it, wrapped pieces joined again.
inline std::string WholeText(MessageArea& area) {
  std::string text;
  area.RewindText();
  Text line = area.ReadLine(250);
  while (!area.TextEnd()) {
    text += line.str();
    if (!area.LineWrapped()) text += '\r';
    line = area.ReadLine(250);
  }
  return text;
}

// Message numbers met by SeekFrom 1 and SeekNext, each read as the scan does.
inline std::vector<std::int32_t> WalkNumbers(MessageArea& area) {
  std::vector<std::int32_t> numbers;
  for (area.SeekFrom(1); area.Found(); area.SeekNext()) {
    area.ReadMessage();
    numbers.push_back(area.GetMsgNum());
  }
  return numbers;
}

}  // namespace ossmek::hudsontest

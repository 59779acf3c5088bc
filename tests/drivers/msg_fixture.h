// Small helpers for the *.MSG driver tests: message files built byte by byte
// and the callers' way of reading a text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drivers/msg/msg_dir_area.h"
#include "support/area_reading.h"
#include "support/scratch_dir.h"
#include "support/test_bases.h"

namespace ossmek::msgtest {

namespace fs = std::filesystem;

// The fields of a message file header, as a test writes them.
struct HeaderSpec {
  std::string from, to, subject, dateTime = "01 Jan 98  00:00:00";
  std::uint16_t destNode = 0, origNode = 0, origNet = 0, destNet = 0;
  std::uint16_t cost = 0, replyTo = 0, attribute = 0, nextReply = 0;
};

inline void PutWord(std::string& buf, std::size_t offset, std::uint16_t value) {
  buf[offset] = static_cast<char>(value & 0xFF);
  buf[offset + 1] = static_cast<char>(value >> 8);
}

inline void PutField(std::string& buf, std::size_t offset, std::size_t size, const std::string& text) {
  for (std::size_t i = 0; i < size && i < text.size(); ++i) buf[offset + i] = text[i];
}

// Header followed by `text`; the NUL terminator is the caller's business.
inline std::string MessageBytes(const HeaderSpec& h, const std::string& text) {
  std::string buf(190, '\0');
  PutField(buf, 0, 36, h.from);
  PutField(buf, 36, 36, h.to);
  PutField(buf, 72, 72, h.subject);
  PutField(buf, 144, 20, h.dateTime);
  PutWord(buf, 166, h.destNode);
  PutWord(buf, 168, h.origNode);
  PutWord(buf, 170, h.cost);
  PutWord(buf, 172, h.origNet);
  PutWord(buf, 174, h.destNet);
  PutWord(buf, 184, h.replyTo);
  PutWord(buf, 186, h.attribute);
  PutWord(buf, 188, h.nextReply);
  return buf + text;
}

inline void WriteMessage(const fs::path& file, const HeaderSpec& h, const std::string& text) {
  testing::WriteBytes(file, MessageBytes(h, text + std::string(1, '\0')));
}

inline std::unique_ptr<MsgDirArea> AreaAt(const std::string& dir, RunBases& bases = ossmek::testing::TestBases()) {
  auto area = std::make_unique<MsgDirArea>(bases);
  area->SetPath(Text(dir));
  EXPECT_EQ(area->OpenArea(), 0);
  return area;
}

using testing::CallerLines;
using testing::WalkNumbers;

}  // namespace ossmek::msgtest

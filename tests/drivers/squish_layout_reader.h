// A Squish base read the way other Squish programs read it, straight from the
// published layout and sharing no code with the driver: the base header, the
// message chain from its first frame, the index, and each message's control
// information split at its ^A bytes and its text up to the first NUL.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ossmek::squishtest {

struct ForeignMessage {
  std::uint32_t offset = 0;
  std::string from, to, subject;
  std::vector<std::string> control;  // each without its ^A
  std::string text;                  // up to the first NUL
};

struct ForeignBase {
  std::uint32_t count = 0, highWater = 0, nextNumber = 0, maxMessages = 0;
  std::uint16_t keepDays = 0;
  std::vector<ForeignMessage> chain;  // in chain order
  std::vector<std::uint32_t> indexOffsets, indexNumbers;
};

namespace foreign {

inline std::uint32_t U32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  return v;
}
inline std::uint16_t U16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8);
}
inline std::string Zstring(const std::string& b, std::size_t at, std::size_t size) {
  std::string s = b.substr(at, size);
  return s.substr(0, s.find('\0'));
}

}  // namespace foreign

// Walks the chain the base header names; a broken link fails the test.
inline ForeignBase ReadForeign(const std::string& sqd, const std::string& sqi) {
  using namespace foreign;
  ForeignBase base;
  const std::uint16_t headerLength = U16(sqd, 0);
  base.count = U32(sqd, 4);
  base.highWater = U32(sqd, 16);
  base.nextNumber = U32(sqd, 20);
  base.maxMessages = U32(sqd, 124);
  base.keepDays = U16(sqd, 128);
  const std::uint16_t frameHeader = U16(sqd, 130);
  std::uint32_t prev = 0;
  for (std::uint32_t at = U32(sqd, 104); at != 0;) {
    const bool frame = at >= headerLength && at + 28 <= sqd.size() && U32(sqd, at) == 0xAFAE4453u && U16(sqd, at + 24) == 0;
    EXPECT_TRUE(frame) << "a message frame at " << at;
    if (!frame || base.chain.size() > sqd.size() / 28) break;
    EXPECT_EQ(U32(sqd, at + 8), prev) << "prev link of " << at;
    const std::uint32_t messageLength = U32(sqd, at + 16), controlLength = U32(sqd, at + 20);
    const std::size_t header = at + frameHeader;
    ForeignMessage m;
    m.offset = at;
    m.from = Zstring(sqd, header + 4, 36);
    m.to = Zstring(sqd, header + 40, 36);
    m.subject = Zstring(sqd, header + 76, 72);
    std::string control = Zstring(sqd, header + 238, controlLength);
    for (std::size_t i = 0; i < control.size();) {
      std::size_t next = control.find('\x01', i + 1);
      if (control[i] == '\x01') m.control.push_back(control.substr(i + 1, next - i - 1));
      i = next == std::string::npos ? control.size() : next;
    }
    m.text = Zstring(sqd, header + 238 + controlLength, messageLength - 238 - controlLength);
    base.chain.push_back(m);
    prev = at;
    at = U32(sqd, at + 4);
  }
  EXPECT_EQ(U32(sqd, 108), prev) << "last frame";
  for (std::size_t at = 0; at + 12 <= sqi.size(); at += 12) {
    base.indexOffsets.push_back(U32(sqi, at));
    base.indexNumbers.push_back(U32(sqi, at + 4));
  }
  return base;
}

// Why a Squish program that opens bases without the lock would refuse this
// base header (the checks of the widely used message API, from the published
// layout); empty when it accepts it.
inline std::string HeaderRefusal(const std::string& sqd) {
  using namespace foreign;
  if (sqd.size() < 136) return "header cut short";
  const std::uint32_t length = U16(sqd, 0), count = U32(sqd, 4), highest = U32(sqd, 8), next = U32(sqd, 20);
  const std::uint32_t first = U32(sqd, 104), last = U32(sqd, 108), firstFree = U32(sqd, 112);
  const std::uint32_t lastFree = U32(sqd, 116), end = U32(sqd, 120);
  std::string why;
  auto check = [&why](bool ok, const std::string& what) {
    if (!ok) why += (why.empty() ? "" : ", ") + what;
  };
  check(count == highest, "num_msg " + std::to_string(count) + " != high_msg " + std::to_string(highest));
  check(std::uint64_t{count} <= std::uint64_t{next} + 1, "num_msg past uid+1");
  check(std::uint64_t{highest} <= std::uint64_t{next} + 1, "high_msg past uid+1");
  check(end != 0, "end_frame 0");
  check(first <= end && last <= end && firstFree <= end && lastFree <= end, "a frame offset past end_frame");
  check(length >= 256 && length < 1024, "len " + std::to_string(length));
  return why;
}

// The chain and the index name the same frames in the same order, as many as the header counts.
inline void ExpectConsistent(const ForeignBase& base) {
  std::vector<std::uint32_t> chain;
  for (const ForeignMessage& m : base.chain) chain.push_back(m.offset);
  EXPECT_EQ(base.indexOffsets, chain);
  EXPECT_EQ(base.count, chain.size());
  for (std::size_t i = 1; i < base.indexNumbers.size(); ++i) EXPECT_LT(base.indexNumbers[i - 1], base.indexNumbers[i]);
  if (!base.indexNumbers.empty()) {
    EXPECT_GT(base.nextNumber, base.indexNumbers.back());
  }
}

}  // namespace ossmek::squishtest

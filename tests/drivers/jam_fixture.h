// JAM bases for the tests, built and taken apart byte by byte, independently
// of the driver: the four files' layouts written out field by field.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.h"

namespace ossmek::jamtest {

// Grows the string with zero bytes when the field would end past it, so a block can be started
// from an empty string. The low byte goes first: 0x0102 is stored as 02 01.
inline void PutU16(std::string& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2, '\0');
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

inline void PutU32(std::string& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// A field that does not fit whole in the string reads as 0, so a cut-off file cannot be told here
// from one that stores a zero.
inline std::uint32_t GetU32(const std::string& b, std::size_t at) {
  if (at + 4 > b.size()) return 0;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

inline std::uint16_t GetU16(const std::string& b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  // Each byte goes through unsigned char first: where plain char is signed, a byte such as 0xFF
  // would widen to a negative number and spoil the other half.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

inline std::string U32(std::uint32_t v) {
  std::string b;
  PutU32(b, 0, v);
  return b;
}

// The standard CRC-32 of the lower-cased text, without the final inversion.
inline std::uint32_t StandardNameCrc(const std::string& s) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : s) {
    // Only the ASCII capitals are folded, so "SYSOP" and "Sysop" give one value while bytes above
    // 0x7F count as they stand.
    unsigned char byte = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc;
}

struct Sub {
  std::uint16_t id;
  std::string data;
};

// The defaults describe a well-formed message. The overrides are 64-bit so that -1 can mean "not
// given" while 0 and 0xFFFFFFFF can still be stated.
struct MessageSpec {
  std::vector<Sub> subfields;
  std::string text = {};
  std::uint32_t attribute = 0;
  std::uint32_t dateWritten = 868008300;  // 1997-07-04 09:25:00
  std::uint32_t replyTo = 0, firstReply = 0, cost = 0;
  bool signature = true;
  bool emptyIndex = false;  // the index record emptied as deleting programs do
  std::int64_t statedSubfieldLength = -1;  // -1: the true length
  std::int64_t textOffset = -1, textLength = -1;  // -1: where the text really is
  std::uint16_t reserved = 0;  // the header's reserved word
};

// Each subfield is an 8-byte head (id, zero word, data length) followed by its data without
// padding: {2, "a"} takes 9 bytes.
inline std::string SubfieldBytes(const std::vector<Sub>& subs) {
  std::string out;
  for (const Sub& s : subs) {
    std::string head;
    PutU16(head, 0, s.id);
    PutU16(head, 2, 0);
    PutU32(head, 4, static_cast<std::uint32_t>(s.data.size()));
    out += head + s.data;
  }
  return out;
}

inline std::string InfoBlock(std::uint32_t baseNumber, std::uint32_t active, std::uint32_t modCounter = 0) {
  std::string b(1024, '\0');
  // The length 4 matters: without it the string would end at the NUL, three bytes would replace
  // four, and the block would shrink to 1023.
  b.replace(0, 4, std::string("JAM\0", 4));
  PutU32(b, 4, 900000000);
  PutU32(b, 8, modCounter);
  PutU32(b, 12, active);
  PutU32(b, 16, 0xFFFFFFFF);
  PutU32(b, 20, baseNumber);
  return b;
}

struct BaseFiles {
  std::string jhr, jdt, jdx, jlr;
};

inline std::string ToOf(const MessageSpec& m) {
  for (const Sub& s : m.subfields)
    if (s.id == 3) return s.data;
  return "";
}

// Offsets are taken from the sizes of the files built so far, before each append. The first header
// lies at 1024; with Plain("a", "All", "one", "One\r") it has 76 + 31 bytes, so the second lies at
// 1131 and its text at 4.
inline BaseFiles BuildBase(const std::vector<MessageSpec>& messages, std::uint32_t baseNumber = 1) {
  BaseFiles f;
  std::uint32_t active = 0;
  for (const MessageSpec& m : messages) active += m.emptyIndex ? 0 : 1;
  f.jhr = InfoBlock(baseNumber, active);
  std::uint32_t number = baseNumber;
  for (const MessageSpec& m : messages) {
    std::string subs = SubfieldBytes(m.subfields);
    std::string h(76, '\0');
    if (m.signature) h.replace(0, 4, std::string("JAM\0", 4));
    PutU16(h, 4, 1);
    PutU16(h, 6, m.reserved);
    // A stated length changes only this field; the real subfields are still written and the next
    // header follows them.
    PutU32(h, 8, m.statedSubfieldLength >= 0 ? static_cast<std::uint32_t>(m.statedSubfieldLength)
                                             : static_cast<std::uint32_t>(subs.size()));
    PutU32(h, 16, 0xFFFFFFFF);
    PutU32(h, 20, 0xFFFFFFFF);
    PutU32(h, 24, m.replyTo);
    PutU32(h, 28, m.firstReply);
    PutU32(h, 36, m.dateWritten);
    PutU32(h, 48, number);
    PutU32(h, 52, m.attribute);
    auto given = [](std::int64_t value, std::size_t otherwise) {
      return static_cast<std::uint32_t>(value >= 0 ? static_cast<std::uint64_t>(value) : otherwise);
    };
    // Stating an offset or length does not move the text, which is still appended at the end. This
    // lets a header point at another message's text.
    PutU32(h, 60, given(m.textOffset, f.jdt.size()));
    PutU32(h, 64, given(m.textLength, m.text.size()));
    PutU32(h, 68, 0xFFFFFFFF);
    PutU32(h, 72, m.cost);
    std::uint32_t offset = static_cast<std::uint32_t>(f.jhr.size());
    f.jhr += h + subs;
    f.jdt += m.text;
    // An emptied message keeps its header, text and number. The offset marks the record as
    // emptied, not the CRC: a message without a recipient also has the CRC 0xFFFFFFFF.
    f.jdx += m.emptyIndex ? U32(0xFFFFFFFF) + U32(0xFFFFFFFF) : U32(StandardNameCrc(ToOf(m))) + U32(offset);
    ++number;
  }
  return f;
}

inline void WriteBase(const std::filesystem::path& base, const BaseFiles& f) {
  testing::WriteBytes(base.string() + ".jhr", f.jhr);
  testing::WriteBytes(base.string() + ".jdt", f.jdt);
  testing::WriteBytes(base.string() + ".jdx", f.jdx);
  testing::WriteBytes(base.string() + ".jlr", f.jlr);
}

// A message with the usual fields.
inline MessageSpec Plain(const std::string& from, const std::string& to, const std::string& subject,
                         const std::string& text) {
  return MessageSpec{.subfields = {{2, from}, {3, to}, {6, subject}}, .text = text};
}

// One message header as stored, with its subfields.
struct StoredHeader {
  std::uint32_t offset = 0;
  std::string raw;  // the 76 header bytes
  std::vector<Sub> subfields;
  std::uint32_t Field(std::size_t at) const { return GetU32(raw, at); }
};

struct StoredIndex {
  std::uint32_t crc = 0, offset = 0;
};

// The files of a base taken apart: header-information block, index, and the
// header each index record points at.
struct StoredBase {
  std::string jhr, jdt, jdx;
  std::uint32_t ModCounter() const { return GetU32(jhr, 8); }
  std::uint32_t Active() const { return GetU32(jhr, 12); }
  std::uint32_t BaseNumber() const { return GetU32(jhr, 20); }
  // Emptied records stay in the list, so entry i belongs to message BaseNumber() + i. A last
  // record shorter than 8 bytes is dropped.
  std::vector<StoredIndex> Index() const {
    std::vector<StoredIndex> out;
    for (std::size_t at = 0; at + 8 <= jdx.size(); at += 8) out.push_back({GetU32(jdx, at), GetU32(jdx, at + 4)});
    return out;
  }
  // The offset must lie within the header file, or substr throws; callers skip emptied index
  // records first.
  StoredHeader HeaderAt(std::uint32_t offset) const {
    StoredHeader h;
    h.offset = offset;
    h.raw = jhr.substr(offset, 76);
    std::size_t at = offset + 76, end = at + h.Field(8);
    // Stops at the stated subfield length or the end of the file, whichever comes first, so a
    // cut-off header yields the subfields whose heads are still there.
    while (at + 8 <= end && at + 8 <= jhr.size()) {
      std::uint32_t length = GetU32(jhr, at + 4);
      h.subfields.push_back({GetU16(jhr, at), jhr.substr(at + 8, length)});
      at += 8 + length;
    }
    return h;
  }
  // Throws when the text offset is past the end of the text file; a length reaching past it is cut
  // short.
  std::string TextOf(const StoredHeader& h) const { return jdt.substr(h.Field(60), h.Field(64)); }
};

// The result is a copy of the files at this moment, so a test reads again after each change.
inline StoredBase ReadStored(const std::string& base) {
  StoredBase s;
  s.jhr = testing::ReadBytes(base + ".jhr");
  s.jdt = testing::ReadBytes(base + ".jdt");
  s.jdx = testing::ReadBytes(base + ".jdx");
  return s;
}

}  // namespace ossmek::jamtest

// The message flags of the area interface (Has and Set), implemented once
// over a table of where each storage kind keeps each flag.
//
// How a driver plugs in its table:
//
//   class SquishArea final : public FlagsFromTable<SquishArea> {
//    public:
//     // Where each flag lives: a bit of one of the driver's attribute words.
//     static constexpr FlagTable kFlagBits = MakeFlagTable({
//         {Flag::Private, {0, 0x0001}}, {Flag::Crash, {0, 0x0002}}, ...});
//     // The attribute word `word` of the current message, and its change.
//     std::uint32_t FlagWord(int word) const;
//     void PutFlagWord(int word, std::uint32_t value);
//   };
//
// A flag the table leaves out is one the storage kind does not keep: setting
// it does nothing and it reads as not set. Several words (Hudson keeps
// MsgAttr and NetAttr) are told apart by the `word` number. A driver that must
// do more for one flag (a dirty mark, a flag kept elsewhere) still overrides
// that operation and calls TableHas/TableSet for the others. The calls bind
// statically: no cost over hand-written ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "area/message_area.h"

namespace ossmek {

// One flag's place: the bits `mask` of attribute word `word` (mask 0: not kept).
struct FlagBit {
  int word = 0;
  std::uint32_t mask = 0;
};
using FlagTable = std::array<FlagBit, kFlagCount>;

// Builds a table from (flag, place) pairs in any order.
constexpr FlagTable MakeFlagTable(std::initializer_list<std::pair<Flag, FlagBit>> places) {
  FlagTable table{};
  for (const auto& [flag, bit] : places) table[static_cast<std::size_t>(flag)] = bit;
  return table;
}

template <typename Driver, typename Base = MessageArea>
class FlagsFromTable : public Base {
 public:
  using Base::Base;

  bool Has(Flag flag) override { return TableHas(flag); }
  void Set(Flag flag, bool on) override { TableSet(flag, on); }

 protected:
  bool TableHas(Flag flag) const {
    const FlagBit& bit = Driver::kFlagBits[static_cast<std::size_t>(flag)];
    return bit.mask != 0 && (static_cast<const Driver&>(*this).FlagWord(bit.word) & bit.mask) != 0;
  }
  void TableSet(Flag flag, bool on) {
    const FlagBit& bit = Driver::kFlagBits[static_cast<std::size_t>(flag)];
    if (bit.mask == 0 || flag == Flag::Deleted) return;
    Driver& driver = static_cast<Driver&>(*this);
    const std::uint32_t word = driver.FlagWord(bit.word);
    driver.PutFlagWord(bit.word, on ? (word | bit.mask) : (word & ~bit.mask));
  }
};

}  // namespace ossmek

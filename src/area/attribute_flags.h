// The message flags of the area interface (SetLocal ... IsFileRequest, and
// IsDeleted), implemented once over a table of where each storage kind keeps
// each flag.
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
// that operation. The calls bind statically: no cost over hand-written ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "area/message_area.h"

namespace ossmek {

enum class Flag : std::uint8_t {
  Local,
  Received,
  Private,
  Crash,
  KillSent,
  Sent,
  FileAttach,
  ReturnReceiptRequest,
  AuditRequest,
  IsReturnReceipt,
  FileRequest,
  Deleted,  // read only: IsDeleted
};
inline constexpr std::size_t kFlagCount = static_cast<std::size_t>(Flag::Deleted) + 1;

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

  void SetLocal(bool on) override { Put(Flag::Local, on); }
  void SetReceived(bool on) override { Put(Flag::Received, on); }
  void SetPrivate(bool on) override { Put(Flag::Private, on); }
  void SetCrash(bool on) override { Put(Flag::Crash, on); }
  void SetKillSent(bool on) override { Put(Flag::KillSent, on); }
  void SetSent(bool on) override { Put(Flag::Sent, on); }
  void SetFileAttach(bool on) override { Put(Flag::FileAttach, on); }
  void SetReturnReceiptRequest(bool on) override { Put(Flag::ReturnReceiptRequest, on); }
  void SetAuditRequest(bool on) override { Put(Flag::AuditRequest, on); }
  void SetIsReturnReceipt(bool on) override { Put(Flag::IsReturnReceipt, on); }
  void SetFileRequest(bool on) override { Put(Flag::FileRequest, on); }

  bool IsLocal() override { return Has(Flag::Local); }
  bool IsReceived() override { return Has(Flag::Received); }
  bool IsPrivate() override { return Has(Flag::Private); }
  bool IsCrash() override { return Has(Flag::Crash); }
  bool IsKillSent() override { return Has(Flag::KillSent); }
  bool IsSent() override { return Has(Flag::Sent); }
  bool IsFileAttach() override { return Has(Flag::FileAttach); }
  bool IsReturnReceiptRequest() override { return Has(Flag::ReturnReceiptRequest); }
  bool IsAuditRequest() override { return Has(Flag::AuditRequest); }
  bool IsReturnReceipt() override { return Has(Flag::IsReturnReceipt); }
  bool IsFileRequest() override { return Has(Flag::FileRequest); }
  bool IsDeleted() override { return Has(Flag::Deleted); }

 protected:
  bool Has(Flag flag) const {
    const FlagBit& bit = Driver::kFlagBits[static_cast<std::size_t>(flag)];
    return bit.mask != 0 && (static_cast<const Driver&>(*this).FlagWord(bit.word) & bit.mask) != 0;
  }
  void Put(Flag flag, bool on) {
    const FlagBit& bit = Driver::kFlagBits[static_cast<std::size_t>(flag)];
    if (bit.mask == 0) return;
    Driver& driver = static_cast<Driver&>(*this);
    const std::uint32_t word = driver.FlagWord(bit.word);
    driver.PutFlagWord(bit.word, on ? (word | bit.mask) : (word & ~bit.mask));
  }
};

}  // namespace ossmek

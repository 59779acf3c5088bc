// A message area with nothing in it: every field empty, no flag set, no
// text, nothing stored (every change answers 1). A check reads the rules
// against it, and test doubles start from it and override what they keep.
#pragma once

#include <cstdint>

#include "area/attribute_flags.h"
#include "area/message_area.h"

namespace ossmek {

class BlankArea : public FlagsFromTable<BlankArea> {
 public:
  // Each mask is 0, so Has answers false and Put returns before either function below is called.
  // They are there because the template's code names them.
  static constexpr FlagTable kFlagBits{};  // keeps no flag
  std::uint32_t FlagWord(int) const { return 0; }
  void PutFlagWord(int, std::uint32_t) {}

  void SetPath(const Text&) override {}
  [[nodiscard]] std::int16_t OpenArea() override { return 0; }
  [[nodiscard]] std::int16_t CloseArea() override { return 0; }
  [[nodiscard]] std::int16_t CreateArea(std::uint16_t, std::uint16_t) override { return 0; }
  void SetDest(const FtnAddress&) override {}
  void SetOrig(const FtnAddress&) override {}
  void SetFrom(const Text&) override {}
  void SetTo(const Text&) override {}
  void SetSubject(const Text&) override {}
  void SetReplyTo(std::int32_t) override {}
  void SetDate(const Text&) override {}
  void SetTime(const Text&) override {}
  void WriteText(const Text&) override {}
  void WriteLine(const Text&) override {}
  [[nodiscard]] std::int16_t SaveNew() override { return 1; }
  char ReadChar() override { return 0; }
  bool TextEnd() override { return true; }
  Text ReadLine(std::uint16_t) override { return Text(); }
  Text GetFrom() override { return Text(); }
  Text GetTo() override { return Text(); }
  Text GetSubject() override { return Text(); }
  Text GetDate() override { return Text(); }
  Text GetTime() override { return Text(); }
  std::int32_t GetMsgNum() override { return 0; }
  FtnAddress GetOrig() override { return FtnAddress(); }
  FtnAddress GetDest() override { return FtnAddress(); }
  void ReadMessage() override {}
  void RewindText() override {}
  void NewMessage() override {}
  void SeekFrom(std::int32_t) override {}
  void SeekNext() override {}
  bool Found() override { return false; }
  std::int32_t HighestMsgNum() override { return 0; }
  void SetAreaKind(MailKind) override {}
  [[nodiscard]] std::int16_t UpdateMessage() override { return 1; }
  [[nodiscard]] std::int16_t DeleteMessage() override { return 1; }
  std::int32_t GetTextPos() override { return 0; }
  void SetTextPos(std::int32_t) override {}
};

}  // namespace ossmek

// What two composings of one message share, as a base gives it back: the
// names and the subject as the base keeps them, and the text without its
// control lines (a new MSGID, the driver's own address and time kludges)
// and without the bytes readers pass over. The date is left out too: a
// message composed again is dated again. Used to know a message an
// interrupted run saved when the rerun composes it again
// (unconfirmed_saves.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "area/message_area.h"

namespace ossmek {

using Fingerprint = std::size_t;

// The text as it goes into a fingerprint, a byte at a time: lines end at
// CR; LF, soft CR and NUL are passed over as readers do; control lines and
// empty lines at the end count for nothing.
class TextFingerprint {
 public:
  void Add(char c);
  void Add(std::string_view bytes) {
    for (char c : bytes) Add(c);
  }
  // The fingerprint with the header fields of `area`'s current message.
  Fingerprint Of(MessageArea& area);

 private:
  void EndLine();
  std::string kept_;
  std::string line_;
  std::size_t emptyLines_ = 0;
};

// The fingerprint of the message `area` read last.
Fingerprint FingerprintOfRead(MessageArea& area);

// A message being composed in `inner`, passed on to it call by call, whose
// fingerprint is taken as it is written (the message is not read back: a
// composed message is no read one in every driver).
class FingerprintingArea final : public MessageArea {
 public:
  explicit FingerprintingArea(MessageArea& inner) : inner_(inner) {}
  // After the composing: the fingerprint of what was composed.
  Fingerprint Composed() { return text_.Of(inner_); }

  void SetPath(const Text& path) override { inner_.SetPath(path); }
  std::int16_t OpenArea() override { return inner_.OpenArea(); }
  std::int16_t CloseArea() override { return inner_.CloseArea(); }
  std::int16_t CreateArea(std::uint16_t maxMsgs, std::uint16_t keepDays) override {
    return inner_.CreateArea(maxMsgs, keepDays);
  }
  bool AreaExists() override { return inner_.AreaExists(); }
  bool OpenCreatesBase() override { return inner_.OpenCreatesBase(); }
  bool Lock() override { return inner_.Lock(); }
  bool Unlock() override { return inner_.Unlock(); }

  void SetDest(const FtnAddress& addr) override { inner_.SetDest(addr); }
  void SetOrig(const FtnAddress& addr) override { inner_.SetOrig(addr); }
  void SetFrom(const Text& name) override { inner_.SetFrom(name); }
  void SetTo(const Text& name) override { inner_.SetTo(name); }
  void SetSubject(const Text& subject) override { inner_.SetSubject(subject); }
  void SetReplyTo(std::int32_t num) override { inner_.SetReplyTo(num); }
  void SetDate(const Text& date) override { inner_.SetDate(date); }
  void SetTime(const Text& time) override { inner_.SetTime(time); }
  void WriteText(const Text& s) override {
    text_.Add(s.view());
    inner_.WriteText(s);
  }
  void WriteLine(const Text& s) override {
    text_.Add(s.view());
    text_.Add('\r');
    inner_.WriteLine(s);
  }
  // Control lines count for nothing, wherever the driver keeps them.
  void WriteKludge(const Text& s) override { inner_.WriteKludge(s); }
  void WriteSeenBy(const Text& value) override { inner_.WriteSeenBy(value); }
  std::int16_t SaveNew() override { return inner_.SaveNew(); }

  bool Has(Flag flag) override { return inner_.Has(flag); }
  void Set(Flag flag, bool on) override { inner_.Set(flag, on); }

  char ReadChar() override { return inner_.ReadChar(); }
  bool TextEnd() override { return inner_.TextEnd(); }
  Text ReadLine(std::uint16_t maxLen) override { return inner_.ReadLine(maxLen); }
  bool LineWrapped() override { return inner_.LineWrapped(); }

  Text GetFrom() override { return inner_.GetFrom(); }
  Text GetTo() override { return inner_.GetTo(); }
  Text GetSubject() override { return inner_.GetSubject(); }
  Text GetDate() override { return inner_.GetDate(); }
  Text GetTime() override { return inner_.GetTime(); }
  Text GetTimeWithSeconds() override { return inner_.GetTimeWithSeconds(); }
  std::int32_t GetMsgNum() override { return inner_.GetMsgNum(); }
  FtnAddress GetOrig() override { return inner_.GetOrig(); }
  FtnAddress GetDest() override { return inner_.GetDest(); }

  void ReadMessage() override { inner_.ReadMessage(); }
  void RewindText() override { inner_.RewindText(); }
  void NewMessage() override { inner_.NewMessage(); }
  void SeekFrom(std::int32_t num) override { inner_.SeekFrom(num); }
  void SeekNext() override { inner_.SeekNext(); }
  bool Found() override { return inner_.Found(); }
  std::int32_t HighestMsgNum() override { return inner_.HighestMsgNum(); }
  void SetAreaKind(MailKind kind) override { inner_.SetAreaKind(kind); }

  std::int16_t UpdateMessage() override { return inner_.UpdateMessage(); }
  std::int16_t DeleteMessage() override { return inner_.DeleteMessage(); }
  std::int32_t GetTextPos() override { return inner_.GetTextPos(); }
  void SetTextPos(std::int32_t pos) override { inner_.SetTextPos(pos); }
  std::int64_t FixWalk() override { return inner_.FixWalk(); }
  bool TakeIntoWalk() override { return inner_.TakeIntoWalk(); }
  std::uint32_t TakePurgedCount() override { return inner_.TakePurgedCount(); }
  std::int16_t ReadError() const override { return inner_.ReadError(); }
  bool TextIsAscii() override { return inner_.TextIsAscii(); }
  void ReadToTextEnd() override { inner_.ReadToTextEnd(); }
  std::string CommitKey() override { return inner_.CommitKey(); }
  std::function<int()> CommitOfChanges() override { return inner_.CommitOfChanges(); }
  std::string StoredIdentity() override { return inner_.StoredIdentity(); }

 private:
  MessageArea& inner_;
  TextFingerprint text_;
};

}  // namespace ossmek

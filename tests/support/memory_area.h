// An in-memory MessageArea for tests and benchmarks: messages live in a
// shared vector so that two objects on the same "base" see each other's writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "area/attribute_flags.h"
#include "area/blank_area.h"
#include "area/message_area.h"

namespace ossmek::testing {

// Keeps a message base in memory behind the MessageArea interface. Getters, setters, flags and
// text calls work on the area's own working record, and SaveNew, UpdateMessage and DeleteMessage
// carry changes to the messages of the shared base. A reader seeks, checks Found, then calls
// ReadMessage to copy the message into the record; a writer calls NewMessage, fills the record and
// saves it. The position is a message number, 0 meaning no message, and seeking alone leaves the
// old record in place.
struct MemoryMessage {
  std::int32_t number = 0;
  std::string from, to, subject;
  std::string date = "01-01-98", time = "00:00:00";
  FtnAddress orig, dest;
  std::uint16_t attributes = 0;  // FTS-0001 bits
  bool echoed = false;
  std::int32_t replyTo = 0, nextReply = 0;
  std::string text;  // lines ended by CR
  bool deleted = false;
};

// The counters belong to the base, so they add up the work of all areas on it. An update that
// finds no message is not counted, and neither is a deletion.
struct MemoryBase {
  std::vector<MemoryMessage> messages;
  int saves = 0, updates = 0;
  MailKind lastKind = MailKind::Local;
};

class MemoryArea : public FlagsFromTable<MemoryArea, BlankArea> {
 public:
  // The FTS-0001 bits.
  static constexpr FlagTable kFlagBits = MakeFlagTable({
      {Flag::Private, {0, 0x0001}},
      {Flag::Crash, {0, 0x0002}},
      {Flag::Received, {0, 0x0004}},
      {Flag::Sent, {0, 0x0008}},
      {Flag::FileAttach, {0, 0x0010}},
      {Flag::KillSent, {0, 0x0080}},
      {Flag::Local, {0, 0x0100}},
      {Flag::FileRequest, {0, 0x0800}},
      {Flag::ReturnReceiptRequest, {0, 0x1000}},
      {Flag::IsReturnReceipt, {0, 0x2000}},
      {Flag::AuditRequest, {0, 0x4000}},
  });
  // The record has a single 16-bit attribute word, so the index is ignored here and in
  // PutFlagWord, which drops bits above the low 16.
  std::uint32_t FlagWord(int) const { return record_.attributes; }
  void PutFlagWord(int, std::uint32_t value) { record_.attributes = static_cast<std::uint16_t>(value); }

  explicit MemoryArea(std::shared_ptr<MemoryBase> base = std::make_shared<MemoryBase>())
      : base_(std::move(base)) {}
  std::shared_ptr<MemoryBase> Base() const { return base_; }
  // Changes made through this reference stay in the working record until SaveNew or UpdateMessage
  // copies it to the base.
  MemoryMessage& Record() { return record_; }


  void SetDest(const FtnAddress& a) override { record_.dest = a; }
  void SetOrig(const FtnAddress& a) override { record_.orig = a; }
  void SetFrom(const Text& s) override { record_.from = s.str(); }
  void SetTo(const Text& s) override { record_.to = s.str(); }
  void SetSubject(const Text& s) override { record_.subject = s.str(); }
  void SetReplyTo(std::int32_t n) override { record_.replyTo = n; }
  void SetNextReply(std::int32_t n) { record_.nextReply = n; }
  void SetDate(const Text& s) override { record_.date = s.str(); }
  void SetTime(const Text& s) override { record_.time = s.str(); }
  void WriteText(const Text& s) override { for (char c : s.view()) WriteChar(c); }
  void WriteChar(char c) { record_.text.push_back(c); }
  void WriteLine(const Text& s) override { WriteText(s); WriteChar('\r'); }
  // Appends a copy of the working record under the next free number and moves the position to it,
  // so that a following UpdateMessage changes the message just saved.
  [[nodiscard]] std::int16_t SaveNew() override {
    record_.number = HighestMsgNum() + 1;
    record_.deleted = false;
    base_->messages.push_back(record_);
    base_->saves++;
    current_ = record_.number;
    return 0;
  }

  // The end is noted only by a read that finds nothing left: with the text "A", the first call
  // gives 'A' and TextEnd is still false, the second gives 0 and makes it true.
  char ReadChar() override {
    if (pos_ < record_.text.size()) return record_.text[pos_++];
    atEnd_ = true;
    return 0;
  }
  bool TextEnd() override { return atEnd_; }
  Text ReadLine(std::uint16_t maxLen) override { return ReadLineFrom(*this, lineWrapped_, maxLen, true); }
  std::optional<TextPiece> TextInOnePiece() override {
    if (!inOnePiece_) return std::nullopt;
    return TextPiece{record_.text, true};
  }
  // Whether the text is offered in one piece (both ways of reading it are tested).
  void SetTextInOnePiece(bool on) { inOnePiece_ = on; }

  Text GetFrom() override { return record_.from; }
  Text GetTo() override { return record_.to; }
  Text GetSubject() override { return record_.subject; }
  Text GetDate() override { return record_.date; }
  Text GetTime() override { return record_.time; }
  std::int32_t GetReplyTo() { return record_.replyTo; }
  std::int32_t GetNextReply() { return record_.nextReply; }
  std::int32_t GetMsgNum() override { return current_; }
  FtnAddress GetOrig() override { return record_.orig; }
  FtnAddress GetDest() override { return record_.dest; }
  bool Has(Flag flag) override {
    // Find passes over deleted messages, so a null result also covers a number that was never
    // there and position 0.
    if (flag == Flag::Deleted) return Find(current_) == nullptr;
    if (flag == Flag::Echoed) return record_.echoed;
    return TableHas(flag);
  }
  void Set(Flag flag, bool on) override {
    if (flag == Flag::Echoed) record_.echoed = on;
    else TableSet(flag, on);
  }

  std::int32_t GetPosition() { return current_; }
  void SetPosition(std::int32_t p) { current_ = p; }
  // A position without a live message empties the record instead of leaving the previous message's
  // fields in it.
  void ReadMessage() override {
    if (const MemoryMessage* m = Find(current_)) record_ = *m;
    else record_ = MemoryMessage{};
    RewindText();
  }
  void RewindText() override { pos_ = 0; atEnd_ = false; lineWrapped_ = false; }
  void NewMessage() override { record_ = MemoryMessage{}; RewindText(); }
  // Starts one below n because SeekNext looks strictly above the position, so message n itself is
  // found when it exists.
  void SeekFrom(std::int32_t n) override { current_ = n - 1; SeekNext(); }
  // Picks the lowest live number above the position, whatever the order in the vector: with 5, 2
  // and 9 stored and the position at 2, it goes to 5. Past the last message the position becomes
  // 0, and another call would start again at the first.
  void SeekNext() override {
    std::int32_t best = 0;
    for (const auto& m : base_->messages)
      if (!m.deleted && m.number > current_ && (best == 0 || m.number < best)) best = m.number;
    current_ = best;
  }
  void SeekPrev() {
    std::int32_t best = 0;
    for (const auto& m : base_->messages)
      if (!m.deleted && m.number < current_ && m.number > best) best = m.number;
    current_ = best;
  }
  bool Found() override { return current_ != 0; }
  // Deleted messages count too, so their numbers are not given out again: with 1, 2 and a deleted
  // 3, the next save gets 4.
  std::int32_t HighestMsgNum() override {
    std::int32_t high = 0;
    for (const auto& m : base_->messages) high = m.number > high ? m.number : high;
    return high;
  }
  void SetAreaKind(MailKind kind) override { base_->lastKind = kind; }

  [[nodiscard]] std::int16_t UpdateMessage() override {
    MemoryMessage* m = Find(current_);
    if (!m) return 2;
    // The whole record is copied over the message, and its number may differ, for example 0 after
    // NewMessage. The stored number is put back so the message keeps its place.
    std::int32_t n = m->number;
    *m = record_;
    m->number = n;
    base_->updates++;
    return 0;
  }
  [[nodiscard]] std::int16_t DeleteMessage() override {
    MemoryMessage* m = Find(current_);
    if (!m) return 2;
    // The entry stays in the vector, only marked, and the position does not move, so SeekNext
    // carries on from the deleted number.
    m->deleted = true;
    return 0;
  }
  std::int32_t MessageCount() {
    std::int32_t n = 0;
    for (const auto& m : base_->messages) n += m.deleted ? 0 : 1;
    return n;
  }
  std::int32_t GetTextPos() override { return static_cast<std::int32_t>(pos_); }
  void SetTextPos(std::int32_t p) override { pos_ = static_cast<std::size_t>(p); }

  // Adds a message to the base directly (test set-up).
  static void Add(MemoryBase& base, MemoryMessage m) {
    std::int32_t high = 0;
    for (const auto& e : base.messages) high = e.number > high ? e.number : high;
    // A number other than 0 is taken as given, which lets a test build gaps or an unsorted base.
    if (m.number == 0) m.number = high + 1;
    base.messages.push_back(std::move(m));
  }

 private:
  // The pointer goes straight into the shared vector, so it must not be kept across a SaveNew or
  // Add, which may move the messages.
  MemoryMessage* Find(std::int32_t n) {
    for (auto& m : base_->messages)
      if (!m.deleted && m.number == n) return &m;
    return nullptr;
  }

  std::shared_ptr<MemoryBase> base_;
  MemoryMessage record_;
  std::int32_t current_ = 0;
  std::size_t pos_ = 0;
  bool inOnePiece_ = true;
  bool atEnd_ = false;
};

}  // namespace ossmek::testing

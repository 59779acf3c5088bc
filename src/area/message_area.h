// The abstract message area: one object per open area, holding exactly one
// message (the current one) used both for reading and for composing. Every
// storage kind implements it; nothing above the drivers knows which one it has.
// The operations stand in their fixed order; the destructor is `Done`.
//
// Only what the rules, actions and scan use is here: an operation every
// storage kind offers but nothing above the drivers calls (the personal
// search, last-read marks, backward seeks, reply links, locks) is the
// driver's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "area/date_time.h"
#include "area/ftn_address.h"
#include "area/text.h"

namespace ossmek {

enum class MailKind : std::uint8_t { Local = 0, Echomail = 1, Netmail = 2 };

// The flags of a message, one name for every storage kind; where each kind
// keeps them is the driver's table (attribute_flags.h).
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
  Deleted,  // read only: DeleteMessage sets it
  Echoed,   // still to be sent on by the tosser
};
inline constexpr std::size_t kFlagCount = static_cast<std::size_t>(Flag::Echoed) + 1;

class MessageArea {
 public:
  // --- Life cycle ---
  virtual ~MessageArea() = default;  // Done: releases memory only, never writes
  virtual void SetPath(const Text& path) = 0;
  [[nodiscard]] virtual std::int16_t OpenArea() = 0;
  [[nodiscard]] virtual std::int16_t CloseArea() = 0;
  [[nodiscard]] virtual std::int16_t CreateArea(std::uint16_t maxMsgs, std::uint16_t keepDays) = 0;
  virtual bool AreaExists() { return true; }
  // True when OpenArea would make the missing base itself (a trial run
  // refuses that, so the open fails there for no fault of the base).
  virtual bool OpenCreatesBase() { return false; }
  // Holds the base against other writers (and finishes what an interrupted
  // change left); a kind without a lock holds nothing.
  virtual bool Lock() { return true; }
  virtual bool Unlock() { return true; }
  // The messages the base holds (where numbers are not dense, not the highest).
  virtual std::int32_t MessageCount() { return HighestMsgNum(); }

  // --- Composing ---
  virtual void SetDest(const FtnAddress& addr) = 0;
  virtual void SetOrig(const FtnAddress& addr) = 0;
  virtual void SetFrom(const Text& name) = 0;
  virtual void SetTo(const Text& name) = 0;
  virtual void SetSubject(const Text& subject) = 0;
  virtual void SetReplyTo(std::int32_t num) = 0;
  virtual void SetDate(const Text& date) = 0;  // MM-DD-YY
  virtual void SetTime(const Text& time) = 0;  // HH:MM:SS or HH:MM
  virtual void WriteText(const Text& s) = 0;
  virtual void WriteLine(const Text& s) = 0;
  virtual void WriteKludge(const Text& s) { WriteLine(s); }
  // One SEEN-BY line of a message kept whole ("SEEN-BY: " and `value`), where
  // the kind keeps them: a text line, a JAM subfield. Not one of the area operations.
  virtual void WriteSeenBy(const Text& value) { WriteLine("SEEN-BY: " + value); }
  [[nodiscard]] virtual std::int16_t SaveNew() = 0;

  // --- The flags of the current message ---
  virtual bool Has(Flag flag) = 0;
  // A flag the storage kind does not keep is not set, and Deleted is set by
  // DeleteMessage only.
  virtual void Set(Flag flag, bool on) = 0;

  // --- Reading the text of the current message ---
  virtual char ReadChar() = 0;
  virtual bool TextEnd() = 0;
  virtual Text ReadLine(std::uint16_t maxLen) = 0;
  virtual bool LineWrapped() { return lineWrapped_; }

  // --- Reading the header of the current message ---
  virtual Text GetFrom() = 0;
  virtual Text GetTo() = 0;
  virtual Text GetSubject() = 0;
  virtual Text GetDate() = 0;
  virtual Text GetTime() = 0;
  // GetTime with the seconds where the base keeps them ("HH:MM:SS"). Not one
  // of the area operations: FORWARD (DATE=PRESERVE) copies the time whole.
  virtual Text GetTimeWithSeconds() { return GetTime(); }
  // When the message was written, as a base that keeps it as a number stores
  // it (JAM and Squish stamps); nothing where the stored form is the date and
  // time texts themselves. AGE reads this, not the texts, which a kind may
  // show blank-padded. A stamp the base left unset gives a day that does
  // not exist. Not one of the area operations.
  virtual std::optional<DateTimeRec> StoredWritten() { return std::nullopt; }
  virtual std::int32_t GetMsgNum() = 0;
  virtual FtnAddress GetOrig() = 0;
  virtual FtnAddress GetDest() = 0;

  // --- Position and navigation ---
  virtual void ReadMessage() = 0;
  virtual void RewindText() = 0;
  virtual void NewMessage() = 0;
  virtual void SeekFrom(std::int32_t num) = 0;
  virtual void SeekNext() = 0;
  virtual bool Found() = 0;
  virtual std::int32_t HighestMsgNum() = 0;
  virtual void SetAreaKind(MailKind kind) = 0;

  // --- Maintenance ---
  [[nodiscard]] virtual std::int16_t UpdateMessage() = 0;
  [[nodiscard]] virtual std::int16_t DeleteMessage() = 0;
  virtual std::int32_t GetTextPos() = 0;
  virtual void SetTextPos(std::int32_t pos) = 0;

  // --- The scan's walk (not area operations) ---
  // Fixes what a scan's walk may stand on: the messages the area holds now.
  // A message saved later (a copy the rules FORWARD into this area, mail
  // another program tosses) is not among them, whatever number the base
  // gives it. Returns how many they are at most. Drivers go by where each
  // message lies in the base, since a damaged base can give two messages one
  // number, or 0; this fallback goes by numbers, which rise along the walk.
  virtual std::int64_t FixWalk();
  // Whether the walk takes the current message: one of those fixed, and not
  // one it took before. A message taken is remembered as taken.
  virtual bool TakeIntoWalk();

  // Messages the base deleted on its own (a Squish base purging to the
  // maximum its header holds) since the last call. Not one of the area operations.
  virtual std::uint32_t TakePurgedCount() { return 0; }

  // Result of the last ReadMessage: 0 when the current message was read,
  // otherwise the driver's error code. A message whose read failed is not
  // run through the rules. Not one of the area operations.
  virtual std::int16_t ReadError() const { return 0; }

  // True when no byte of the text is above 127; rewinds the text. A driver
  // that holds the text in one piece looks at it whole, not a call a byte.
  // Not one of the area operations.
  virtual bool TextIsAscii();
  // Reads on from the position to the end of the text, as ReadLine would.
  // Not one of the area operations.
  virtual void ReadToTextEnd();
  // The bytes ReadChar gives from RewindText to the end of the text, when
  // the driver holds them in one piece, so that a reader of every line (the
  // rules' facts of a message) splits them itself as ReadLine would; the
  // text position stays. `skipsNul`: ReadLine skips a NUL byte as it does LF
  // and soft CR. Nothing from a driver that does not. Not one of the area operations.
  struct TextPiece {
    std::string_view bytes;
    bool skipsNul = true;
    // LeadingTextPiece: where the text goes on after the lines it holds, in
    // the bytes of TextInOnePiece, or, for a driver without, as the text
    // position ReadLine goes on from.
    std::int32_t textPosAfter = 0;
    // A LeadingTextPiece that holds every leading control line: what follows
    // it is an ordinary line or the end of the text.
    bool holdsAllLeading = false;
  };
  virtual std::optional<TextPiece> TextInOnePiece() { return std::nullopt; }
  // The leading control lines where the driver keeps them apart from the
  // rest (JAM subfields, the Squish control information), as lines ended by
  // CR that read as ReadLine reads them there: enough for them without
  // building or reading the whole text. With TextInOnePiece, its first
  // bytes; without, only control lines. Unless `holdsAllLeading`, more
  // control lines may follow in the text itself.
  // Nothing from a driver that does not keep them so, or for a message
  // whose lines it cannot give so. Not one of the area operations.
  virtual std::optional<TextPiece> LeadingTextPiece() { return std::nullopt; }

  // --- Durability (not area operations) ---
  // The base's key among the deferred commits (deferred_commits.h), and the
  // commit that makes every change made to it so far durable. The commit
  // outlives the area object: it names files, not handles. An empty key: the
  // driver commits on its own.
  virtual std::string CommitKey() { return std::string(); }
  virtual std::function<int()> CommitOfChanges() { return [] { return 0; }; }
  // What tells the message last read from any other the base holds or will
  // hold under its number (its file, frame or record, as the driver's own
  // delete checks it): a delete put off until later is made only on the
  // message it was meant for. Empty when nothing was read.
  virtual std::string StoredIdentity() { return std::to_string(GetMsgNum()); }
  // The MSGID of the message last read, for a driver that holds it apart
  // from the text (a JAM subfield): the value of its ^AMSGID line without
  // reading the text. Nothing when the driver keeps it in the text, or the
  // message has none there. Not one of the area operations.
  virtual std::optional<Text> HeldMsgId() { return std::nullopt; }
  // The whole text of the message last read, for a driver that holds it in
  // one piece and reads its lines as ReadLine does with NULs passed over
  // (CR ends a line; LF, soft CR and NUL are no part of it). Valid until the
  // area changes. Not one of the area operations.
  virtual std::optional<std::string_view> HeldText() { return std::nullopt; }

  // Lets a reader that borrowed the text (a control-line lookup) put the
  // wrap state back as it found it. Not one of the area operations.
  void SetLineWrapped(bool on) { lineWrapped_ = on; }

 protected:
  // The common line-reading algorithm over any source with ReadChar,
  // GetTextPos, SetTextPos and TextEnd: a driver declared final passes
  // itself, so that its calls bind directly and inline. `skipNul`: the NUL
  // character is skipped like LF and soft CR (*.MSG, JAM).
  template <typename Source>
  static Text ReadLineFrom(Source& source, bool& lineWrapped, std::uint16_t maxLen, bool skipNul);

  bool lineWrapped_ = false;

 private:
  std::int32_t walkHighest_ = 0;  // the fallback walk: numbers up to this one
  std::int32_t walkTaken_ = 0;    // and above the last one taken
};

template <typename Source>
Text MessageArea::ReadLineFrom(Source& source, bool& lineWrapped, std::uint16_t maxLen, bool skipNul) {
  constexpr char kCarriageReturn = 13;
  constexpr char kLineFeed = 10;
  constexpr char kSoftReturn = static_cast<char>(141);
  bool previousWrapped = lineWrapped;
  lineWrapped = true;
  char line[Text::kMax];
  std::size_t length = 0;
  const std::size_t limit = maxLen < Text::kMax ? maxLen : Text::kMax;
  std::size_t breakLength = 0;
  std::int32_t breakPos = 0;
  bool haveBreak = false;

  while (length < limit) {
    char c = source.ReadChar();
    if (c == 0 && source.TextEnd()) return Text(std::string_view(line, length));
    if (c == kCarriageReturn) {
      lineWrapped = false;
      return Text(std::string_view(line, length));
    }
    if (c == kLineFeed || c == kSoftReturn || (c == 0 && skipNul)) continue;
    if (c == ' ') {
      if (length == 0 && previousWrapped) {
        previousWrapped = false;  // skip one leading space of a wrapped continuation
        continue;
      }
      line[length++] = c;
      breakLength = length;
      breakPos = source.GetTextPos();
      haveBreak = true;
      continue;
    }
    line[length++] = c;
  }
  // maxLen reached: wrap at the last space when there is one.
  if (haveBreak) {
    length = breakLength;
    source.SetTextPos(breakPos);
  }
  return Text(std::string_view(line, length));
}

}  // namespace ossmek

// One board of a Hudson message base. The storage text holds the board
// number (1 to 200) in its first three characters and the base directory
// after them. Up to 200 boards share the base's five files with other
// programs, so every change is made under the base's lock, checked against
// what is on disk at that moment, and either made whole or not at all.
//
// Locking: one byte just past MSGINFO.BBS's record (offset 406), taken for
// every change (save, delete, header write-back) and held from re-reading
// MSGINFO.BBS to writing it back; reading takes no lock. A change first puts
// right what an interrupted change left (hudson_repair.h).
//
// Current message: the record the index cursor (hudson_index_window.h)
// stands on, read by ReadMessage; after SaveNew, the message just saved.
// A change is made only when the record there is still the message read.
//
// Rewritten in place: a message's header, index entry and recipient entry
// (delete, write-back), MSGINFO.BBS's record, and this board's last-read
// pointers. Everything else is appended: text, then header and recipient
// entry, then the index entry, then the export list, MSGINFO.BBS last.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "area/attribute_flags.h"
#include "area/message_area.h"
#include "area/personal_names.h"
#include "area/run_bases.h"
#include "drivers/hudson/hudson_base.h"
#include "drivers/hudson/hudson_index_window.h"
#include "drivers/hudson/hudson_records.h"
#include "drivers/walk_snapshot.h"

namespace ossmek {

class HudsonArea final : public FlagsFromTable<HudsonArea> {
 public:
  // Where the flags live: word 0 is MsgAttr, word 1 NetAttr.
  static constexpr FlagTable kFlagBits = MakeFlagTable({
      {Flag::Deleted, {0, hudson::kAttrDeleted}},
      {Flag::Private, {0, hudson::kAttrPrivate}},
      {Flag::Received, {0, hudson::kAttrReceived}},
      {Flag::Local, {0, hudson::kAttrLocal}},
      {Flag::KillSent, {1, hudson::kNetKillSent}},
      {Flag::Sent, {1, hudson::kNetSent}},
      {Flag::FileAttach, {1, hudson::kNetFileAttach}},
      {Flag::Crash, {1, hudson::kNetCrash}},
      {Flag::ReturnReceiptRequest, {1, hudson::kNetReturnReceiptRequest}},
      {Flag::AuditRequest, {1, hudson::kNetAuditRequest}},
      {Flag::IsReturnReceipt, {1, hudson::kNetIsReturnReceipt}},
      {Flag::FileRequest, {1, hudson::kNetFileRequest}},
  });
  std::uint32_t FlagWord(int word) const { return header_.Byte(FlagOffset(word)); }
  void PutFlagWord(int word, std::uint32_t value) {
    header_.PutByte(FlagOffset(word), static_cast<std::uint8_t>(value));
  }

  // Driver codes besides the DOS and I/O numbers (hudson::HudsonError).
  static constexpr std::int16_t kInfoUnreadable = hudson::CodeOf(hudson::HudsonError::InfoUnreadable);
  static constexpr std::int16_t kLockFailed = hudson::CodeOf(hudson::HudsonError::LockFailed);
  static constexpr std::int16_t kTextFileFull = hudson::CodeOf(hudson::HudsonError::TextFileFull);
  static constexpr std::int16_t kIndexReadFailed = hudson::CodeOf(hudson::HudsonError::IndexReadFailed);
  static constexpr std::int16_t kTextShort = hudson::CodeOf(hudson::HudsonError::TextShort);
  static constexpr std::int16_t kTextUnreachable = hudson::CodeOf(hudson::HudsonError::TextUnreachable);
  static constexpr std::int16_t kSizesDisagree = hudson::kSizesDisagree;
  static constexpr std::int16_t kPartialBase = hudson::kPartialBase;
  static constexpr std::int16_t kBadBoard = hudson::CodeOf(hudson::HudsonError::BadBoard);
  static constexpr std::int16_t kNumbersExhausted = hudson::CodeOf(hudson::HudsonError::NumbersExhausted);
  static constexpr std::int16_t kRecordMismatch = hudson::CodeOf(hudson::HudsonError::RecordMismatch);
  static constexpr std::int16_t kNoMessage = hudson::CodeOf(hudson::HudsonError::NoMessage);
  static constexpr std::int16_t kBaseDamaged = hudson::CodeOf(hudson::HudsonError::BaseDamaged);

  static constexpr std::uint32_t kWindowEntries = hudson::IndexWindow::kEntries;
  static constexpr std::uint32_t kToIndexBlock = 100;

  // Made for one run: its bases hold what this object shares with the others.
  explicit HudsonArea(RunBases& bases);
  ~HudsonArea() override;

  // --- Life cycle ---
  void SetPath(const Text& path) override;
  [[nodiscard]] std::int16_t OpenArea() override;
  [[nodiscard]] std::int16_t CloseArea() override;
  [[nodiscard]] std::int16_t CreateArea(std::uint16_t maxMsgs, std::uint16_t keepDays) override;
  bool OpenCreatesBase() override;
  bool Lock() override;
  bool Unlock() override;

  // --- Composing ---
  void SetDest(const FtnAddress& addr) override;
  void SetOrig(const FtnAddress& addr) override;
  void SetFrom(const Text& name) override;
  void SetTo(const Text& name) override;
  void SetSubject(const Text& subject) override;
  void SetCost(std::uint16_t cost);
  void SetReplyTo(std::int32_t num) override;
  void SetNextReply(std::int32_t num);
  void SetDate(const Text& date) override;
  void SetTime(const Text& time) override;
  void WriteText(const Text& s) override;
  void WriteChar(char c);
  void WriteLine(const Text& s) override;
  [[nodiscard]] std::int16_t SaveNew() override;

  // --- Reading the text ---
  char ReadChar() override;
  bool TextEnd() override { return atEnd_; }
  bool TextIsAscii() override;
  std::optional<TextPiece> TextInOnePiece() override {
    LoadText();
    return TextPiece{text_, false};  // a NUL is a character of the text here
  }
  void ReadToTextEnd() override {
    textPos_ = std::max(textPos_, text_.size());
    atEnd_ = true;
  }
  Text ReadLine(std::uint16_t maxLen) override;

  // --- Reading the header ---
  Text GetFrom() override;
  Text GetTo() override;
  Text GetSubject() override;
  std::uint16_t GetCost();
  Text GetDate() override;
  Text GetTime() override;
  std::int32_t GetReplyTo();
  std::int32_t GetNextReply();
  std::int32_t GetMsgNum() override { return header_.MsgNum(); }
  FtnAddress GetOrig() override;
  FtnAddress GetDest() override;
  bool Has(Flag flag) override { return flag == Flag::Echoed ? echoed_ : TableHas(flag); }
  void Set(Flag flag, bool on) override {
    if (flag == Flag::Echoed) echoed_ = on;
    else TableSet(flag, on);
  }

  // --- Position and navigation ---
  std::int32_t GetPosition() { return idxPos_; }
  void SetPosition(std::int32_t pos) { idxPos_ = pos; }
  void ReadMessage() override;
  void RewindText() override;
  void NewMessage() override;
  void SeekFrom(std::int32_t num) override;
  void SeekNext() override;
  void SeekPrev();
  bool Found() override { return window_.Found(); }
  void PersonalFirst(const Text& name, const Text& alias);
  void PersonalNext();
  bool PersonalFound() { return toFound_; }
  std::int32_t PersonalMsgNum() { return GetMsgNum(); }
  std::int32_t HighestMsgNum() override;
  void SetAreaKind(MailKind kind) override { kind_ = kind; }
  std::uint8_t GetBoard() { return header_.Board(); }

  // --- Maintenance ---
  [[nodiscard]] std::int16_t UpdateMessage() override;
  [[nodiscard]] std::int16_t DeleteMessage() override;
  std::int32_t MessageCount() override;
  std::int32_t GetLastRead(std::int32_t user);
  void SetLastRead(std::int32_t user, std::int32_t value);
  std::int32_t GetTextPos() override { return static_cast<std::int32_t>(textPos_); }
  void SetTextPos(std::int32_t pos) override;

  std::int16_t ReadError() const override { return readError_; }
  // A message of the walk is a record the base held at the start: deletes
  // leave records where they are, and new messages go after them.
  std::int64_t FixWalk() override;
  bool TakeIntoWalk() override { return window_.Found() && walk_.Take(idxPos_); }

  // --- Not area operations ---
  // 0: the base is usable; 1: a file is missing; 2: the files disagree.
  int CheckBase() const { return static_cast<int>(base_.Check()); }
  // The last error of an operation that reports none.
  std::int16_t LastError() const { return error_; }
  std::int32_t Board() const { return board_; }
  const std::string& Directory() const { return base_.Directory(); }
  // Saves are committed to disk unless switched off (benchmarks measure both):
  // those made under a lock the caller holds when it releases it, the others
  // once per base and batch of the scan (deferred_commits.h).
  void SetCommitAfterSave(bool on) { commit_ = on; }
  // Every file of the base is synced by name: saves, flags and deletes.
  std::string CommitKey() override;
  std::function<int()> CommitOfChanges() override;
  std::string StoredIdentity() override;  // the header record and its number

 private:
  RunBases& bases_;
  // The common line reader over the loaded text; it tells when it ran out.
  struct LineSource {
    HudsonArea& area;
    bool ranOut = false;
    char ReadChar() {
      if (area.textPos_ < area.text_.size()) return area.text_[area.textPos_++];
      ranOut = true;
      return 0;
    }
    bool TextEnd() const { return ranOut; }
    std::int32_t GetTextPos() const { return static_cast<std::int32_t>(area.textPos_); }
    void SetTextPos(std::int32_t pos) { area.SetTextPos(pos); }
  };

  // Locking: Lock/Unlock of the interface are these plus MSGINFO's record.
  [[nodiscard]] int TakeLock();
  void ReleaseLock();
  // The lock for a change, with what an interrupted change left put right.
  [[nodiscard]] int TakeLockForChange(bool appending);
  [[nodiscard]] int RepairUnderLock(bool appending);
  // Checks made under the lock before a change.
  [[nodiscard]] int CheckRecordCounts(const hudson::SizeMark& mark, std::int64_t& headers, std::int64_t& textRecords);
  // A stored message's header and index records as they are now, checked to
  // be the message read.
  struct FreshRecords {
    hudson::HeaderRecord header;
    std::uint8_t index[hudson::kIndexSize] = {};
  };
  [[nodiscard]] int ReadFreshRecords(FreshRecords& fresh);
  // Changes the stored message from `fresh` to `changed` (and the counters,
  // when given), all or nothing.
  [[nodiscard]] int RewriteStored(const FreshRecords& fresh, const hudson::HeaderRecord& changed, const hudson::InfoRecord* counters);
  [[nodiscard]] int WriteMessageRecords(std::int64_t record, const hudson::HeaderRecord& header);
  [[nodiscard]] int AppendExport(std::uint16_t record, std::int64_t& oldSize, std::string& exportPath);
  // The open export list of the kind, opened anew when its name no longer
  // stands for the file held (a tosser took it away).
  struct ExportList {
    File file;
    FileIdentity identity;
  };
  [[nodiscard]] int OpenExportList(ExportList& list, std::int64_t& size);
  void CloseExportLists();
  // Commits what this object wrote, through its open files / later by name.
  [[nodiscard]] int CommitWritten();
  void DeferCommitOfBase();

  std::uint16_t LastStoredNumber(std::int64_t headers);

  void AfterSeek(bool readOk);
  void SkipHalfDeleted(bool readOk);

  void FailRead(std::int16_t code, std::uint16_t number);
  bool LoadText();
  void ParsePoints();
  std::int64_t TextRecordsInFile();

  static std::size_t FlagOffset(int word) { return word == 0 ? hudson::HeaderRecord::kMsgAttr : hudson::HeaderRecord::kNetAttr; }
  void EndUnterminatedLine();
  void ApplyExportMarks();
  std::string LastReadName() const;
  bool LastReadOffset(std::int32_t user, std::int32_t& offset) const;

  hudson::HudsonBase base_;
  std::int32_t board_ = 0;
  bool opened_ = false;
  bool locked_ = false;
  bool commit_ = true;
  bool unsynced_ = false;  // saves made under the caller's lock, not yet committed
  std::int16_t error_ = 0;
  std::int16_t readError_ = 0;
  hudson::InfoRecord info_;
  // The last header's number when it was first asked for (a save into the
  // board does not need it).
  std::uint16_t highestStored_ = 0;
  bool highestKnown_ = false;
  // This object met a sign of a half-done change (a message deleted in its
  // header only): the next change recounts.
  bool needsRecount_ = false;
  // The sizes and counters as this object's last check or change left them:
  // when the next lock finds both as they were, nobody changed the base.
  hudson::SizeMark checkedSizes_;
  hudson::InfoRecord checkedInfo_;
  bool checked_ = false;
  bool checkedForSave_ = false;  // that check also put right what a save must not append over
  std::uint16_t lastStored_ = 0;  // the last header's number as the check or the last save found it

  // The current or composed message.
  hudson::HeaderRecord header_;
  hudson::HeaderRecord asRead_;  // the header as it was read, to tell this run's changes
  bool haveRead_ = false;        // header_ stands for a stored message that was read whole
  std::int64_t readPos_ = -1;    // its record number
  std::int32_t idxPos_ = 0;
  std::uint16_t origPoint_ = 0, destPoint_ = 0;
  bool pointsParsed_ = true;
  bool echoed_ = false;
  MailKind kind_ = MailKind::Local;

  ExportList echoList_, netList_;
  std::string commitKey_;  // the base's key among the deferred commits

  hudson::IndexWindow window_;
  WalkRange walk_;  // by record
  // The header of the record a forward seek stopped on, read by that seek.
  hudson::HeaderRecord peeked_;
  std::int64_t peekedPos_ = -1;

  // Text: the loaded characters of a read message, or the composed ones.
  std::string text_;
  std::vector<std::uint8_t> textRecords_;  // the stored records of text_
  bool textLoaded_ = false;
  std::size_t textPos_ = 0;
  bool atEnd_ = false;
  std::string composed_;
  bool composeOverflow_ = false;
  bool lastWasCR_ = true;
  std::int64_t textRecordsSeen_ = -1;

  // Personal search.
  std::array<std::uint8_t, kToIndexBlock * hudson::kToIndexSize> toRecords_{};
  std::int64_t toBase_ = 0;
  std::uint32_t toCount_ = 0;
  std::uint32_t toIndex_ = 0;
  bool toFound_ = false;
  PersonalNames toNames_;
};

}  // namespace ossmek

// A message area stored as a directory of numbered FTS-0001 *.MSG files: one
// file per message, named by its number. The whole file of the current
// message lives in one buffer, used for reading and for composing; control
// lines (INTL, TOPT, FMPT) travel inside the text.
//
// A power failure before the batch's syncfs can keep a copy's name (the
// journal has it) without its data: a file of nothing or of zeros, beside
// its source, which the rerun moves again. Such a file last changed before
// the system started is one no program running now can be writing: it
// reads as no message, and the first change of the area in a run removes
// it. Younger ones are left to the program that may be writing them.
// (Copies named only after the sync would need a second syncfs per batch
// before the deletes, and their numbers chosen late.)
//
// Write order and crash notes. A new message is written whole into a file
// without a name (or under a temporary name) and then linked under its
// number, never replacing a file; a flag write-back rewrites header bytes in
// place; a delete unlinks. None of them syncs on its own: the area's commit
// (deferred_commits.h) is one syncfs of the directory's file system per
// batch, which makes every copy's data, size and name durable at once (an
// fsync per copy and of the directory would cost a disk flush per message).
// A move's source is deleted only after that commit, so after a power
// failure the source is still there whenever its copy may be lost or empty.
// A copy linked but not synced can survive as a file of zeros or none at
// all, beside its source: a move never drops both.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "area/attribute_flags.h"
#include "area/message_area.h"
#include "area/personal_names.h"
#include "area/run_bases.h"
#include "drivers/byte_record.h"
#include "drivers/msg/msg_listing.h"
#include "drivers/walk_snapshot.h"
#include "platform/directory.h"
#include "platform/file.h"

namespace ossmek {

class MsgDirArea final : public FlagsFromTable<MsgDirArea> {
 public:
  // The FTS-0001 attribute word of the header.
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
  static constexpr std::uint16_t kAttributeOffset = 186;
  static constexpr std::int32_t kHeaderSize = 190;
  // Texts have no length limit of their own; this only keeps positions in range.
  static constexpr std::int32_t kMaxFileSize = 1 << 30;
  // The driver's own failures, apart from the DOS codes of the platform.
  // They never end a run (no RunError carries them), so the numbers the
  // interface answers for them, which callers and tests see, may stay as
  // they always were although 200 and 201 are also run-error numbers.
  enum class Failure : std::int16_t {
    FileMissing = 200,       // ReadMessage, UpdateMessage: no file for the number
    NumbersExhausted = 18,   // SaveNew: no free number left
    ChangedMeanwhile = 201,  // UpdateMessage, DeleteMessage: not the message read
  };
  static constexpr std::int16_t CodeOf(Failure failure) { return static_cast<std::int16_t>(failure); }
  static constexpr std::int16_t kFileMissing = static_cast<std::int16_t>(Failure::FileMissing);
  static constexpr std::int16_t kNumbersExhausted = static_cast<std::int16_t>(Failure::NumbersExhausted);
  static constexpr std::int16_t kChangedMeanwhile = static_cast<std::int16_t>(Failure::ChangedMeanwhile);

  // Made for one run: its bases hold what this object shares with the others.
  explicit MsgDirArea(RunBases& bases);
  ~MsgDirArea() override;

  // --- Life cycle ---
  void SetPath(const Text& path) override;
  [[nodiscard]] std::int16_t OpenArea() override;
  [[nodiscard]] std::int16_t CloseArea() override;
  [[nodiscard]] std::int16_t CreateArea(std::uint16_t, std::uint16_t) override;
  bool AreaExists() override;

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
  std::optional<TextPiece> TextInOnePiece() override;
  void ReadToTextEnd() override;
  Text ReadLine(std::uint16_t maxLen) override;

  // --- Reading the header ---
  Text GetFrom() override;
  Text GetTo() override;
  Text GetSubject() override;
  std::uint16_t GetCost();
  Text GetDate() override { return date_; }
  Text GetTime() override { return time_; }
  Text GetTimeWithSeconds() override;
  std::int32_t GetReplyTo();
  std::int32_t GetNextReply();
  std::int32_t GetMsgNum() override { return current_; }
  FtnAddress GetOrig() override { return orig_; }
  FtnAddress GetDest() override { return dest_; }
  // Deleted: the message's file is gone.
  bool Has(Flag flag) override {
    if (flag == Flag::Deleted) return FileGone();
    return flag == Flag::Echoed || TableHas(flag);
  }

  // --- Position and navigation ---
  std::int32_t GetPosition() { return current_; }
  void SetPosition(std::int32_t pos) { current_ = pos; }
  void ReadMessage() override;
  void RewindText() override;
  void NewMessage() override;
  void SeekFrom(std::int32_t num) override;
  void SeekNext() override;
  void SeekPrev();
  bool Found() override { return current_ != 0; }
  void PersonalFirst(const Text& name, const Text& alias);
  void PersonalNext();
  bool PersonalFound() { return Found(); }
  std::int32_t PersonalMsgNum() { return GetMsgNum(); }
  std::int32_t HighestMsgNum() override;
  void SetAreaKind(MailKind kind) override { kind_ = kind; }
  std::uint8_t GetBoard() { return 0; }

  // --- Maintenance ---
  [[nodiscard]] std::int16_t UpdateMessage() override;
  [[nodiscard]] std::int16_t DeleteMessage() override;
  std::int32_t MessageCount() override;
  std::int32_t GetLastRead(std::int32_t user);
  void SetLastRead(std::int32_t user, std::int32_t value);
  std::int32_t GetTextPos() override { return pos_; }
  void SetTextPos(std::int32_t pos) override { pos_ = pos; }

  // Result of the last ReadMessage: 0, kFileMissing or an I/O error number.
  [[nodiscard]] std::int16_t ReadError() const override { return readError_; }
  // A message of the walk is a number the directory's files had at the
  // start: a file another program writes into a gap meanwhile is not one.
  std::int64_t FixWalk() override;
  bool TakeIntoWalk() override { return current_ != 0 && walk_.Take(static_cast<std::uint32_t>(current_)); }

  // One syncfs of the directory's file system.
  std::string CommitKey() override { return "*.MSG area " + DirectoryName(); }
  std::function<int()> CommitOfChanges() override;
  std::string StoredIdentity() override;  // the file read: its name and inode

  // Tests take the way for file systems without unnamed files (true restores).
  static void SetUnnamedFilesForTesting(bool use);

  // The zone of both addresses of a message without an INTL line.
  void SetDefaultZone(std::uint16_t zone) { defaultZone_ = zone; }

  // The attribute word the flag operations read and change.
  std::uint32_t FlagWord(int) const { return HeaderWord(kAttributeOffset); }
  void PutFlagWord(int, std::uint32_t value) { PutHeaderWord(kAttributeOffset, static_cast<std::uint16_t>(value)); }

 private:
  RunBases& bases_;
  bool FileGone();  // the current message's file is missing
  // Where reading from `pos` stops: the first NUL or the end of the file.
  std::int32_t TextStopFrom(std::int32_t pos) const;
  void AssertInvariants() const;  // debug builds only
  void SkipLineStart();
  void ParseIntl(std::string_view line);
  void ParsePointLines(std::string_view line);
  void ParseControlLines();
  bool ParseHeaderDate();
  ByteView HeaderView() const;
  ByteRecord HeaderRecord();
  std::uint16_t HeaderWord(std::uint16_t offset) const;
  std::uint8_t HeaderByte(std::uint16_t offset) const;
  Text HeaderText(std::uint16_t offset, std::uint16_t maxLen) const;

  void PutHeaderWord(std::uint16_t offset, std::uint16_t value);
  void PutHeaderText(std::uint16_t offset, std::uint16_t fieldSize, const Text& text);
  void PutOpusDate(std::uint16_t offset, std::uint32_t packed);
  void EndUnterminatedLine();
  void WriteIntlLine();
  bool WritesAddressLines() const { return kind_ == MailKind::Netmail; }
  std::uint32_t PackedDateWritten() const;
  bool Reserve(std::size_t size);
  [[nodiscard]] std::int16_t ReadFile(File& file, const FileStatus& status);
  [[nodiscard]] std::int16_t TakeFreeNumber(const std::function<int(const std::string&)>& give, std::int32_t& number,
                              std::string& name);
  [[nodiscard]] std::int16_t StoreUnnamed(std::size_t bytes, std::int32_t& number, std::string& name, FileStatus& written);
  [[nodiscard]] std::int16_t StoreNamed(std::size_t bytes, std::int32_t& number, std::string& name, FileStatus& written);
  std::int32_t NewNumberFloor();
  void RemoveStrays();


  // The directory and its shared list of message files.
  bool EnsureOpen();
  std::string DirectoryName() const;
  std::string NameOf(std::int32_t number) const;  // the file's name in the directory
  std::string NewName(std::int32_t number) const;

  std::vector<std::uint8_t> buffer_;  // header and text; grows with the text
  Text path_;                // the area directory as configured, with a trailing backslash
  Directory dir_;
  std::shared_ptr<MsgListing> listing_;
  WalkSnapshot walk_;
  std::int32_t pos_ = kHeaderSize;
  std::int32_t limit_ = 0;
  std::int32_t current_ = 0;
  std::int32_t loaded_ = 0;  // number whose image is in the buffer (0: none)
  bool overflow_ = false;    // composing went past kMaxFileSize
  std::int16_t readError_ = 0;
  std::int16_t openError_ = 0;  // of the last attempt to open the directory
  // The message as read: its header bytes and which file it was.
  std::array<std::uint8_t, kHeaderSize> readHeader_{};
  FileIdentity readIdentity_;
  std::string readName_;
  FtnAddress dest_, orig_;
  std::uint16_t defaultZone_ = 0;  // 0: the zone of the primary address
  MailKind kind_ = MailKind::Netmail;
  Text date_, time_;
  bool atEnd_ = false;
  PersonalNames personal_;
};

}  // namespace ossmek

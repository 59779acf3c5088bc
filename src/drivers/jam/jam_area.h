// A message area stored as a JAM base: a header file (header-information
// block, then message headers with their subfields), a text file, an index
// of one record per message number, and a last-read file. Control lines live
// in subfields; the text the rules read shows them as ^A lines.
//
// Locking: every change takes the region lock on byte 0 of the header file
// (the lock other JAM programs take), reads the header-information block
// under it, and writes the block back before the lock is released. Nested
// Lock calls keep the lock until the outermost Unlock. Reading takes no lock:
// the read windows may hold bytes older than the files, so a change re-reads
// under the lock what it relies on (the index record and the stored header).
//
// The current message is the number navigation stands on; ReadMessage loads
// its header (with all subfields) into image_, and DeleteMessage and
// UpdateMessage act on that loaded header, refusing when the index record
// no longer leads to it.
//
// Rewritten in place: the header-information block, one index record
// (emptied by a delete), and the attribute word of one header (a delete or a
// flag write-back). Everything else is appended: a new message's text, then
// its header, then its index record, which is what makes it exist. The
// commit of a batch clears the mark a save leaves in its header's reserved
// word, and the first change of a run mends what a save cut short by a
// power failure left (jam_repair.h); the write order is in jam_writing.cpp.
//
// Parts: jam_area.cpp (life cycle, locking, the active count, the commit), jam_reading.cpp
// (navigation, reading, personal search), jam_writing.cpp (composing, storing,
// deleting, flags), jam_last_read.cpp; jam_format.h the layouts, jam_counts.h
// the count check, jam_window.h the read windows, jam_kludges.h the
// control-line subfields.
#pragma once

#include <array>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "area/attribute_flags.h"
#include "area/message_area.h"
#include "area/personal_names.h"
#include "area/run_bases.h"
#include "drivers/byte_record.h"
#include "drivers/file_helpers.h"
#include "drivers/jam/jam_format.h"
#include "drivers/jam/jam_window.h"
#include "drivers/walk_snapshot.h"

namespace ossmek {

// The driver's own results besides the DOS and I/O numbers. Only the lock
// failure's number is one callers know; the others lie above every DOS and
// run-time error number, so none is taken for one of those.
enum class JamError : std::int16_t {
  LockFailed = 5,   // a change could not take the lock
  NoMessage = 1200,  // no live message under the number
  Damaged = 1201,    // a read or change refused: the base's records do not agree
  BaseFull = 1202,   // no number or file offset left for a new message
};

class JamArea final : public FlagsFromTable<JamArea> {
 public:
  // Where each flag lives in the attribute word: the bits of the published
  // JAM list. JAM has no bit for "is return receipt".
  static constexpr FlagTable kFlagBits = MakeFlagTable({
      {Flag::Local, {0, jam::kAttrLocal}},
      {Flag::Received, {0, jam::kAttrRead}},
      {Flag::Private, {0, jam::kAttrPrivate}},
      {Flag::Crash, {0, jam::kAttrCrash}},
      {Flag::KillSent, {0, jam::kAttrKillSent}},
      {Flag::Sent, {0, jam::kAttrSent}},
      {Flag::FileAttach, {0, jam::kAttrFileAttach}},
      {Flag::ReturnReceiptRequest, {0, jam::kAttrReceiptRequest}},
      {Flag::AuditRequest, {0, jam::kAttrAuditRequest}},
      {Flag::FileRequest, {0, jam::kAttrFileRequest}},
      {Flag::Deleted, {0, jam::kAttrDeleted}},
  });
  std::uint32_t FlagWord(int) const { return Header().U32(jam::kHdrAttribute); }
  void PutFlagWord(int, std::uint32_t value) { HeaderRecord().PutU32(jam::kHdrAttribute, value); }

  static constexpr std::int16_t kLockFailed = static_cast<std::int16_t>(JamError::LockFailed);
  static constexpr std::int16_t kNoMessage = static_cast<std::int16_t>(JamError::NoMessage);
  static constexpr std::int16_t kDamaged = static_cast<std::int16_t>(JamError::Damaged);
  static constexpr std::int16_t kBaseFull = static_cast<std::int16_t>(JamError::BaseFull);

  // Made for one run: its bases hold what this object shares with the others.
  explicit JamArea(RunBases& bases);
  ~JamArea() override;

  // --- Life cycle ---
  void SetPath(const Text& path) override;
  [[nodiscard]] std::int16_t OpenArea() override;
  [[nodiscard]] std::int16_t CloseArea() override;
  [[nodiscard]] std::int16_t CreateArea(std::uint16_t maxMsgs, std::uint16_t keepDays) override;
  bool AreaExists() override;
  bool Lock() override;
  bool Unlock() override;

  // --- Composing ---
  void SetDest(const FtnAddress& addr) override {
    destPending_ = false;
    dest_ = addr;
  }
  void SetOrig(const FtnAddress& addr) override {
    origPending_ = false;
    orig_ = addr;
  }
  void SetFrom(const Text& name) override { from_ = name.substr(0, kNameMax); }
  void SetTo(const Text& name) override { to_ = name.substr(0, kNameMax); }
  void SetSubject(const Text& subject) override { subject_ = subject.substr(0, kSubjectMax); }
  void SetCost(std::uint16_t cost);
  void SetReplyTo(std::int32_t num) override;
  void SetNextReply(std::int32_t num);
  void SetDate(const Text& date) override {
    SettleDateTime();
    date_ = date.substr(0, 8);
  }
  void SetTime(const Text& time) override {
    SettleDateTime();
    time_ = time.substr(0, 5);
  }
  void WriteText(const Text& s) override;
  void WriteChar(char c);
  void WriteLine(const Text& s) override;
  void WriteKludge(const Text& s) override;
  void WriteSeenBy(const Text& value) override { WriteKludge("\x01SEEN-BY: " + value); }
  [[nodiscard]] std::int16_t SaveNew() override;

  // --- Reading the text ---
  char ReadChar() override {
    if (pos_ >= 0 && static_cast<std::size_t>(pos_) < text_.size()) return text_[static_cast<std::size_t>(pos_++)];
    atEnd_ = true;
    return 0;
  }
  bool TextEnd() override { return atEnd_; }
  bool TextIsAscii() override;
  std::optional<TextPiece> TextInOnePiece() override {
    BuildText();
    return TextPiece{text_, true};
  }
  std::optional<TextPiece> LeadingTextPiece() override;
  void ReadToTextEnd() override {
    pos_ = std::max(pos_, static_cast<std::int32_t>(text_.size()));
    atEnd_ = true;
  }
  Text ReadLine(std::uint16_t maxLen) override;

  // --- Reading the header ---
  Text GetFrom() override { return from_; }
  Text GetTo() override { return to_; }
  Text GetSubject() override { return subject_; }
  std::uint16_t GetCost() { return static_cast<std::uint16_t>(Header().U32(jam::kHdrCost)); }
  Text GetDate() override {
    SettleDateTime();
    return date_;
  }
  Text GetTime() override {
    SettleDateTime();
    return time_;
  }
  // A stamp of 0 was never set: no day, rather than the first of 1970.
  std::optional<DateTimeRec> StoredWritten() override {
    return writtenStamp_ != 0 ? UnixToDateTime(writtenStamp_) : DateTimeRec{.Month = 0};
  }
  std::int32_t GetReplyTo() { return Header().I32(jam::kHdrReplyTo); }
  std::int32_t GetNextReply() { return Header().I32(jam::kHdrFirstReply); }
  std::int32_t GetMsgNum() override { return msgNum_; }
  FtnAddress GetOrig() override {
    SettleAddress(origPending_, origText_, orig_);
    return orig_;
  }
  FtnAddress GetDest() override {
    SettleAddress(destPending_, destText_, dest_);
    return dest_;
  }
  bool Has(Flag flag) override { return flag == Flag::Echoed || TableHas(flag); }

  // --- Position and navigation ---
  std::int32_t GetPosition() { return current_; }
  void SetPosition(std::int32_t pos);
  void ReadMessage() override;
  void RewindText() override;
  void NewMessage() override;
  void SeekFrom(std::int32_t num) override;
  void SeekNext() override;
  void SeekPrev();
  bool Found() override { return found_; }
  void PersonalFirst(const Text& name, const Text& alias);
  void PersonalNext();
  bool PersonalFound() { return found_; }
  std::int32_t PersonalMsgNum() { return GetMsgNum(); }
  std::int32_t HighestMsgNum() override;
  void SetAreaKind(MailKind kind) override { kind_ = kind; }
  std::uint8_t GetBoard() { return 0; }

  // --- Maintenance ---
  [[nodiscard]] std::int16_t UpdateMessage() override;
  [[nodiscard]] std::int16_t DeleteMessage() override;
  std::int32_t MessageCount() override { return Info().I32(jam::kInfoActiveMsgs); }
  std::int32_t GetLastRead(std::int32_t user);
  void SetLastRead(std::int32_t user, std::int32_t value);
  std::int32_t GetTextPos() override { return pos_; }
  // The end-of-text state stays as it is, as the callers' lookups expect.
  void SetTextPos(std::int32_t pos) override { pos_ = pos; }

  std::int16_t ReadError() const override { return readError_; }
  // A message of the walk is an index record the index held at the start.
  std::int64_t FixWalk() override;
  bool TakeIntoWalk() override { return found_ && walk_.Take(current_); }
  // The driver's last recorded failure of a reading operation.
  std::int16_t LastError() const { return lastError_; }
  // The text, the headers, then the index, synced by name.
  std::string CommitKey() override;
  std::function<int()> CommitOfChanges() override;
  std::string StoredIdentity() override;  // the header's place and its number
  std::optional<Text> HeldMsgId() override;  // the MSGID subfield
  std::optional<std::string_view> HeldText() override;

 private:
  RunBases& bases_;
  static constexpr std::size_t kNameMax = 65;
  static constexpr std::size_t kSubjectMax = 100;

  enum class Look { Live, Gone, Failed };  // what a message number holds

  std::string FileName(const char* extension);
  // The base's files are named after its header file as found on disk; a
  // new base after the path as written.
  const std::string& Stem();
  void TakeStemFrom(const std::string& headerPath);
  // Read/write, or read-only where writing is denied: such a base can be
  // read (a trial run, a check) but every change is refused.
  [[nodiscard]] int OpenBaseFile(FileHandle& handle, const std::string& name);
  [[nodiscard]] int OpenHeaderFile();
  ByteView Info() const { return ByteView(info_.data(), info_.size()); }
  ByteRecord InfoRecord() { return ByteRecord(info_.data(), info_.size()); }
  ByteView Header() const;
  ByteRecord HeaderRecord();
  std::int64_t BaseNumber() const { return Info().U32(jam::kInfoBaseMsgNum); }
  void ClearFields();
  void ParseHeader();
  // The date, time and addresses of a read header are formatted and parsed
  // when first asked for: a scan that never asks pays for none of it.
  bool StoredTextOpensOrdinaryLine();
  void SettleDateTime();
  static void SettleAddress(bool& pending, const Text& stored, FtnAddress& address);
  void SettleFields();
  bool TextLiesInFile();  // the current header's text ends inside the text file
  bool MarkedSaveIsWhole();  // ... and, saved but not committed, reached the disk whole
  void BuildText();

  // The region lock; the block is read under it unless the change needs none of it.
  bool TakeLock(bool readInfo);
  [[nodiscard]] int ReadInfo();
  [[nodiscard]] int WriteInfo();
  // Written now by the outermost lock; a nested change leaves it to the last Unlock.
  [[nodiscard]] int CommitInfo();
  void DropWindows();

  // The active count checked against the index on taking the lock for a
  // change, and repaired in the block when it is wrong.
  [[nodiscard]] int SettleActiveCount(std::int64_t indexBytes);
  // The counters as this change leaves them, and the text end (0: as known).
  void KeepCounts(std::int64_t indexBytes, std::uint64_t textEnd = 0);
  void DropCounts();  // a change failed: count again next time
  // The fsyncs of the base's files, put off to the end of the batch; then
  // the uncommitted marks of the headers saved meanwhile are cleared.
  void DeferCommitOfBase(std::int64_t savedHeaderAt = -1);

  // Navigation.
  std::int64_t IndexRecords(bool refresh);
  [[nodiscard]] int IndexRecord(std::int64_t record, std::uint32_t& crc, std::uint32_t& offset);
  Look LoadMessage(std::int64_t number);
  void StandOn(std::int64_t number, int step);

  // Changes, each under the lock.
  [[nodiscard]] std::int16_t StoreNew(std::string& record);
  // What a save that reached the index leaves in this object; the result is 0.
  std::int16_t Stored(std::string& record, std::int64_t number, std::int64_t indexSize, std::int64_t headerAt);
  [[nodiscard]] std::int16_t DeleteLocked();
  void PatchIndexWindow(std::int64_t record, const std::string& bytes);
  [[nodiscard]] std::int16_t UpdateLocked();
  // Reads the stored header of the current message directly and checks that
  // it is still the message this object loaded.
  [[nodiscard]] std::int16_t ReadStoredHeader(std::int64_t& record, std::string& entry, std::string& header);
  void AddSubfield(std::uint16_t id, std::string_view data);

  std::int32_t FindLastReadRecord(File& file, std::int32_t user, std::string& record);

  Text path_;
  std::string stem_;              // the files' names without extension ("": not looked up yet)
  bool upperExtensions_ = false;  // ... whose extensions are upper case
  bool readOnly_ = false;         // a file of the base could only be opened for reading
  FileHandle headerFile_, textFile_, indexFile_;
  std::array<std::uint8_t, jam::kInfoSize> info_{};

  // The current message: its header with all subfields, and what was read from it.
  std::string image_;
  std::int64_t loaded_ = 0;             // number whose header is in image_ (0: none)
  bool fresh_ = false;                  // ... loaded by a seek and not yet read
  std::uint32_t loadedOffset_ = 0;      // its header offset
  std::uint32_t loadedAttributes_ = 0;  // its attributes as stored, for the write-back
  std::int32_t current_ = 0;
  std::int32_t msgNum_ = 0;
  bool found_ = false;
  bool composing_ = false;  // the record holds a composed message, not a read one
  std::int16_t readError_ = 0;
  std::uint64_t knownTextSize_ = 0;  // the text file is at least this long
  std::int16_t lastError_ = 0;
  Text from_, to_, subject_, date_, time_;
  FtnAddress orig_, dest_;
  bool dateTimePending_ = false;  // date_ and time_ are still to be made from writtenStamp_
  std::int32_t writtenStamp_ = 0;
  bool origPending_ = false, destPending_ = false;  // orig_, dest_ still to be parsed from ...
  Text origText_, destText_;                        // ... the subfields as read
  std::string loading_;  // a header being read, swapped into image_ when whole (its buffer reused)

  // Text reading over the whole readable text.
  std::string text_;
  bool textBuilt_ = false;
  std::string leadingText_;  // LeadingTextPiece's lines, in the room the last message's left
  std::vector<jam::Subfield> fields_;  // BuildText's list of subfields, kept for its buffer
  std::int32_t pos_ = 0;
  bool atEnd_ = false;

  // Composing: the text is kept whole in memory.
  std::string composed_;
  bool lineOpen_ = false;
  MailKind kind_ = MailKind::Local;

  // Locking.
  int lockDepth_ = 0;
  bool lockTaken_ = false;  // the region lock is held
  bool lockValid_ = false;  // ... and the block was read under it
  bool infoDirty_ = false;

  // Read windows and the index window.
  jam::FileWindow headerWindow_{65536};
  jam::FileWindow textWindow_{65536};
  std::string indexWindow_;
  std::int64_t indexFirst_ = -1;
  std::int64_t indexCount_ = 0;

  WalkRange walk_;  // by message number: one index record each

  // Personal search.
  PersonalNames personal_;
  std::uint32_t personalCrc_ = 0, aliasCrc_ = 0;
};

}  // namespace ossmek

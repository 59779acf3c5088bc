// A message area stored as a Squish base: a data file (.sqd) holding a base
// header and the messages in chains of frames, an index file (.sqi) with one
// entry per message, and a last-read file (.sql). Other Squish programs use
// the same base at the same time.
//
// Locking: every change is made under the lock on the data file's first
// byte, on the base as it is then: taking the lock reads the base header
// again (and the index when it changed) and first mends what an interrupted
// change left (squish_repair.cpp); opening the base mends it too, so that
// programs reading without the lock find a base they accept. Reading takes
// no lock. Deletes made one
// after another keep the lock for a short, bounded batch; any other change,
// walk or close ends the batch. The lock is given up only after the index
// and then the base header are written.
//
// The current message is the index position of the walk (1-based); reading
// it fills the message record from the read window, composing fills it anew.
// A delete moves the position back, so that the next step goes on with the
// message that followed.
//
// Rewritten in place: frame headers (links and type), the changed bytes of a
// message header (a flag change), the base header and the index. Message
// texts are never rewritten; a new message goes into a free frame larger
// than it needs or at the end of the file.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "area/attribute_flags.h"
#include "area/message_area.h"
#include "area/personal_names.h"
#include "area/run_bases.h"
#include "drivers/byte_record.h"
#include "drivers/file_helpers.h"
#include "drivers/squish/squish_frames.h"
#include "drivers/squish/squish_free_frames.h"
#include "drivers/squish/squish_index.h"
#include "drivers/walk_snapshot.h"

namespace ossmek {

class SquishArea final : public FlagsFromTable<SquishArea> {
 public:
  // Where each flag lives in the message header's attribute word. Squish
  // keeps no deleted flag: a deleted message leaves the base.
  static constexpr FlagTable kFlagBits = MakeFlagTable({
      {Flag::Private, {0, squish::kAttrPrivate}},
      {Flag::Crash, {0, squish::kAttrCrash}},
      {Flag::Received, {0, squish::kAttrReceived}},
      {Flag::Sent, {0, squish::kAttrSent}},
      {Flag::FileAttach, {0, squish::kAttrFileAttach}},
      {Flag::KillSent, {0, squish::kAttrKillSent}},
      {Flag::Local, {0, squish::kAttrLocal}},
      {Flag::FileRequest, {0, squish::kAttrFileRequest}},
      {Flag::ReturnReceiptRequest, {0, squish::kAttrReceiptRequest}},
      {Flag::IsReturnReceipt, {0, squish::kAttrIsReceipt}},
      {Flag::AuditRequest, {0, squish::kAttrAuditRequest}},
  });
  std::uint32_t FlagWord(int) const { return Header().U32(squish::kMsgAttributes); }
  void PutFlagWord(int, std::uint32_t value) { Header().PutU32(squish::kMsgAttributes, value); }

  // Made for one run: its bases hold what this object shares with the others.
  explicit SquishArea(RunBases& bases);
  ~SquishArea() override;

  // --- Life cycle ---
  void SetPath(const Text& path) override;
  [[nodiscard]] std::int16_t OpenArea() override;
  [[nodiscard]] std::int16_t CloseArea() override;
  [[nodiscard]] std::int16_t CreateArea(std::uint16_t maxMsgs, std::uint16_t keepDays) override;
  bool AreaExists() override;
  bool Lock() override;
  bool Unlock() override;

  // --- Composing ---
  void SetDest(const FtnAddress& addr) override { PutAddress(squish::kMsgDest, addr); }
  void SetOrig(const FtnAddress& addr) override { PutAddress(squish::kMsgOrig, addr); }
  void SetFrom(const Text& name) override;
  void SetTo(const Text& name) override;
  void SetSubject(const Text& subject) override;
  void SetReplyTo(std::int32_t num) override;
  void SetNextReply(std::int32_t num);
  void SetDate(const Text& date) override { composedDate_ = date.substr(0, 8); }
  void SetTime(const Text& time) override { composedTime_ = time.substr(0, 8); }
  void WriteText(const Text& s) override;
  void WriteChar(char c);
  void WriteLine(const Text& s) override;
  // Control lines go into the control information, where Squish readers look;
  // a PATH line stays in the text with the SEEN-BY lines.
  void WriteKludge(const Text& s) override;
  [[nodiscard]] std::int16_t SaveNew() override;

  // --- Reading the text ---
  char ReadChar() override;
  bool TextEnd() override { return textEnd_; }
  bool TextIsAscii() override;
  std::optional<TextPiece> LeadingTextPiece() override;
  void ReadToTextEnd() override;
  Text ReadLine(std::uint16_t maxLen) override;

  // --- Reading the header ---
  Text GetFrom() override;
  Text GetTo() override;
  Text GetSubject() override;
  Text GetDate() override;
  Text GetTime() override;
  std::optional<DateTimeRec> StoredWritten() override;
  std::int32_t GetReplyTo();
  std::int32_t GetNextReply();
  std::int32_t GetMsgNum() override;
  FtnAddress GetOrig() override { return GetAddress(squish::kMsgOrig); }
  FtnAddress GetDest() override { return GetAddress(squish::kMsgDest); }
  // Echoed is kept the other way round, as the Scanned bit of a message exported.
  bool Has(Flag flag) override { return flag == Flag::Echoed ? !HasAttribute(squish::kAttrScanned) : TableHas(flag); }
  void Set(Flag flag, bool on) override {
    if (flag == Flag::Echoed) ChangeAttributes(!on, squish::kAttrScanned);
    else TableSet(flag, on);
  }

  // --- Position and navigation ---
  std::int32_t GetPosition() { return GetMsgNum(); }
  void SetPosition(std::int32_t pos) { SeekFrom(pos); }
  void ReadMessage() override;
  void RewindText() override;
  void NewMessage() override;
  void SeekFrom(std::int32_t num) override;
  void SeekNext() override;
  void SeekPrev();
  bool Found() override { return GetMsgNum() >= 0; }
  void PersonalFirst(const Text& name, const Text& alias);
  void PersonalNext();
  bool PersonalFound();
  std::int32_t HighestMsgNum() override;
  void SetAreaKind(MailKind) override {}
  std::uint8_t GetBoard() { return 0; }

  // --- Maintenance ---
  [[nodiscard]] std::int16_t UpdateMessage() override;
  [[nodiscard]] std::int16_t DeleteMessage() override;
  std::int32_t MessageCount() override;
  std::int32_t GetLastRead(std::int32_t user);
  void SetLastRead(std::int32_t user, std::int32_t value);
  std::int32_t PersonalMsgNum() { return position_; }
  std::int32_t GetTextPos() override { return textPos_; }
  void SetTextPos(std::int32_t pos) override { textPos_ = pos; }

  std::int16_t ReadError() const override { return readError_; }
  std::uint32_t TakePurgedCount() override { return std::exchange(purged_, 0); }
  // A message of the walk is its frame with its number, as the index named them at the start.
  std::int64_t FixWalk() override;
  bool TakeIntoWalk() override;

  // Deletes the message with this number; 0, or why nothing was deleted.
  [[nodiscard]] std::int16_t DeleteByNumber(std::int32_t num);
  // Deletes the oldest messages past the skip count down to the maximum.
  [[nodiscard]] std::int16_t PurgeToMaximum();
  // How long a delete waits for another writer to fill in its placeholder.
  static void SetPlaceholderWaitForTesting(int attempts, int delayMs);
  // The base path the file names are formed from.
  const std::string& BasePath() const { return basePath_; }
  std::int16_t LastError() const { return lastError_; }
  // The data file, then the index, synced by name.
  std::string CommitKey() override { return "Squish base " + basePath_; }
  std::function<int()> CommitOfChanges() override;
  std::string StoredIdentity() override;  // the frame and the number read

 private:
  RunBases& bases_;

  // The free-frame cache shared by the area objects of this process (squish_free_frames.cpp).
  void AdoptSharedFreeCache();
  void ShareFreeCache();

  std::string FileName(const char* extension) const { return basePath_ + extension; }
  ByteView Header() const { return ByteView(header_.data(), header_.size()); }
  ByteRecord Header() { return ByteRecord(header_.data(), header_.size()); }
  ByteView Base() const { return ByteView(base_.data(), headerLength_); }
  ByteRecord Base() { return ByteRecord(base_.data(), headerLength_); }
  std::string_view BaseBytes() const;
  squish::FrameFile Frames() { return squish::FrameFile(dataFile_, headerLength_, &window_); }

  void PutAddress(std::size_t offset, const FtnAddress& addr);
  FtnAddress GetAddress(std::size_t offset) const;
  void ChangeAttributes(bool on, std::uint32_t mask);
  bool HasAttribute(std::uint32_t mask) const { return (Header().U32(squish::kMsgAttributes) & mask) != 0; }
  std::uint32_t MessageLimit() const { return static_cast<std::uint32_t>(index_.Size()); }

  [[nodiscard]] std::int16_t OpenIndexFile();
  [[nodiscard]] std::int16_t OpenDataFile();
  void CloseFiles();
  [[nodiscard]] int ReadBaseHeader();
  [[nodiscard]] int AcceptBaseHeader(std::size_t got);
  [[nodiscard]] int WriteBaseHeader();
  // Brings the index up to the base on disk; the current position keeps its message.
  bool RefreshIndex();  // true when the index was read again
  // The message the position stands on, to find it again after the index changed.
  struct Standing {
    bool standing = false;
    std::uint32_t offset = 0;
    std::int32_t number = 0;
    std::size_t at = 0;  // 0-based index position
  };
  Standing StandingOn() const;
  void StayOn(const Standing& was);
  [[nodiscard]] int AcquireLock();  // 0, 5 when another holds the lock, or why the base cannot be read
  // The lock, on a base whose index may be compacted: while another writer's
  // placeholder is in it, the lock is given up and taken again for a while;
  // kMessageBeingWritten when the placeholder stays.
  [[nodiscard]] int AcquireLockToCompact();
  // Repair on taking the lock (squish_repair.cpp): whether header, index and
  // chain agree as far as a quick look tells, and the rebuild when they do not.
  bool LooksWhole();
  // `verify`: a frame carrying a check value must match it.
  bool ReadWholeMessage(std::uint32_t offset, squish::FrameHeader& frame, std::uint32_t& hash, bool verify = false);
  // An entry naming this offset stands for a save that never reached the disk.
  bool NeverWritten(std::uint32_t offset);
  // Without `write` only what is read changes: a scan sees the messages a repair would keep.
  [[nodiscard]] int RepairBase(bool write = true);
  [[nodiscard]] int RepairKeepingPosition();  // the current position keeps its message

  // Deletes under one lock (squish_area.cpp, "deleting").
  static constexpr std::size_t kBatchDeletes = 1024;
  static constexpr std::chrono::milliseconds kBatchTime{100};
  [[nodiscard]] int KeepOrEndBatch(int rc);
  [[nodiscard]] int EndDeleteBatch();
  void UnregisterBatch();
  bool BatchIsDue() const;
  SquishArea* BatchHolder();  // the object of this process holding a batch on this base
  static std::map<std::pair<std::uint64_t, std::uint64_t>, SquishArea*>& BatchHolders();
  static void EndEveryBatch();
  // `offset` 0: whichever frame the number names.
  [[nodiscard]] int DeleteNumber(std::int32_t num, std::uint32_t offset, std::size_t& at);
  // The write order of a change that moves index entries (squish_deleting.cpp).
  [[nodiscard]] int AnnounceChange();
  [[nodiscard]] int StoreAnnouncedChange();
  void PutChangeMark(std::uint16_t mark, std::uint32_t copyAt, std::uint32_t copyFrom = 0);
  std::uint16_t ChangeMark() const;
  bool HasCopyField() const { return headerLength_ >= squish::kBaseCopyEnd; }
  // A base an interrupted change left is mended on opening, under the lock.
  void FinishLeftChange();
  [[nodiscard]] int FlushAndUnlock();
  void ClearMessage();
  [[nodiscard]] static int CheckMessageFrame(const squish::FrameHeader& frame);  // a message frame whose lengths agree

  // The free-frame allocator (squish_free_frames.cpp).
  void BuildFreeCache();
  // A free frame of more than `needed` bytes whose links check out; false when none.
  bool ChooseFreeFrame(std::uint32_t needed, std::size_t& slot, squish::FrameHeader& frame);
  [[nodiscard]] int UnlinkFree(std::uint32_t offset, const squish::FrameHeader& frame);
  // Puts a frame UnlinkFree took, or began to take, back where the free chain held it.
  [[nodiscard]] int GiveBackFreeFrame(std::uint32_t offset, const squish::FrameHeader& frame);
  void RememberFreeFrame(std::uint32_t offset, std::uint32_t length);
  std::uint64_t EndPosition(std::int64_t dataFileSize);
  [[nodiscard]] int WriteNewFrame(std::uint32_t offset, const squish::FrameHeader& frame);
  // The order of a save and its commit (squish_saving.cpp).
  [[nodiscard]] int MarkSavesUnsure();
  void DeferCommitOfSaves();
  bool SavesOfThisRun();
  [[nodiscard]] int CommitSaves();
  // Whether the entries from the mark's position on name whole frames that check out, linked in their order.
  bool SavesCheckOut();
  void StampDates();
  [[nodiscard]] int StoreComposed();
  [[nodiscard]] int UndoSave();
  [[nodiscard]] int RewriteHeader();
  [[nodiscard]] std::int16_t DeleteAt(std::size_t p);

  FileHandle dataFile_, indexFile_;
  std::string basePath_;  // as written, extension cut off
  std::int16_t lastError_ = 0;
  std::int16_t readError_ = 0;
  std::array<std::uint8_t, squish::kBaseHeaderBuffer> base_{};
  std::uint32_t headerLength_ = squish::kBaseHeaderSize;
  std::uint32_t frameHeaderLength_ = squish::kFrameHeaderSize;
  squish::SquishIndex index_;
  bool locked_ = false;
  bool baseChanged_ = false;  // the base header changed under the lock
  bool baseChecked_ = false;
  // A placeholder was in the index since the last check: its writer links its
  // frame at the chain's end when it gets to it, maybe behind a save of ours
  // that the index lists after it. The next check then walks the whole chain.
  bool placeholderMet_ = false;
  bool changeAnnounced_ = false;  // this lock put the change mark on disk
  bool changeFailed_ = false;  // a change under this lock failed part way
  bool batching_ = false;  // the lock is held on for more deletes
  std::size_t batchDeletes_ = 0;
  std::chrono::steady_clock::time_point batchStart_;
  std::pair<std::uint64_t, std::uint64_t> dataId_{};  // this lock wrote the lower count a delete starts with  // the base as this object last read or wrote it passed the check on lock
  std::uint32_t purged_ = 0;  // messages the purge deleted, not yet taken
  // What the save made under this lock wrote before its index entry and base
  // header, to take it back when those fail to be written.
  struct SaveUndo {
    bool armed = false;
    std::uint32_t at = 0;    // the new frame
    std::uint32_t last = 0;  // the old last frame, 0 when there was none
    squish::FrameHeader lastFrame;  // as it was before the link
    bool reused = false;
    squish::FrameHeader freeFrame;  // the reused frame as the free chain held it
    std::uint64_t sizeBefore = 0;   // the data file before an append
    std::size_t indexEntries = 0;   // the index file before the save
  };
  SaveUndo saveUndo_;

  std::vector<squish::FreeSlot> freeCache_;
  bool freeCacheValid_ = false;
  std::size_t freeCount_ = 0;

  squish::FrameHeader frame_;
  std::array<std::uint8_t, squish::kMessageHeaderSize> header_{};
  std::array<std::uint8_t, squish::kMessageHeaderSize> headerAsRead_{};
  // The text being read or composed, and where the text ends for reading.
  struct TextBytes {
    const std::uint8_t* data;
    std::size_t size;
  };
  TextBytes CurrentText() const;
  std::size_t TextStop();

  [[nodiscard]] int FillWindow(std::uint64_t offset, std::size_t needed);
  squish::ReadWindow window_;  // holds the message last read; its text is read in place
  std::size_t windowSize_ = 0;
  std::size_t windowServed_ = 0;  // messages read from the window since it was filled
  std::size_t textBegin_ = 0, frameEnd_ = 0;
  std::vector<std::uint8_t> text_;  // composing: the text
  std::string control_;  // composing: the control information, ^A-separated
  std::string leadingLines_;  // LeadingTextPiece's lines, in the room the last message's left
  std::vector<std::uint8_t> frameOut_;  // a new frame as it is written
  std::size_t textStop_ = 0;
  bool textStopKnown_ = false;
  std::int32_t textPos_ = 1;        // reading: 1-based position of the next character
  bool textEnd_ = false;
  bool recordIsRead_ = false;  // the record holds the message read, not a composed one

  std::int32_t position_ = 0;  // 1-based index position
  std::uint32_t readOffset_ = 0;  // frame of the message last read (0: none)
  std::int32_t readNumber_ = 0;
  Text composedDate_, composedTime_;
  PersonalNames personal_;
  std::uint32_t searchHash_ = 0, aliasHash_ = 0;
  WalkSnapshot walk_;
};

}  // namespace ossmek

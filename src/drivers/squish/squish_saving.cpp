// Saving a new message into a Squish base.
//
// Write order of a save (no sync of its own; the saves of a batch are
// committed together):
//   0. the first save since the base was last committed puts the "saves
//      unsure" mark in the base header with K, the entries the index file
//      holds; sync .sqd. Every entry before K is durable.
//   1. the frame in one write, into a free frame (then taken out of the free
//      chain) or at the end of the file, its control information and text
//      under a check value in the frame header's reserved word.
//   2. the old last frame's link to it.
//   3. at the end of the lock: the index entry, then the base header (the
//      mark kept).
//   4. the commit, once per batch (at the end of the scan, or when a later
//      run opens the base; other area objects of this run leave it): under
//      the lock the frames from K on are checked whole, .sqd and .sqi
//      synced, and the header written without the mark (no sync: a mark
//      that stays only costs the next open the check).
// Crash notes (a kill, or a power failure keeping any part of what was not
// synced, torn at any sector): under the mark the repair on the next open or
// lock keeps an entry from K on only when its frame is whole and matches its
// check value, and drops the others with their counts; a frame the chain
// links and the index lacks is kept on the same terms. Without the mark
// (another program's saves, or a base short of room for it, whose saves sync
// the frame before linking it) an entry naming no frame (past the end of the
// file, zeros, or a message the file ends inside) is a save that did not
// reach the disk and is dropped too, as is an entry past the count whose
// frame fails its check value (a mend's cut lost). A delete or mend that
// starts under the mark syncs both files first and carries where the saves'
// entries start in its own mark. No new message is kept half, twice or on
// another's frame: the frame is written before anything names it, and a
// frame still named by a stale entry is never written over.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "area/deferred_commits.h"
#include "drivers/squish/squish_area.h"
#include "platform/dos_error.h"

namespace ossmek {

using namespace squish;

std::uint64_t SquishArea::EndPosition(std::int64_t size) {
  // Bytes past the end offset (a write that failed half-way) are never
  // taken for free space: a new frame goes after whatever the file holds.
  std::uint64_t end = std::max<std::uint64_t>(Base().U32(kBaseEndOffset), headerLength_);
  return std::max<std::uint64_t>(end, size > 0 ? static_cast<std::uint64_t>(size) : 0);
}

int SquishArea::WriteNewFrame(std::uint32_t offset, const FrameHeader& frame) {
  // One write of the whole frame: until the chain links it, no reader reaches it.
  const std::size_t message = frameHeaderLength_;
  const std::size_t control = message + kMessageHeaderSize;
  const std::size_t text = control + control_.size();
  assert(locked_ && offset >= headerLength_ && frame.frameLength >= frame.messageLength);
  frameOut_.assign(text + text_.size(), 0);
  std::memcpy(frameOut_.data() + message, header_.data(), header_.size());
  if (!control_.empty()) std::memcpy(frameOut_.data() + control, control_.data(), control_.size());
  if (!text_.empty()) std::memcpy(frameOut_.data() + text, text_.data(), text_.size());
  FrameHeader checked = frame;
  checked.reserved = FrameCheck(frameOut_.data() + control, frameOut_.size() - control);
  checked.Encode(ByteRecord(frameOut_.data(), kFrameHeaderSize));
  return Frames().WriteBytes(offset, frameOut_.data(), frameOut_.size());
}

std::int16_t SquishArea::SaveNew() {
  if (int rc = EndDeleteBatch(); rc != 0) return static_cast<std::int16_t>(rc);
  text_.push_back(0);  // the text ends with a NUL
  if (!control_.empty()) control_.push_back('\0');  // and so does the control information
  textStopKnown_ = false;
  StampDates();
  bool tookLock = !locked_;
  int rc = AcquireLock();
  // Only a save that is all its lock changes can be taken back whole when
  // its index entry or base header fails to be written.
  bool alone = tookLock && rc == 0 && !baseChanged_ && !index_.Changed();
  if (rc == 0) rc = StoreComposed();
  if (rc != 0) changeFailed_ = true;
  // A chain that goes on past the base header's last frame (a save cut off
  // after linking) is mended once and the save tried again.
  if (rc == kDamagedFrame && !index_.HoldsPlaceholder() && RepairKeepingPosition() == 0) {
    alone = false;
    rc = StoreComposed();
  }
  saveUndo_.armed = saveUndo_.armed && alone && rc == 0;
  if (tookLock && locked_) {
    int unlockRc = FlushAndUnlock();
    if (rc == 0) rc = unlockRc;
  }
  if (rc != 0) {
    text_.pop_back();
    if (!control_.empty()) control_.pop_back();
    textStopKnown_ = false;
    lastError_ = static_cast<std::int16_t>(rc);
  }
  return static_cast<std::int16_t>(rc);
}

int SquishArea::StoreComposed() {
  assert(locked_);  // frames, chain and index change only under the lock
  std::uint64_t needed64 = kMessageHeaderSize + std::uint64_t{control_.size()} + text_.size();
  if (needed64 > std::numeric_limits<std::uint32_t>::max()) return kBaseFull;
  const std::uint32_t needed = static_cast<std::uint32_t>(needed64);

  // Check the link to the old last frame before anything is written.
  std::uint32_t last = Base().U32(kBaseLastFrame);
  FrameHeader lastFrame;
  if (last != 0) {
    if (int rc = Frames().ReadOfType(last, kFrameMessage, lastFrame); rc != 0) return rc;
    if (lastFrame.next != 0) return kDamagedFrame;
  } else if (Base().U32(kBaseFirstFrame) != 0) {
    return kDamagedFrame;  // a chain without an end: linking would lose it
  }

  // Numbers rise along the index and are positive, even when a damaged base
  // header says otherwise.
  std::int64_t number = std::max<std::int64_t>(static_cast<std::int32_t>(Base().U32(kBaseNextNumber)), 1);
  if (index_.Size() > 0) number = std::max<std::int64_t>(number, std::int64_t{index_.Number(index_.Size() - 1)} + 1);
  if (number > std::numeric_limits<std::int32_t>::max()) return kBaseFull;

  // The data file's size before the save: where an append goes, and what a
  // failed append is cut back to.
  const std::int64_t sizeBefore = Frames().Size();
  std::size_t slot = 0;
  FrameHeader freeFrame;
  bool reuse = ChooseFreeFrame(needed, slot, freeFrame);
  std::uint64_t offset = reuse ? freeCache_[slot].offset : EndPosition(sizeBefore);
  std::uint32_t frameLength = reuse ? freeFrame.frameLength : needed;
  if (offset + frameHeaderLength_ + frameLength > std::numeric_limits<std::uint32_t>::max()) return kBaseFull;
  const std::uint32_t at = static_cast<std::uint32_t>(offset);
  if (!reuse && index_.Names(at)) return kDamagedFrame;  // a stale entry would name the new frame

  FrameHeader frame;
  frame.id = kFrameId;
  frame.prev = last;
  frame.frameLength = frameLength;
  frame.messageLength = needed;
  frame.controlLength = static_cast<std::uint32_t>(control_.size());
  frame.type = kFrameMessage;
  // An append that fails (a full disk) is cut off again, so the next save
  // does not go after junk that no frame links to. A reused frame goes back
  // on the free chain the same way.
  auto failedAppend = [&](int rc) {
    // Bytes no frame links to are only wasted space: the write's failure is the one to tell.
    if (!reuse && sizeBefore >= 0 && Frames().Size() > sizeBefore) (void)Frames().CutTo(static_cast<std::uint64_t>(sizeBefore));
    if (reuse) (void)GiveBackFreeFrame(at, freeFrame);
    return rc;
  };
  saveUndo_ = SaveUndo{};
  if (int rc = MarkSavesUnsure(); rc != 0) return rc;
  if (int rc = WriteNewFrame(at, frame); rc != 0) return failedAppend(rc);

  if (reuse) {
    freeCache_[slot] = FreeSlot{};
    if (int rc = UnlinkFree(at, freeFrame); rc != 0) return failedAppend(rc);
  }
  // A header without room for the mark: the frame is durable before anything names it.
  if (!HasCopyField()) {
    if (int rc = CommitFile(dataFile_); rc != 0) return failedAppend(rc);
  }
  saveUndo_ = SaveUndo{true, at, last, lastFrame, reuse, freeFrame,
                       sizeBefore >= 0 ? static_cast<std::uint64_t>(sizeBefore) : 0, index_.Size()};
  saveUndo_.armed = sizeBefore >= 0 && index_.FileEntries() == index_.Size();
  if (last != 0) {
    lastFrame.next = at;
    if (int rc = Frames().Write(last, lastFrame); rc != 0) return failedAppend(rc);
  } else {
    Base().PutU32(kBaseFirstFrame, at);
  }
  ByteRecord base = Base();
  base.PutU32(kBaseLastFrame, at);
  if (!reuse) base.PutU32(kBaseEndOffset, at + frameHeaderLength_ + needed);

  index_.Append(at, static_cast<std::int32_t>(number), NameHash(GetTo().view()));
  assert(index_.Size() < 2 || index_.Number(index_.Size() - 2) < index_.Number(index_.Size() - 1));
  std::uint32_t count = static_cast<std::uint32_t>(index_.Size());
  base.PutU32(kBaseCount, count);
  base.PutU32(kBaseHighest, count);
  base.PutU32(kBaseNextNumber, static_cast<std::uint32_t>(number) + 1);
  baseChanged_ = true;

  const int purgeRc = PurgeToMaximum();
  if (purgeRc != 0) lastError_ = static_cast<std::int16_t>(purgeRc);  // the new message is stored all the same
  // A purge that changed or tried to change anything is not taken back with the save.
  if (purgeRc != 0 || index_.Size() != saveUndo_.indexEntries + 1) saveUndo_.armed = false;
  position_ = static_cast<std::int32_t>(index_.Size());
  return 0;
}

// Step 0: the mark, synced, before the first frame of a batch. Under
// another change's mark the frames are synced before it is cleared.
int SquishArea::MarkSavesUnsure() {
  if (!HasCopyField() || ChangeMark() != 0) return 0;
  const std::uint32_t durable = static_cast<std::uint32_t>(std::min(index_.FileEntries(), index_.Size()));
  const auto before = base_;
  PutChangeMark(kMarkSavesUnsure, durable);
  int rc = WriteBaseHeader();
  if (rc == 0) rc = CommitFile(dataFile_);
  if (rc != 0) {
    base_ = before;  // a mark that reached the disk only makes the next open look closer
    return rc;
  }
  baseChanged_ = true;
  DeferCommitOfSaves();
  return 0;
}

// Step 4, by whoever opens the base next: the run's commit at the end of a
// scan opens it for that, under the same key as the group commit's (one
// commit per base: it syncs both files as well).
// The mark is this run's, for saves its commit will settle: another area
// object of the run on the same base leaves it, and does not read their frames.
bool SquishArea::SavesOfThisRun() {
  return ChangeMark() == kMarkSavesUnsure && bases_.commits.CommitIsDeferred(CommitKey());
}

void SquishArea::DeferCommitOfSaves() {
  std::string path = basePath_;
  bases_.commits.DeferCommit(CommitKey(), [bases = &bases_, path] {
    SquishArea area(*bases);
    area.basePath_ = path;
    int rc = area.OpenArea();
    if (rc == 0 && area.ChangeMark() == kMarkSavesUnsure) rc = area.LastError() != 0 ? int{area.LastError()} : int{kDosAccessDenied};
    const int closeRc = area.CloseArea();
    return rc != 0 ? rc : closeRc;
  });
}

// Under the lock, on a base whose frames from the mark's position on checked out.
int SquishArea::CommitSaves() {
  assert(locked_ && ChangeMark() == kMarkSavesUnsure);
  if (int rc = CommitFile(dataFile_); rc != 0) return rc;
  if (int rc = CommitFile(indexFile_); rc != 0) return rc;
  PutChangeMark(0, 0);
  baseChanged_ = true;
  return 0;
}

// Each step leaves a base the next lock reads right: the index back as it
// was (the frame, still linked, would then be kept by the repair), the old
// last frame's link, then the frame itself back to the free chain or cut off
// the end of the file. The base header on disk is the one from before the
// save, since writing it is what failed or was not reached.
int SquishArea::UndoSave() {
  const SaveUndo& u = saveUndo_;
  assert(locked_ && u.armed);
  if (int rc = indexFile_.file.Truncate(static_cast<std::int64_t>(u.indexEntries * kIndexEntrySize)); rc != 0) return rc;
  if (u.last != 0) {
    if (int rc = Frames().Write(u.last, u.lastFrame); rc != 0) return rc;
  }
  return u.reused ? GiveBackFreeFrame(u.at, u.freeFrame) : Frames().CutTo(u.sizeBefore);
}


}  // namespace ossmek

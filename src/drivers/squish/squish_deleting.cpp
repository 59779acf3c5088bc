// Deleting from a Squish base: one message out of its chain into the free
// chain, the purge to the base's maximum, and deletes in batches under one lock.
//
// Write order of a batch of deletes (and of a mend that rewrites the index):
//   1. base header with the change mark (a reserved word) and K, the entries
//      the index file holds; sync .sqd. Counts unchanged. Over the mark of
//      saves not yet committed: both files synced first, and the entry
//      their frames start at carried (squish_saving.cpp).
//   2. frame links and free chain, as each delete is made.
//   3. the index entries that move (from entry F of the new index on), copied
//      past the K entries; sync .sqi.
//   4. base header with the new counts, marked "copy whole" with K and F;
//      sync .sqd (the frames of step 2 with it).
//   5. those entries rewritten in place; sync .sqi; the cut to the new length.
//   6. base header with the mark cleared.
// Every header on the way is one that programs reading without the lock
// accept: the two counts agree, every frame offset lies inside the file.
// Crash notes (a kill, or a power failure keeping any part of what was not
// synced): under the first mark the repair on the next open or lock reads
// the K entries only, drops those naming freed frames and adopts frames the
// chain holds, so every message keeps its number, deleted or not; under the
// second mark the index is the first F entries and the copy (or, once cut,
// the file), whatever a torn rewrite left, and the frames are relinked to
// it, so the change is durable once step 5's sync is done and the last
// header needs none; a cut or a last header that arrived without the other
// leaves counts that disagree, which the repair mends. Without a mark the
// base is whole. A header too short for K and F (under 140 bytes, which
// other programs refuse anyway) gets the mark alone and no copy.
#include <cassert>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "area/held_locks.h"
#include "drivers/squish/squish_area.h"
#include "platform/dos_error.h"

namespace ossmek {

using namespace squish;

// ---------------------------------------------------------------- deleting

std::int16_t SquishArea::DeleteAt(std::size_t p) {
  assert(locked_ && p < index_.Size());
  std::uint32_t offset = index_.Offset(p);
  FrameHeader h, prev, next, lastFree;
  if (int rc = Frames().ReadOfType(offset, kFrameMessage, h); rc != 0) return static_cast<std::int16_t>(rc);
  if (h.prev == offset || h.next == offset) return kDamagedFrame;
  ByteRecord base = Base();
  // Every link is checked before the first write.
  if (h.prev != 0) {
    if (Frames().ReadOfType(h.prev, kFrameMessage, prev) != 0 || prev.next != offset) return kDamagedFrame;
    // A delete of the message before it cut off between its two link writes
    // leaves this one named by the next link two frames back.
    FrameHeader beforePrev;
    if (prev.prev != 0 ? Frames().ReadOfType(prev.prev, kFrameMessage, beforePrev) != 0 || beforePrev.next != h.prev
                       : base.U32(kBaseFirstFrame) != h.prev)
      return kDamagedFrame;
  } else if (base.U32(kBaseFirstFrame) != offset) {
    return kDamagedFrame;
  }
  if (h.next != 0) {
    if (Frames().ReadOfType(h.next, kFrameMessage, next) != 0 || next.prev != offset) return kDamagedFrame;
  } else if (base.U32(kBaseLastFrame) != offset) {
    return kDamagedFrame;
  }
  std::uint32_t firstFreeOffset = base.U32(kBaseFirstFree);
  std::uint32_t lastFreeOffset = base.U32(kBaseLastFree);
  bool appendToFree = firstFreeOffset != 0 && lastFreeOffset != 0;
  if (appendToFree && (Frames().ReadOfType(lastFreeOffset, kFrameFree, lastFree) != 0 || lastFree.next != 0))
    return kDamagedFrame;

  // The mark first, so that a delete cut off anywhere from here on is found
  // by the check on the next lock; readers still see every message.
  if (int rc = AnnounceChange(); rc != 0) return static_cast<std::int16_t>(rc);

  // Out of the message chain first, the two links in turn; a second link
  // that cannot be written takes the first back, so a failed delete leaves
  // the chain as it was. What a kill between them leaves, the repair on the
  // next lock mends from the forward links.
  int rc = 0;
  if (h.prev != 0) {
    prev.next = h.next;
    rc = Frames().Write(h.prev, prev);
  }
  if (rc == 0 && h.next != 0) {
    next.prev = h.prev;
    rc = Frames().Write(h.next, next);
    if (rc != 0 && h.prev != 0) {
      prev.next = offset;
      (void)Frames().Write(h.prev, prev);  // the failure reported is the first one
    }
  }
  if (rc != 0) return static_cast<std::int16_t>(rc);
  if (h.prev == 0) base.PutU32(kBaseFirstFrame, h.next);
  if (h.next == 0) base.PutU32(kBaseLastFrame, h.prev);
  baseChanged_ = true;

  // Then the frame becomes free before the free chain links it: a free chain
  // never reaches a frame that still looks like a message.
  h.type = kFrameFree;
  h.next = 0;
  h.prev = appendToFree ? lastFreeOffset : 0;
  rc = Frames().Write(offset, h);
  if (rc == 0 && appendToFree) {
    lastFree.next = offset;
    rc = Frames().Write(lastFreeOffset, lastFree);
  }
  if (rc == 0) {
    if (!appendToFree) base.PutU32(kBaseFirstFree, offset);
    base.PutU32(kBaseLastFree, offset);
  }
  // The message is out of its chain: it leaves the index even if the free chain could not take it.
  index_.Erase(p);
  std::uint32_t count = static_cast<std::uint32_t>(index_.Size());
  base.PutU32(kBaseCount, count);
  base.PutU32(kBaseHighest, count);
  if (rc == 0) RememberFreeFrame(offset, h.frameLength);
  return static_cast<std::int16_t>(rc);
}

std::uint16_t SquishArea::ChangeMark() const {
  const std::uint16_t mark = Base().U16(kBaseChangeMark);
  return mark == kMarkFramesChanging || mark == kMarkIndexCopied || mark == kMarkSavesUnsure ? mark : 0;
}

void SquishArea::PutChangeMark(std::uint16_t mark, std::uint32_t copyAt, std::uint32_t copyFrom) {
  Base().PutU16(kBaseChangeMark, mark);
  if (HasCopyField()) {
    Base().PutU32(kBaseCopyAt, copyAt);
    Base().PutU32(kBaseCopyFrom, copyFrom);
  }
}

// Step 1: the mark on disk before any frame or entry moves. A mark an
// interrupted change left stands, with its copy position: until the index is
// stored again only it tells how to read the index file.
int SquishArea::AnnounceChange() {
  if (changeAnnounced_) return 0;
  // Saves not yet committed (squish_saving.cpp) are made durable first, and
  // the mark that replaces theirs still says from which entry on a repair
  // checks their frames: what a power failure left torn stays torn when synced.
  std::uint32_t savesFrom = 0;
  if (ChangeMark() == kMarkSavesUnsure) {
    if (int rc = CommitFile(dataFile_); rc != 0) return rc;
    if (int rc = CommitFile(indexFile_); rc != 0) return rc;
    savesFrom = Base().U32(kBaseCopyAt) + 1;
    PutChangeMark(0, 0);
  }
  if (ChangeMark() == 0) {
    const std::int64_t indexSize = indexFile_.file.Size();
    if (indexSize < 0) return kDosInvalidHandle;
    const auto before = base_;
    PutChangeMark(kMarkFramesChanging, static_cast<std::uint32_t>(static_cast<std::uint64_t>(indexSize) / kIndexEntrySize),
                  savesFrom);
    int rc = WriteBaseHeader();
    if (rc == 0) rc = CommitFile(dataFile_);
    if (rc != 0) {
      base_ = before;  // a marked header that reached the disk only makes the next lock look closer
      return rc;
    }
  }
  baseChanged_ = true;
  changeAnnounced_ = true;
  return 0;
}

// Steps 3 to 6, at the end of the lock.
int SquishArea::StoreAnnouncedChange() {
  int rc = 0;
  bool framesSynced = false;
  if (index_.Changed() && HasCopyField() && ChangeMark() == kMarkFramesChanging) {
    const std::uint64_t copyAt = Base().U32(kBaseCopyAt);
    std::int64_t indexSize = indexFile_.file.Size();
    if (indexSize < 0) return kDosInvalidHandle;
    if (static_cast<std::uint64_t>(indexSize) > copyAt * kIndexEntrySize) {
      // What lies past the copy position is a copy cut off: nobody reads it,
      // and once the mark is gone nothing may be left of it.
      indexSize = static_cast<std::int64_t>(copyAt * kIndexEntrySize);
      rc = indexFile_.file.Truncate(indexSize);
      if (rc == 0) rc = CommitFile(indexFile_);
    }
    if (rc == 0 && index_.Shrinks(indexSize)) {
      rc = index_.WriteCopy(indexFile_, static_cast<std::size_t>(copyAt));
      if (rc == 0) rc = CommitFile(indexFile_);
      if (rc == 0) {
        PutChangeMark(kMarkIndexCopied, static_cast<std::uint32_t>(copyAt), static_cast<std::uint32_t>(index_.ChangedFrom()));
        rc = WriteBaseHeader();
      }
      if (rc == 0) rc = CommitFile(dataFile_);
      framesSynced = true;
    }
  }
  // Frames changed under a mark are on disk before a header without it.
  if (rc == 0 && !framesSynced) rc = CommitFile(dataFile_);
  PutChangeMark(0, 0);  // the header the index is stored beside
  if (rc == 0 && index_.Changed()) rc = index_.Store(indexFile_, BaseBytes());
  if (rc == 0) rc = WriteBaseHeader();
  return rc;
}

// Links that disagree around the message are what an interrupted change
// leaves as well as damage: the base is rebuilt once and the delete tried again.
int SquishArea::DeleteNumber(std::int32_t num, std::uint32_t offset, std::size_t& at) {
  for (bool repaired = false;; repaired = true) {
    const std::size_t hint = position_ > 0 ? static_cast<std::size_t>(position_) - 1 : 0;
    at = offset != 0 ? index_.Locate(offset, num, hint) : index_.Find(num, hint);
    if (at == SquishIndex::npos) return kMessageGone;
    int rc = DeleteAt(at);
    if (rc != kDamagedFrame || repaired || RepairKeepingPosition() != 0) return rc;
  }
}

int SquishArea::RepairKeepingPosition() {
  const Standing standing = StandingOn();
  int rc = RepairBase();
  if (rc == 0) StayOn(standing);
  return rc;
}

std::int16_t SquishArea::DeleteByNumber(std::int32_t num) {
  bool ownLock = !locked_ || batching_;
  int rc = AcquireLockToCompact();
  if (rc == 0) {
    std::size_t p = 0;
    rc = DeleteNumber(num, 0, p);
  }
  if (ownLock && locked_) rc = KeepOrEndBatch(rc);
  return static_cast<std::int16_t>(rc);
}

// Deletes (and header rewrites) made one after another are written under one
// lock: the index is compacted and the base header written once per batch,
// not once per message. A batch ends after kBatchDeletes changes or kBatchTime, whichever
// comes first (checked at each delete and each message read), at any other
// change or walk, when another area object of this process wants the lock,
// and at the close.
int SquishArea::KeepOrEndBatch(int rc) {
  if (rc != 0) changeFailed_ = true;
  if (rc == 0 && !index_.HoldsPlaceholder()) {
    if (!batching_) {
      // Once per run: a RUN lets go of every batch's lock first.
      static const bool releasable = (AddHeldLockRelease(EndEveryBatch), true);
      (void)releasable;
      batching_ = true;
      batchStart_ = std::chrono::steady_clock::now();
      batchDeletes_ = 0;
      FileStamp stamp;
      if (FileStamp::Take(dataFile_, stamp)) {
        dataId_ = {stamp.identity.device, stamp.identity.inode};
        BatchHolders()[dataId_] = this;
      }
    }
    if (++batchDeletes_ < kBatchDeletes && !BatchIsDue()) return 0;
  }
  int endRc = batching_ ? EndDeleteBatch() : FlushAndUnlock();
  return rc != 0 ? rc : endRc;
}

bool SquishArea::BatchIsDue() const { return std::chrono::steady_clock::now() - batchStart_ >= kBatchTime; }

std::map<std::pair<std::uint64_t, std::uint64_t>, SquishArea*>& SquishArea::BatchHolders() {
  static std::map<std::pair<std::uint64_t, std::uint64_t>, SquishArea*> holders;
  return holders;
}

SquishArea* SquishArea::BatchHolder() {
  FileStamp stamp;
  if (BatchHolders().empty() || !FileStamp::Take(dataFile_, stamp)) return nullptr;
  auto it = BatchHolders().find({stamp.identity.device, stamp.identity.inode});
  return it == BatchHolders().end() ? nullptr : it->second;
}

void SquishArea::UnregisterBatch() {
  if (!batching_) return;
  batching_ = false;
  auto it = BatchHolders().find(dataId_);
  if (it != BatchHolders().end() && it->second == this) BatchHolders().erase(it);
}

void SquishArea::EndEveryBatch() {
  std::vector<SquishArea*> holders;
  for (const auto& [base, holder] : BatchHolders()) holders.push_back(holder);
  for (SquishArea* holder : holders) (void)holder->EndDeleteBatch();  // a failure shows at the next change or the close
}

int SquishArea::EndDeleteBatch() {
  if (!batching_) return 0;
  UnregisterBatch();
  return FlushAndUnlock();
}

std::int16_t SquishArea::DeleteMessage() {
  if (readNumber_ <= 0) return kMessageGone;
  bool ownLock = !locked_ || batching_;
  int rc = AcquireLockToCompact();
  if (rc == 0) {
    std::size_t p = 0;
    rc = DeleteNumber(readNumber_, readOffset_, p);
    // The entries after it moved down: SeekNext goes on with the one that followed.
    if (rc == 0 && static_cast<std::int64_t>(p) + 1 <= position_) --position_;
  }
  if (ownLock && locked_) rc = KeepOrEndBatch(rc);
  return static_cast<std::int16_t>(rc);
}

std::int16_t SquishArea::PurgeToMaximum() {
  bool tookLock = !locked_;
  int rc = AcquireLock();
  if (rc == 0) {
    std::uint32_t maximum = Base().U32(kBaseMaxMessages);
    std::uint32_t skip = Base().U32(kBaseSkip);
    // Not while another writer's placeholder must keep its slot: a later save purges.
    if (maximum > 0 && maximum > skip && !index_.HoldsPlaceholder()) {
      // A frame that cannot be deleted ends the purge; it would never shrink.
      while (rc == 0 && index_.Size() > maximum) {
        rc = DeleteAt(skip);
        if (rc == 0) ++purged_;
      }
      if (rc != 0) changeFailed_ = true;
    }
  }
  if (tookLock && locked_) {
    int unlockRc = FlushAndUnlock();
    if (rc == 0) rc = unlockRc;
  }
  return static_cast<std::int16_t>(rc);
}

}  // namespace ossmek

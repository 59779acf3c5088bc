// The free frames of a Squish base, and the allocator that reuses them.
//
// Invariants:
// - "Free" means on the base's free chain: a frame of type free, reached
//   from the base header's first free frame through next links whose prev
//   links point back, ending at the header's last free frame. A frame off
//   that chain (freed by a delete cut off before it linked it) is never
//   reused; the repair on lock leaves it be.
// - The cache holds up to 500 free frames as the last walk of the chain
//   found them (offset and length). It belongs to the base header and index
//   file as this process last read or wrote them; another program's change
//   shows in one or the other and empties it.
// - A cached frame is reused only after its own header and both neighbours
//   are read again and still say what the chain says, and no index entry
//   names it (a frame another program reused between our locks is its
//   message). A frame that fails the check leaves the cache.
// - Reuse takes a frame longer than the new message needs, the shortest such;
//   the frame keeps its length. The new message is written whole into it
//   before it is unlinked from the free chain and linked into the messages;
//   a save that fails on the way (not one that is killed) puts it back.
#include "drivers/squish/squish_free_frames.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <utility>

#include "drivers/squish/squish_area.h"

namespace ossmek {

using namespace squish;

namespace squish {

SharedFreeCache& SharedFreeCacheOf(const FileStamp& stamp) {
  static std::map<std::pair<std::uint64_t, std::uint64_t>, SharedFreeCache> caches;
  return caches[{stamp.identity.device, stamp.identity.inode}];
}

}  // namespace squish

// Walking the free chain costs a read per frame; another area object of this
// process that left the base as it is now has walked it already. Every change
// of the chains changes the base header, and the index file's stamp tells
// its versions apart, so the two name the state the cache belongs to.
void SquishArea::AdoptSharedFreeCache() {
  FileStamp now;
  if (!index_.Stamp(now)) return;
  const SharedFreeCache& shared = SharedFreeCacheOf(now);
  if (!(shared.stamp == now) || shared.header != BaseBytes() || shared.slots.size() != kFreeCacheSize) return;
  freeCache_ = shared.slots;
  freeCount_ = shared.count;
  freeCacheValid_ = true;
}

void SquishArea::ShareFreeCache() {
  FileStamp now;
  if (!freeCacheValid_ || !index_.Stamp(now)) return;
  SharedFreeCache& shared = SharedFreeCacheOf(now);
  shared.stamp = now;
  shared.header.assign(BaseBytes());
  shared.slots = freeCache_;
  shared.count = freeCount_;
}

void SquishArea::BuildFreeCache() {
  std::fill(freeCache_.begin(), freeCache_.end(), FreeSlot{});
  freeCacheValid_ = true;
  freeCount_ = 0;
  std::uint32_t offset = Base().U32(kBaseFirstFree);
  while (offset != 0 && freeCount_ < kFreeCacheSize) {
    FrameHeader frame;
    if (Frames().ReadOfType(offset, kFrameFree, frame) != 0) break;  // a damaged link is not followed
    freeCache_[freeCount_++] = FreeSlot{offset, frame.frameLength};
    offset = frame.next;
  }
}

bool SquishArea::ChooseFreeFrame(std::uint32_t needed, std::size_t& slot, FrameHeader& frame) {
  if (!freeCacheValid_) BuildFreeCache();
  for (;;) {
    std::size_t best = kFreeCacheSize;
    for (std::size_t i = 0; i < freeCount_; ++i) {
      const FreeSlot& s = freeCache_[i];
      if (s.offset != 0 && s.length > needed && (best == kFreeCacheSize || s.length < freeCache_[best].length))
        best = i;
    }
    if (best == kFreeCacheSize) return false;
    // The frame and both its neighbours must be what the chain says before
    // any of them is rewritten.
    std::uint32_t offset = freeCache_[best].offset;
    FrameHeader prev, next;
    // A frame the index still names is in use, whatever its type says.
    bool sound = !index_.Names(offset) && Frames().ReadOfType(offset, kFrameFree, frame) == 0 &&
                 frame.frameLength == freeCache_[best].length &&
                 frame.prev != offset && frame.next != offset &&
                 (frame.prev == 0 ? Base().U32(kBaseFirstFree) == offset
                                  : Frames().ReadOfType(frame.prev, kFrameFree, prev) == 0 && prev.next == offset) &&
                 (frame.next == 0 ? Base().U32(kBaseLastFree) == offset
                                  : Frames().ReadOfType(frame.next, kFrameFree, next) == 0 && next.prev == offset);
    if (sound) {
      slot = best;
      return true;
    }
    freeCache_[best] = FreeSlot{};
  }
}

int SquishArea::UnlinkFree(std::uint32_t offset, const FrameHeader& frame) {
  (void)offset;  // only the assertion looks at it
  assert(locked_ && frame.type == kFrameFree && frame.prev != offset && frame.next != offset);
  FrameHeader neighbour;
  if (frame.prev != 0) {
    int rc = Frames().ReadOfType(frame.prev, kFrameFree, neighbour);
    if (rc == 0) {
      neighbour.next = frame.next;
      rc = Frames().Write(frame.prev, neighbour);
    }
    if (rc != 0) return rc;
  } else {
    Base().PutU32(kBaseFirstFree, frame.next);
  }
  if (frame.next != 0) {
    int rc = Frames().ReadOfType(frame.next, kFrameFree, neighbour);
    if (rc == 0) {
      neighbour.prev = frame.prev;
      rc = Frames().Write(frame.next, neighbour);
    }
    if (rc != 0) return rc;
  } else {
    Base().PutU32(kBaseLastFree, frame.prev);
  }
  baseChanged_ = true;
  return 0;
}

// The frame first, then its neighbours' links to it: until they point at it
// again it is a free frame no chain reaches, which only wastes its space.
int SquishArea::GiveBackFreeFrame(std::uint32_t offset, const FrameHeader& frame) {
  assert(locked_ && frame.type == kFrameFree);
  freeCacheValid_ = false;
  if (int rc = Frames().Write(offset, frame); rc != 0) return rc;
  FrameHeader neighbour;
  if (frame.prev != 0) {
    int rc = Frames().ReadOfType(frame.prev, kFrameFree, neighbour);
    if (rc == 0) {
      neighbour.next = offset;
      rc = Frames().Write(frame.prev, neighbour);
    }
    if (rc != 0) return rc;
  } else {
    Base().PutU32(kBaseFirstFree, offset);
  }
  if (frame.next != 0) {
    int rc = Frames().ReadOfType(frame.next, kFrameFree, neighbour);
    if (rc == 0) {
      neighbour.prev = offset;
      rc = Frames().Write(frame.next, neighbour);
    }
    if (rc != 0) return rc;
  } else {
    Base().PutU32(kBaseLastFree, offset);
  }
  return 0;
}

void SquishArea::RememberFreeFrame(std::uint32_t offset, std::uint32_t length) {
  for (std::size_t i = 0; i < kFreeCacheSize; ++i) {
    if (freeCache_[i].offset != 0) continue;
    freeCache_[i] = FreeSlot{offset, length};
    freeCount_ = std::max(freeCount_, i + 1);
    return;
  }
}

}  // namespace ossmek

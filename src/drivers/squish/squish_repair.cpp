// What an interrupted change left in a Squish base, found and mended under
// the lock when a change takes it or the base is opened (a scan that is
// reading only looks at the base as the mend would leave it).
//
// Every change writes frames first, then the index, then the base header, so
// an interrupted one leaves the three disagreeing in a few known ways: a new
// frame linked but not yet counted or indexed, a deleted frame still indexed
// or still named as a chain end, an index that did not shrink, a backward
// link not yet written. A change that moves index entries marks the header
// first and says how to read the index file until it is done
// (squish_deleting.cpp). The quick check below costs one read of a frame
// header and is made once per lock after the files changed under us; only a
// base that fails it is rebuilt. The rebuild keeps every whole message frame
// that the index or the chain names, in the order of their numbers, and never
// keeps an entry naming a frame that is free, nor one naming a new frame
// that did not reach the disk whole (squish_saving.cpp). A base whose index
// names any other frame that is neither a message nor free is damaged, not
// interrupted, and is left as it is. An index holding another writer's
// placeholder is never rebuilt.
#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

#include "drivers/squish/squish_area.h"

namespace ossmek {

using namespace squish;

namespace {

struct Member {
  std::uint32_t offset;
  std::int64_t number;  // -1: not in the index, numbered after the others
  std::uint32_t hash;
  FrameHeader frame;
};

}  // namespace

bool SquishArea::LooksWhole() {
  ByteView base = Base();
  const std::size_t count = base.U32(kBaseCount);
  const std::size_t n = index_.Size();
  // A change under way holds the mark (older versions held the second count one below the first);
  // saves not yet committed are whole when their frames check out.
  const std::uint16_t mark = ChangeMark();
  if ((mark != 0 && mark != kMarkSavesUnsure) || index_.FileEntries() != count || n != count ||
      base.U32(kBaseHighest) != count)
    return false;
  const std::uint32_t first = base.U32(kBaseFirstFrame), last = base.U32(kBaseLastFrame);
  if (n == 0) return first == 0 && last == 0;
  if (index_.Offset(0) != first || index_.Offset(n - 1) != last) return false;
  if (mark == kMarkSavesUnsure && !SavesOfThisRun() && !SavesCheckOut()) return false;
  FrameHeader frame;
  return Frames().ReadOfType(last, kFrameMessage, frame) == 0 && frame.next == 0;
}

bool SquishArea::SavesCheckOut() {
  const std::size_t n = index_.Size(), from = std::min<std::size_t>(Base().U32(kBaseCopyAt), n);
  // The link to the first of them, from the last frame that was durable.
  FrameHeader before;
  if (from > 0 && from < n &&
      (Frames().ReadOfType(index_.Offset(from - 1), kFrameMessage, before) != 0 || before.next != index_.Offset(from)))
    return false;
  for (std::size_t p = from; p < n; ++p) {
    FrameHeader frame;
    std::uint32_t hash = 0;
    if (!ReadWholeMessage(index_.Offset(p), frame, hash, true) || frame.prev != (p > 0 ? index_.Offset(p - 1) : 0) ||
        frame.next != (p + 1 < n ? index_.Offset(p + 1) : 0))
      return false;
  }
  return true;
}

// A message frame the file holds whole, with its header; false for anything else.
bool SquishArea::ReadWholeMessage(std::uint32_t offset, FrameHeader& frame, std::uint32_t& hash, bool verify) {
  if (offset < headerLength_ || Frames().Read(offset, frame) != 0 || CheckMessageFrame(frame) != 0) return false;
  const std::uint64_t end = std::uint64_t{offset} + frameHeaderLength_ + frame.messageLength;
  const std::int64_t size = Frames().Size();
  if (size < 0 || end > static_cast<std::uint64_t>(size)) return false;
  std::vector<std::uint8_t> bytes(verify && frame.reserved != 0 ? frame.messageLength : kMessageHeaderSize);
  std::size_t got = 0;
  if (ReadAt(dataFile_, std::uint64_t{offset} + frameHeaderLength_, bytes.data(), bytes.size(), got) != 0 ||
      got != bytes.size())
    return false;
  // What a torn write left of a save: the check value and the bytes it covers disagree.
  if (bytes.size() > kMessageHeaderSize &&
      FrameCheck(bytes.data() + kMessageHeaderSize, bytes.size() - kMessageHeaderSize) != frame.reserved)
    return false;
  ByteView h(bytes.data(), kMessageHeaderSize);
  hash = (h.U32(kMsgAttributes) & kAttrReceived) != 0 ? 0 : NameHash(h.FixedString(kMsgTo, 35).view());
  return true;
}

// Past the end of the file, zeros where its frame header would be, or a
// message the file ends inside: what a power failure leaves of a save whose
// index entry reached the disk and whose frame did not.
bool SquishArea::NeverWritten(std::uint32_t offset) {
  if (offset == 0) return true;  // an entry of zeros
  const std::int64_t size = Frames().Size();
  if (size < 0 || offset < headerLength_) return false;
  if (std::uint64_t{offset} + frameHeaderLength_ > static_cast<std::uint64_t>(size)) return true;
  std::vector<std::uint8_t> bytes(frameHeaderLength_);
  std::size_t got = 0;
  if (ReadAt(dataFile_, offset, bytes.data(), bytes.size(), got) != 0 || got != bytes.size()) return false;
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) return true;
  const FrameHeader frame = FrameHeader::Decode(ByteView(bytes.data(), kFrameHeaderSize));
  return frame.id == kFrameId && CheckMessageFrame(frame) == 0 &&
         std::uint64_t{offset} + frameHeaderLength_ + frame.messageLength > static_cast<std::uint64_t>(size);
}

int SquishArea::RepairBase(bool write) {
  std::vector<Member> members;
  std::unordered_set<std::uint32_t> named;

  // The index file in full: the base header's count may be short of it.
  const std::size_t entries = static_cast<std::size_t>(std::max<std::int64_t>(indexFile_.file.Size(), 0)) / kIndexEntrySize;
  std::vector<std::uint8_t> index(entries * kIndexEntrySize);
  std::size_t got = 0;
  if (int rc = ReadAt(indexFile_, 0, index.data(), index.size(), got); rc != 0) return rc;
  index.resize(got - got % kIndexEntrySize);
  // A change under way says how to read it: before its copy was whole, the
  // entries up to the copy are the index as it was; once it is whole, the
  // index is the entries before the ones the copy holds, then the copy
  // (until the cut, after which the file is the new index).
  const std::uint16_t mark = HasCopyField() ? ChangeMark() : 0;
  const std::size_t copyAt = Base().U32(kBaseCopyAt), copyFrom = Base().U32(kBaseCopyFrom);
  const bool indexDecided = mark == kMarkIndexCopied;
  // Saves not yet committed: the entries from the copy position on (or, once
  // a delete or mend took the mark over, from the one it carries) are kept
  // only for frames that check out (squish_saving.cpp).
  std::size_t unsureFrom = std::numeric_limits<std::size_t>::max();
  if (mark == kMarkSavesUnsure) unsureFrom = copyAt;
  if (mark == kMarkFramesChanging && copyFrom != 0) unsureFrom = copyFrom - 1;
  if (mark == kMarkFramesChanging && index.size() > copyAt * kIndexEntrySize) index.resize(copyAt * kIndexEntrySize);
  if (indexDecided && index.size() > copyAt * kIndexEntrySize && copyFrom <= copyAt) {
    index.erase(index.begin() + static_cast<std::ptrdiff_t>(copyFrom * kIndexEntrySize),
                index.begin() + static_cast<std::ptrdiff_t>(copyAt * kIndexEntrySize));
  }
  const std::size_t held = index.size() / kIndexEntrySize;
  for (std::size_t position = 0; position < held; ++position) {
    ByteView entry(index.data() + position * kIndexEntrySize, kIndexEntrySize);
    const std::uint32_t offset = entry.U32(kIndexOffset);
    if (SquishIndex::IsPlaceholder(offset, entry.U32(kIndexHash))) return kMessageBeingWritten;
    if (named.count(offset) != 0) continue;  // an index that failed to shrink
    // Numbers are positive: 0 is what a torn entry left, and the message is numbered after the others.
    const std::uint32_t number = entry.U32(kIndexNumber);
    Member m{offset, number == 0 ? -1 : std::int64_t{number}, entry.U32(kIndexHash), {}};
    std::uint32_t hash = 0;
    // An entry past the count is checked too: a mend's cut that did not
    // reach the disk brings back entries it had dropped.
    const bool unsure = position >= unsureFrom;
    const bool verify = unsure || position >= Base().U32(kBaseCount);
    if (!ReadWholeMessage(offset, m.frame, hash, verify)) {
      // A frame freed by a delete that did not reach the index is dropped,
      // and so is a save that did not reach the disk whole (torn: whole but
      // for its check value); anything else is damage, which no repair
      // guesses at. A scan keeps the rest, and a counted entry (that one
      // message reads as damaged).
      const bool torn = verify && ReadWholeMessage(offset, m.frame, hash);
      if (unsure || torn || NeverWritten(offset) || Frames().ReadOfType(offset, kFrameFree, m.frame) == 0) continue;
      if (write) return kDamagedFrame;
      if (position >= Base().U32(kBaseCount)) continue;
      m.frame = FrameHeader{};
    }
    if (unsure) m.hash = hash;  // the entry may be torn
    named.insert(offset);
    members.push_back(m);
  }

  // The repair moves entries and links: it is a change like a delete, marked first.
  if (write) {
    if (int rc = AnnounceChange(); rc != 0) return rc;
  }

  // Frames the chain holds and the index does not: a save cut off after
  // linking its frame. The chain is followed from its head and from its tail
  // (a delete cut off may have left the head naming a freed frame).
  std::unordered_set<std::uint32_t> seen;
  const std::size_t maxFrames = static_cast<std::size_t>(std::max<std::int64_t>(Frames().Size(), 0)) / kFrameHeaderSize;
  auto follow = [&](std::uint32_t offset, std::uint32_t from) {
    while (offset != 0 && seen.size() <= maxFrames && seen.insert(offset).second) {
      Member m{offset, -1, 0, {}};
      if (!ReadWholeMessage(offset, m.frame, m.hash, true)) {
        // A frame linked before it was whole: unlinked, and cut off when it ends the file.
        if (from != 0 && write) {
          FrameHeader before;
          if (Frames().ReadOfType(from, kFrameMessage, before) == 0 && before.next == offset) {
            before.next = 0;
            if (int rc = Frames().Write(from, before); rc != 0) return rc;
          }
          if (offset >= Base().U32(kBaseEndOffset) && Frames().Size() > offset) {
            if (int rc = Frames().CutTo(offset); rc != 0) return rc;
          }
        }
        return 0;
      }
      if (named.insert(offset).second) members.push_back(m);
      from = offset;
      offset = m.frame.next;
    }
    return 0;
  };
  // Once the index is decided, a frame only the chain holds is one the
  // change deleted whose unlink had not reached the disk: not adopted,
  // unless another program linked it after the last message the index
  // decided on (the header then names another last frame).
  if (indexDecided) {
    if (!members.empty() && Base().U32(kBaseLastFrame) != members.back().offset) {
      if (int rc = follow(members.back().frame.next, members.back().offset); rc != 0) return rc;
    }
  } else {
    if (int rc = follow(Base().U32(kBaseFirstFrame), 0); rc != 0) return rc;
    if (int rc = follow(Base().U32(kBaseLastFrame), 0); rc != 0) return rc;
    // And back from the tail: a delete cut off may have left the head and the
    // index naming freed frames, with the messages after them on the chain.
    for (std::uint32_t offset = Base().U32(kBaseLastFrame); offset != 0 && seen.size() <= maxFrames;) {
      FrameHeader f;
      std::uint32_t hash = 0;
      if (!ReadWholeMessage(offset, f, hash, true)) break;
      seen.insert(offset);
      if (named.insert(offset).second) members.push_back(Member{offset, -1, hash, f});
      if (f.prev == offset || seen.count(f.prev) != 0) break;
      offset = f.prev;
    }
    if (!members.empty()) {
      if (int rc = follow(members.back().frame.next, members.back().offset); rc != 0) return rc;
    }
  }

  // The index's own numbers first, in order; the frames it lacked after them.
  std::int64_t next = std::max<std::int64_t>(static_cast<std::int32_t>(Base().U32(kBaseNextNumber)), 1);
  for (const Member& m : members)
    if (m.number >= 0) next = std::max(next, m.number + 1);
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return (a.number < 0 ? std::numeric_limits<std::int64_t>::max() : a.number) <
           (b.number < 0 ? std::numeric_limits<std::int64_t>::max() : b.number);
  });
  for (Member& m : members)
    if (m.number < 0) m.number = next++;
  if (next > std::numeric_limits<std::int32_t>::max()) return kBaseFull;

  std::vector<std::uint8_t> rebuilt(members.size() * kIndexEntrySize);
  for (std::size_t i = 0; i < members.size(); ++i) {
    ByteRecord entry(rebuilt.data() + i * kIndexEntrySize, kIndexEntrySize);
    entry.PutU32(kIndexOffset, members[i].offset);
    entry.PutU32(kIndexNumber, static_cast<std::uint32_t>(members[i].number));
    entry.PutU32(kIndexHash, members[i].hash);
  }
  if (!write) {
    // A scan reads the messages as the repair will leave them, and writes nothing.
    index_.Replace(rebuilt);
    window_.Drop();
    return 0;
  }

  // One chain through them, written where a link differs.
  std::uint64_t end = std::max<std::uint64_t>(Base().U32(kBaseEndOffset), headerLength_);
  for (std::size_t i = 0; i < members.size(); ++i) {
    FrameHeader& f = members[i].frame;
    const std::uint32_t prev = i > 0 ? members[i - 1].offset : 0;
    const std::uint32_t following = i + 1 < members.size() ? members[i + 1].offset : 0;
    // A frame length past the end of the file is damage: the end offset never goes past the file.
    const std::uint64_t fileSize = static_cast<std::uint64_t>(std::max<std::int64_t>(Frames().Size(), 0));
    end = std::max<std::uint64_t>(end, std::min<std::uint64_t>(std::uint64_t{members[i].offset} + frameHeaderLength_ + f.frameLength, fileSize));
    if (f.prev == prev && f.next == following) continue;
    f.prev = prev;
    f.next = following;
    if (int rc = Frames().Write(members[i].offset, f); rc != 0) return rc;
  }

  // The free chain up to its first link that does not check out.
  std::uint32_t lastFree = 0;
  for (std::uint32_t offset = Base().U32(kBaseFirstFree); offset != 0;) {
    FrameHeader f;
    if (named.count(offset) != 0 || !seen.insert(offset).second ||
        Frames().ReadOfType(offset, kFrameFree, f) != 0 || f.prev != lastFree)
      break;
    lastFree = offset;
    offset = f.next;
  }
  if (lastFree != Base().U32(kBaseLastFree) || (lastFree == 0 && Base().U32(kBaseFirstFree) != 0)) {
    FrameHeader f;
    if (lastFree != 0 && Frames().ReadOfType(lastFree, kFrameFree, f) == 0 && f.next != 0) {
      f.next = 0;
      if (int rc = Frames().Write(lastFree, f); rc != 0) return rc;
    }
    if (lastFree == 0) Base().PutU32(kBaseFirstFree, 0);
    Base().PutU32(kBaseLastFree, lastFree);
  }

  index_.Replace(rebuilt);
  ByteRecord base = Base();
  const std::uint32_t count = static_cast<std::uint32_t>(members.size());
  base.PutU32(kBaseFirstFrame, members.empty() ? 0 : members.front().offset);
  base.PutU32(kBaseLastFrame, members.empty() ? 0 : members.back().offset);
  base.PutU32(kBaseCount, count);
  base.PutU32(kBaseHighest, count);
  base.PutU32(kBaseNextNumber, static_cast<std::uint32_t>(next));
  if (end <= std::numeric_limits<std::uint32_t>::max()) base.PutU32(kBaseEndOffset, static_cast<std::uint32_t>(end));
  baseChanged_ = true;
  freeCacheValid_ = false;
  window_.Drop();
  return 0;
}

}  // namespace ossmek

/*
 * Walks the entries of one board in MSGIDX.BBS in either direction, through a buffer that Load
 * refills one window at a time. SeekFrom starts at the beginning of the file and hands over to
 * SeekNext. Both directions compare entries with lastNum_, the number the cursor holds, and keep
 * its old value in numBefore_ for PassOverCurrent. A seek returns false when a read failed;
 * running off either end shows only in Found.
 */
#include "drivers/hudson/hudson_index_window.h"

#include <algorithm>
#include <cassert>

namespace ossmek::hudson {

bool IndexWindow::Load(std::int64_t start, std::uint32_t count) {
  windowStart_ = start;
  // Zeroed first, so a failed read leaves an empty window and no stale entries.
  windowCount_ = 0;
  const std::int64_t records = base_->MessageRecords();
  if (start >= records) return true;
  count = static_cast<std::uint32_t>(std::min<std::int64_t>({count, kEntries, records - start}));
  std::uint32_t got = 0;
  if (base_->Read(BaseFile::Index, start, window_.data(), count, got) != 0) return false;
  windowCount_ = got;
  return true;
}

IndexEntry IndexWindow::Entry(std::uint32_t oneBased) const {
  assert(oneBased >= 1 && oneBased <= windowCount_);
  return IndexEntry::Decode(window_.data() + static_cast<std::size_t>(oneBased - 1) * kIndexSize);
}

bool IndexWindow::SeekFrom(std::int32_t number) {
  end_ = false;
  windowIndex_ = 0;
  bool ok = Load(0, kEntries);
  // SeekNext looks for numbers above lastNum_, so starting at 5 means 4 here.
  lastNum_ = std::clamp<std::int32_t>(number - 1, 0, kDeletedNumber);
  previous_ = -1;
  return SeekNext() && ok;
}

bool IndexWindow::SeekNext() {
  bool ok = true;
  numBefore_ = lastNum_;
  for (;;) {
    ++windowIndex_;
    if (windowIndex_ > windowCount_) {
      ok = Load(windowStart_ + windowCount_, kEntries) && ok;
      windowIndex_ = 1;
    }
    if (windowCount_ == 0) {
      // windowStart_ stays just past the last window, so a later SeekNext tries there again and
      // sees records added since.
      end_ = true;
      return ok;
    }
    IndexEntry entry = Entry(static_cast<std::uint32_t>(windowIndex_));
    if (!BelongsToBoard(entry)) continue;
    const bool inOrder = entry.number > previous_;
    // Follows each entry of the board, even those not above lastNum_, so the numbers below a
    // seek's starting point count as in order and cost no header read.
    previous_ = entry.number;
    if (entry.number > lastNum_) {
      lastNum_ = entry.number;
      end_ = false;
      return ok;
    }
    // Below the board's entry before it, which a base written in order never
    // is: when its header says a message of the board follows, the entry is
    // damaged. The cursor stands on it so that the read reports it, and does not move.
    if (!inOrder && EntryContradicted(Position(), entry)) {
      end_ = false;
      return ok;
    }
  }
}

// Example: after 10 comes an entry numbered 3 whose header says 11. That differs from 3 and lies
// above lastNum_, so the seek stops there. With an unreadable header the entry is passed over.
bool IndexWindow::EntryContradicted(std::int64_t record, const IndexEntry& entry) {
  HeaderRecord header;
  if (base_->ReadOne(BaseFile::Header, record, header.data()) != 0) return false;
  return header.Board() == board_ && !header.IsDeleted() && header.MsgNum() != entry.number &&
         header.MsgNum() > lastNum_;
}

bool IndexWindow::SeekPrev() {
  bool ok = true;
  numBefore_ = lastNum_;
  end_ = false;
  for (;;) {
    --windowIndex_;
    if (windowIndex_ < 1) {
      if (windowStart_ == 0) {
        end_ = true;
      } else {
        auto back = static_cast<std::uint32_t>(std::min<std::int64_t>(windowStart_, kEntries));
        ok = Load(windowStart_ - back, back) && ok;
        windowIndex_ = windowCount_;
        if (windowCount_ == 0) end_ = true;
      }
    }
    if (end_) return ok;
    IndexEntry entry = Entry(static_cast<std::uint32_t>(windowIndex_));
    if (BelongsToBoard(entry) && entry.number < lastNum_) {
      lastNum_ = entry.number;
      return ok;
    }
  }
}

bool IndexWindow::EntryAt(std::int64_t record, IndexEntry& entry) {
  if (record >= windowStart_ && record < windowStart_ + windowCount_) {
    entry = Entry(static_cast<std::uint32_t>(record - windowStart_ + 1));
    return true;
  }
  std::uint8_t bytes[kIndexSize];
  if (base_->ReadOne(BaseFile::Index, record, bytes) != 0) return false;
  entry = IndexEntry::Decode(bytes);
  return true;
}

// Changes only the copy in memory; without this the cursor could still offer the deleted message
// until the window is reloaded.
void IndexWindow::MarkDeleted(std::int64_t record, std::uint8_t board) {
  if (record >= windowStart_ && record < windowStart_ + windowCount_)
    IndexEntry{kDeletedNumber, board}.Encode(window_.data() + static_cast<std::size_t>(record - windowStart_) * kIndexSize);
}

}  // namespace ossmek::hudson

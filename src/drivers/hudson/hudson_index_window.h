// The board's cursor over MSGIDX.BBS: a window of 250 entries read in file
// order. The cursor is the current message's number; a seek takes the next
// entry of the board whose number moves it in the seek's direction, so an
// entry out of order is passed over, unless (going forward) its header shows
// the entry damaged: then the seek stands on it for the read to report. Only
// the records the three parallel files all hold are visited: a save still
// being written (or cut short by a crash) is not there yet.
#pragma once

#include <array>
#include <cstdint>

#include "drivers/hudson/hudson_base.h"
#include "drivers/hudson/hudson_records.h"

namespace ossmek::hudson {

class IndexWindow {
 public:
  static constexpr std::uint32_t kEntries = 250;

  void Attach(HudsonBase* base, std::int32_t board) {
    base_ = base;
    board_ = board;
    Reset();
  }
  void Reset() {
    windowStart_ = 0;
    windowCount_ = 0;
    windowIndex_ = 0;
    end_ = true;
  }

  // Each returns false when a window could not be read (it is then empty).
  bool SeekFrom(std::int32_t number);
  bool SeekNext();
  bool SeekPrev();
  bool Found() const { return !end_; }
  // The record of the entry the cursor stands on.
  std::int64_t Position() const { return windowStart_ + windowIndex_ - 1; }

  // The entry of a record, from the window when it holds it.
  bool EntryAt(std::int64_t record, IndexEntry& entry);
  // A message this object deleted: the window says so too.
  void MarkDeleted(std::int64_t record, std::uint8_t board);
  // The entry the cursor stands on contradicts its header: the cursor goes
  // back to the number it had, so the later messages are still found.
  void PassOverCurrent() { lastNum_ = numBefore_; }

 private:
  bool Load(std::int64_t start, std::uint32_t count);
  bool EntryContradicted(std::int64_t record, const IndexEntry& entry);
  IndexEntry Entry(std::uint32_t oneBased) const;
  bool BelongsToBoard(const IndexEntry& entry) const {
    return entry.number != kDeletedNumber && entry.board == board_;
  }

  HudsonBase* base_ = nullptr;
  std::int32_t board_ = 0;
  std::array<std::uint8_t, kEntries * kIndexSize> window_{};
  std::int64_t windowStart_ = 0;
  std::uint32_t windowCount_ = 0;
  std::int64_t windowIndex_ = 0;
  bool end_ = true;
  std::int32_t lastNum_ = 0;
  std::int32_t numBefore_ = 0;
  std::int32_t previous_ = -1;  // the number of the board's entry the last forward seek passed
};

}  // namespace ossmek::hudson

/*
 * Serves a read from memory when the held range covers it whole; otherwise it refills the window
 * from the requested offset, or bypasses it for lengths above its capacity.
 */
#include "drivers/jam/jam_window.h"

#include <algorithm>

#include "platform/dos_error.h"

namespace ossmek::jam {

int ReadAt(File& file, std::uint64_t offset, std::size_t length, std::string& out) {
  if (length == 0) return 0;
  std::size_t start = out.size();
  out.resize(start + length);
  std::size_t got = 0;
  int rc = file.ReadAt(out.data() + start, length, static_cast<std::int64_t>(offset), got);
  // A short read keeps only the bytes that arrived; a failed one restores the old length.
  out.resize(start + (rc == 0 ? got : 0));
  return rc;
}

int FileWindow::Read(File& file, std::uint64_t offset, std::size_t length, std::string& out) {
  if (length == 0) return 0;
  // Subtracting avoids wraparound: with base_ 1000 and held_ 100, offset 1040 serves length 60 but
  // not 61.
  if (held_ > 0 && offset >= base_ && offset - base_ <= held_ && length <= held_ - (offset - base_)) {
    out.append(bytes_.data() + (offset - base_), length);
    return 0;
  }
  if (length > capacity_) {
    std::int64_t size = file.Size();
    if (size < 0) return kDosInvalidHandle;
    if (offset >= static_cast<std::uint64_t>(size)) return 0;
    return ReadAt(file, offset, std::min<std::uint64_t>(length, static_cast<std::uint64_t>(size) - offset), out);
  }
  // Emptied first, so a failed read cannot leave overwritten bytes posing as the old range.
  held_ = 0;
  bytes_.resize(capacity_);
  std::size_t got = 0;
  if (int rc = file.ReadAt(bytes_.data(), capacity_, static_cast<std::int64_t>(offset), got); rc != 0) return rc;
  base_ = offset;
  held_ = got;
  out.append(bytes_.data(), std::min(length, got));
  return 0;
}

void FileWindow::Patch(std::uint64_t offset, std::string_view bytes) {
  // Only the overlap is copied: 8 bytes at 96 into a window starting at 100 store their last 4.
  const std::uint64_t from = std::max(offset, base_);
  const std::uint64_t to = std::min<std::uint64_t>(offset + bytes.size(), base_ + held_);
  if (held_ == 0 || from >= to) return;
  std::copy_n(bytes.data() + (from - offset), to - from, bytes_.data() + (from - base_));
}

}  // namespace ossmek::jam

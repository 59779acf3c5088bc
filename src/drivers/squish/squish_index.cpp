#include "drivers/squish/squish_index.h"

#include <sys/stat.h>

#include <algorithm>

#include "drivers/byte_record.h"
#include "drivers/squish/squish_frames.h"
#include "platform/dos_error.h"

namespace ossmek::squish {

namespace {

constexpr std::size_t kCompactAt = 65536;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

std::uint32_t SquishIndex::Field(std::size_t i, std::size_t at) const {
  return ByteView(bytes_.data() + start_, bytes_.size() - start_).U32(i * kEntry + at);
}

void SquishIndex::Append(std::uint32_t offset, std::int32_t number, std::uint32_t hash) {
  MarkChanged(Size());
  maxOffset_ = std::max(maxOffset_, offset);
  std::size_t at = bytes_.size();
  bytes_.resize(at + kEntry);
  ByteRecord entry(bytes_.data() + at, kEntry);
  entry.PutU32(kIndexOffset, offset);
  entry.PutU32(kIndexNumber, static_cast<std::uint32_t>(number));
  entry.PutU32(kIndexHash, hash);
}

void SquishIndex::Erase(std::size_t i) {
  if (i >= Size()) return;
  MarkChanged(i);
  if (i == 0) {
    // A scan deletes from the front: step over the entry instead of moving the rest.
    start_ += kEntry;
    if (start_ >= kCompactAt && start_ * 2 >= bytes_.size()) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    return;
  }
  auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(start_ + i * kEntry);
  bytes_.erase(first, first + kEntry);
}

void SquishIndex::SetHash(std::size_t i, std::uint32_t hash) {
  if (i >= Size() || Hash(i) == hash) return;
  MarkChanged(i);
  ByteRecord(bytes_.data() + start_, bytes_.size() - start_).PutU32(i * kEntry + kIndexHash, hash);
}

std::size_t SquishIndex::LowerBound(std::int32_t number) const {
  std::size_t low = 0, high = Size();
  while (low < high) {
    std::size_t mid = low + (high - low) / 2;
    if (Number(mid) < number) low = mid + 1;
    else high = mid;
  }
  return low;
}

std::size_t SquishIndex::Find(std::int32_t number, std::size_t hint) const {
  std::size_t n = Size();
  for (std::size_t i = hint > 0 ? hint - 1 : 0; i < n && i <= hint + 1; ++i)
    if (Number(i) == number) return i;
  std::size_t at = LowerBound(number);
  if (at < n && Number(at) == number) return at;
  // A damaged index need not be in order.
  for (std::size_t i = 0; i < n; ++i)
    if (Number(i) == number) return i;
  return npos;
}

std::size_t SquishIndex::FindOffset(std::uint32_t offset) const {
  for (std::size_t i = 0, n = Size(); i < n; ++i)
    if (Offset(i) == offset) return i;
  return npos;
}

bool SquishIndex::TakeStamp(FileHandle& file, Stamp& stamp) {
  struct stat st;
  if (!file.file.IsOpen() || ::fstat(file.file.Descriptor(), &st) != 0) return false;
  stamp.size = st.st_size;
  stamp.mtime = st.st_mtim;
  stamp.ctime = st.st_ctim;
  stamp.inode = st.st_ino;
  return true;
}

bool SquishIndex::StampCurrent(FileHandle& file, std::string_view baseHeader) const {
  if (!stamp_.valid || stamp_.header != baseHeader) return false;
  Stamp now;
  if (!TakeStamp(file, now)) return false;
  return now.size == stamp_.size && now.inode == stamp_.inode && SameTime(now.mtime, stamp_.mtime) &&
         SameTime(now.ctime, stamp_.ctime);
}

int SquishIndex::Refresh(FileHandle& file, std::string_view baseHeader, std::uint32_t count, bool& reloaded) {
  reloaded = false;
  if (StampCurrent(file, baseHeader)) return kDosOk;
  reloaded = true;
  stamp_.valid = false;
  dirtyFrom_ = npos;
  start_ = 0;
  bytes_.clear();
  maxOffset_ = 0;
  Stamp taken;
  // The stamp is taken before reading: a change made meanwhile shows next time.
  if (!TakeStamp(file, taken)) return kIoFileNotOpen;
  std::uint64_t wanted = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(taken.size, 0)),
                                                 std::uint64_t{count} * kEntry);
  bytes_.resize(static_cast<std::size_t>(wanted));
  std::size_t got = 0;
  int rc = ReadAt(file, 0, bytes_.data(), bytes_.size(), got);
  bytes_.resize(got - got % kEntry);
  maxOffset_ = 0;
  for (std::size_t i = 0, n = Size(); i < n; ++i) maxOffset_ = std::max(maxOffset_, Offset(i));
  if (rc != kDosOk) return rc;
  taken.header.assign(baseHeader);
  taken.valid = true;
  stamp_ = taken;
  return kDosOk;
}

int SquishIndex::Store(FileHandle& file, std::string_view baseHeader) {
  std::size_t n = Size();
  int rc = kDosOk;
  if (dirtyFrom_ != npos && dirtyFrom_ < n)
    rc = WriteAt(file, dirtyFrom_ * kEntry, bytes_.data() + start_ + dirtyFrom_ * kEntry, (n - dirtyFrom_) * kEntry);
  if (rc == kDosOk && file.file.Size() > static_cast<std::int64_t>(n * kEntry))
    rc = file.file.Truncate(static_cast<std::int64_t>(n * kEntry));
  if (rc != kDosOk) {
    stamp_.valid = false;  // what the file holds now is unknown
    return rc;
  }
  dirtyFrom_ = npos;
  Stamp taken;
  taken.valid = TakeStamp(file, taken);
  taken.header.assign(baseHeader);
  stamp_ = taken;
  return kDosOk;
}

}  // namespace ossmek::squish

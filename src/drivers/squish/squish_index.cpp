#include "drivers/squish/squish_index.h"

#include <algorithm>
#include <map>
#include <utility>

#include "drivers/byte_record.h"
#include "drivers/squish/squish_frames.h"
#include "platform/dos_error.h"

namespace ossmek::squish {

namespace {

constexpr std::size_t kCompactAt = 65536;

}  // namespace

bool FileStamp::Take(const FileHandle& file, FileStamp& stamp) {
  FileStatus status;
  if (!file.file.IsOpen() || file.file.Status(status) != kDosOk) return false;
  stamp.identity = status.identity;
  stamp.size = status.size;
  stamp.modifiedNs = status.modifiedNs;
  stamp.changedNs = status.changedNs;
  return true;
}

bool FileStamp::operator==(const FileStamp& o) const {
  return SameFile(o) && size == o.size && modifiedNs == o.modifiedNs && changedNs == o.changedNs;
}

SquishIndex::SquishIndex() : image_(std::make_shared<Image>()) {}

// The last image this process read or wrote of each index file.
std::shared_ptr<SquishIndex::Image>& SquishIndex::Shared(const FileStamp& stamp) {
  static std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<Image>> images;
  return images[{stamp.identity.device, stamp.identity.inode}];
}

std::uint32_t SquishIndex::Field(std::size_t i, std::size_t at) const {
  const Image& image = *image_;
  return ByteView(image.bytes.data() + image.start, image.bytes.size() - image.start).U32(i * kEntry + at);
}

void SquishIndex::Own() {
  if (image_.use_count() == 1) return;
  if (image_->valid) {
    std::shared_ptr<Image>& shared = Shared(image_->stamp);
    if (shared == image_) shared.reset();
  }
  if (image_.use_count() > 1) image_ = std::make_shared<Image>(*image_);
}

void SquishIndex::Append(std::uint32_t offset, std::int32_t number, std::uint32_t hash) {
  Own();
  MarkChanged(Size());
  Image& image = *image_;
  image.maxOffset = std::max(image.maxOffset, offset);
  std::size_t at = image.bytes.size();
  image.bytes.resize(at + kEntry);
  ByteRecord entry(image.bytes.data() + at, kEntry);
  entry.PutU32(kIndexOffset, offset);
  entry.PutU32(kIndexNumber, static_cast<std::uint32_t>(number));
  entry.PutU32(kIndexHash, hash);
}

void SquishIndex::Erase(std::size_t i) {
  if (i >= Size()) return;
  Own();
  MarkChanged(i);
  Image& image = *image_;
  if (i == 0) {
    // A scan deletes from the front: step over the entry instead of moving the rest.
    image.start += kEntry;
    if (image.start >= kCompactAt && image.start * 2 >= image.bytes.size()) {
      image.bytes.erase(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(image.start));
      image.start = 0;
    }
    return;
  }
  auto first = image.bytes.begin() + static_cast<std::ptrdiff_t>(image.start + i * kEntry);
  image.bytes.erase(first, first + kEntry);
}

void SquishIndex::SetHash(std::size_t i, std::uint32_t hash) {
  if (i >= Size() || Hash(i) == hash) return;
  Own();
  if (i < dirtyFrom_) dirtyEntries_.push_back(i);  // written by itself: twelve bytes, not the rest of the index
  Image& image = *image_;
  ByteRecord(image.bytes.data() + image.start, image.bytes.size() - image.start).PutU32(i * kEntry + kIndexHash, hash);
}

void SquishIndex::Replace(const std::vector<std::uint8_t>& entries) {
  Own();
  Image& image = *image_;
  image.bytes.assign(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(entries.size() % kEntry));
  image.start = 0;
  image.maxOffset = 0;
  image.placeholders = 0;
  for (std::size_t i = 0, n = Size(); i < n; ++i) image.maxOffset = std::max(image.maxOffset, Offset(i));
  dirtyEntries_.clear();
  dirtyFrom_ = 0;
  // The file may be longer than what replaces it: it is cut when stored.
  image.valid = false;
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

std::size_t SquishIndex::Locate(std::uint32_t offset, std::int32_t number, std::size_t hint) const {
  const std::size_t n = Size();
  auto names = [&](std::size_t i) { return i < n && Offset(i) == offset && Number(i) == number; };
  if (names(hint)) return hint;
  if (const std::size_t at = LowerBound(number); names(at)) return at;
  // Entries move down when messages before them are deleted: nearest first, below before above.
  for (std::size_t step = 1; step <= hint || hint + step < n; ++step) {
    if (step <= hint && names(hint - step)) return hint - step;
    if (names(hint + step)) return hint + step;
  }
  return npos;
}

std::size_t SquishIndex::FindOffset(std::uint32_t offset) const {
  for (std::size_t i = 0, n = Size(); i < n; ++i)
    if (Offset(i) == offset) return i;
  return npos;
}

bool SquishIndex::Current(const Image& image, const FileStamp& now, std::string_view baseHeader) const {
  return image.valid && image.stamp == now && image.header == baseHeader;
}

int SquishIndex::Refresh(FileHandle& file, std::string_view baseHeader, std::uint32_t count, bool& reloaded) {
  reloaded = false;
  FileStamp now;
  // The stamp is taken before reading: a change made meanwhile shows next time.
  if (!FileStamp::Take(file, now)) {
    image_ = std::make_shared<Image>();
    dirtyFrom_ = npos;
    dirtyEntries_.clear();
    reloaded = true;
    return kIoFileNotOpen;
  }
  if (Current(*image_, now, baseHeader)) return kDosOk;
  reloaded = true;
  dirtyFrom_ = npos;
  dirtyEntries_.clear();
  std::shared_ptr<Image>& shared = Shared(now);
  if (shared && Current(*shared, now, baseHeader)) {
    image_ = shared;  // what another area object of this process read or wrote
    return kDosOk;
  }
  auto image = std::make_shared<Image>();
  std::uint64_t wanted = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(now.size, 0)),
                                                 std::uint64_t{count} * kEntry);
  image->bytes.resize(static_cast<std::size_t>(wanted));
  std::size_t got = 0;
  int rc = ReadAt(file, 0, image->bytes.data(), image->bytes.size(), got);
  image->bytes.resize(got - got % kEntry);
  image_ = image;
  for (std::size_t i = 0, n = Size(); i < n; ++i) {
    image->maxOffset = std::max(image->maxOffset, Offset(i));
    if (IsPlaceholder(Offset(i), Hash(i))) ++image->placeholders;
  }
  if (rc != kDosOk) return rc;
  image->stamp = now;
  image->header.assign(baseHeader);
  image->valid = true;
  shared = image;
  return kDosOk;
}

int SquishIndex::WriteCopy(FileHandle& file, std::size_t at) const {
  const std::size_t n = Size();
  if (dirtyFrom_ == npos || dirtyFrom_ >= n) return kDosOk;
  const std::uint8_t* entries = image_->bytes.data() + image_->start;
  return WriteAt(file, at * kEntry, entries + dirtyFrom_ * kEntry, (n - dirtyFrom_) * kEntry);
}

int SquishIndex::Store(FileHandle& file, std::string_view baseHeader) {
  Own();
  Image& image = *image_;
  const std::size_t n = Size();
  const std::uint8_t* entries = image.bytes.data() + image.start;
  int rc = kDosOk;
  for (std::size_t i : dirtyEntries_) {
    if (rc == kDosOk && i < n && i < dirtyFrom_) rc = WriteAt(file, i * kEntry, entries + i * kEntry, kEntry);
  }
  if (rc == kDosOk && dirtyFrom_ != npos) {
    // The entries first, then the cut, with a sync between: a cut that
    // reached the disk before the entries would hide the last messages.
    // Until the cut the last entries stand twice; the base header's change
    // mark tells the repair so. Under the lock the file is as the stamp of
    // the last read or write saw it.
    if (dirtyFrom_ < n) rc = WriteAt(file, dirtyFrom_ * kEntry, entries + dirtyFrom_ * kEntry, (n - dirtyFrom_) * kEntry);
    std::int64_t size = image.valid ? image.stamp.size : file.file.Size();
    if (rc == kDosOk && size > static_cast<std::int64_t>(n * kEntry)) {
      rc = CommitFile(file);
      if (rc == kDosOk) rc = file.file.Truncate(static_cast<std::int64_t>(n * kEntry));
    }
  }
  dirtyFrom_ = npos;
  dirtyEntries_.clear();
  image.valid = false;  // what the file holds is known again only after a good write
  if (rc != kDosOk) return rc;
  // A placeholder's writer fills its slot without the lock, maybe between our
  // write and this stamp: such an image is read again at the next lock.
  if (image.placeholders == 0 && FileStamp::Take(file, image.stamp)) {
    image.header.assign(baseHeader);
    image.valid = true;
    image.trusted = true;
    Shared(image.stamp) = image_;
  }
  return kDosOk;
}

}  // namespace ossmek::squish

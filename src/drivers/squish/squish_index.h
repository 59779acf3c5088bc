// The Squish index held in memory: the index file's own bytes, twelve per
// message in the order of the area. It is read again only when the index file
// or the base header changed since it was last read or written in this
// process, and written back from its first changed entry, so a run that saves
// or deletes many messages does not read and write the whole index for each
// of them. Area objects of one process on one base share what was read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/file_helpers.h"

namespace ossmek::squish {

// What tells one version of a file from another: identity, size and times.
struct FileStamp {
  FileIdentity identity;
  std::int64_t size = -1;
  std::int64_t modifiedNs = 0, changedNs = 0;

  static bool Take(const FileHandle& file, FileStamp& stamp);
  bool SameFile(const FileStamp& o) const { return identity == o.identity; }
  bool operator==(const FileStamp& o) const;
};

class SquishIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  SquishIndex();

  std::size_t Size() const { return (image_->bytes.size() - image_->start) / kEntry; }
  std::uint32_t Offset(std::size_t i) const { return Field(i, 0); }
  std::int32_t Number(std::size_t i) const { return static_cast<std::int32_t>(Field(i, 4)); }
  std::uint32_t Hash(std::size_t i) const { return Field(i, 8); }

  void Append(std::uint32_t offset, std::int32_t number, std::uint32_t hash);
  void Erase(std::size_t i);
  void SetHash(std::size_t i, std::uint32_t hash);

  // Position of `number`, looked for near `hint` first; npos when absent.
  std::size_t Find(std::int32_t number, std::size_t hint) const;
  // Position of the entry naming the frame at `offset` under `number`, looked
  // for at `hint` first, then outwards from it; npos when absent. A damaged
  // index can give two messages one number: the frame tells them apart.
  std::size_t Locate(std::uint32_t offset, std::int32_t number, std::size_t hint) const;
  // First position whose number is not below `number` (numbers rise along the index).
  std::size_t LowerBound(std::int32_t number) const;
  // First position whose frame offset is `offset`; npos when absent.
  std::size_t FindOffset(std::uint32_t offset) const;
  // Whether an entry names the frame at `offset`; quick for offsets past every entry.
  bool Names(std::uint32_t offset) const { return offset <= image_->maxOffset && FindOffset(offset) != npos; }

  // Reads the index file again unless neither it nor the base header changed
  // since the last read or write; keeps at most `count` entries (the base
  // header's number of messages). `reloaded` tells whether it changed.
  [[nodiscard]] int Refresh(FileHandle& file, std::string_view baseHeader, std::uint32_t count, bool& reloaded);
  // Forgets what was read: the next Refresh reads.
  void Invalidate() { image_->valid = false; }
  // Replaces every entry, as a repair does; all of them count as changed.
  void Replace(const std::vector<std::uint8_t>& entries);
  // Writes what changed: an entry whose hash alone changed by itself, the
  // entries from the first one added or removed onwards after cutting the
  // file to its new length. `baseHeader` is the base header as written beside it.
  [[nodiscard]] int Store(FileHandle& file, std::string_view baseHeader);
  bool Changed() const { return dirtyFrom_ != npos || !dirtyEntries_.empty(); }
  // Whether storing cuts the file: entries were removed.
  bool Shrinks(std::int64_t fileSize) const { return dirtyFrom_ != npos && fileSize > static_cast<std::int64_t>(Size() * kEntry); }
  // The first entry Store rewrites (the copy's first).
  std::size_t ChangedFrom() const { return std::min(dirtyFrom_, Size()); }
  // Writes the entries Store rewrites (from the first one moved) at entry
  // position `at`, past the entries the file holds: a copy that stands while
  // they are rewritten in place.
  [[nodiscard]] int WriteCopy(FileHandle& file, std::size_t at) const;
  // Entries the index file held when it was last read, whatever the count.
  std::size_t FileEntries() const { return static_cast<std::size_t>(std::max<std::int64_t>(image_->stamp.size, 0)) / kEntry; }
  // Whether an entry is another writer's placeholder (frame offset 0, hash
  // 0xFFFFFFFF): its writer fills in that slot later without the lock, so no
  // entry may move.
  bool HoldsPlaceholder() const { return image_->placeholders > 0; }
  static bool IsPlaceholder(std::uint32_t offset, std::uint32_t hash) { return offset == 0 && hash == 0xFFFFFFFFu; }
  // Whether the index and base header are as this process last wrote them or
  // found them whole: nothing was interrupted since.
  bool Trusted() const { return image_->valid && image_->trusted && !Changed(); }
  void MarkTrusted() {
    if (image_->valid && !Changed()) image_->trusted = true;
  }
  void Untrust() { image_->trusted = false; }
  // The index file's stamp as last read or written, when that is known.
  bool Stamp(FileStamp& stamp) const {
    if (!image_->valid || Changed()) return false;
    stamp = image_->stamp;
    return true;
  }

 private:
  static constexpr std::size_t kEntry = 12;

  struct Image {
    bool valid = false;
    FileStamp stamp;
    std::string header;  // the base header the index was read or written with
    std::vector<std::uint8_t> bytes;
    std::size_t start = 0;  // entries erased from the front stay until compacted
    std::uint32_t maxOffset = 0;  // no entry names a frame past it
    std::size_t placeholders = 0;  // entries that are placeholders
    bool trusted = false;
  };

  std::uint32_t Field(std::size_t i, std::size_t at) const;
  void MarkChanged(std::size_t i) { dirtyFrom_ = i < dirtyFrom_ ? i : dirtyFrom_; }
  // The image is about to change: it must be this object's alone.
  void Own();
  bool Current(const Image& image, const FileStamp& now, std::string_view baseHeader) const;
  static std::shared_ptr<Image>& Shared(const FileStamp& stamp);

  std::shared_ptr<Image> image_;
  std::size_t dirtyFrom_ = npos;  // entries from here on moved or are new
  std::vector<std::size_t> dirtyEntries_;  // before dirtyFrom_: entries changed in place
};

}  // namespace ossmek::squish

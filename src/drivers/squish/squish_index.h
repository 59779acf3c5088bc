// The Squish index held in memory: the index file's own bytes, twelve per
// message in the order of the area. It is read again only when the index file
// or the base header changed since this object last read or wrote them, and
// written back from its first changed entry, so a run that saves or deletes
// many messages does not read and write the whole index for each of them.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/file_helpers.h"

namespace ossmek::squish {

class SquishIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::size_t Size() const { return (bytes_.size() - start_) / kEntry; }
  std::uint32_t Offset(std::size_t i) const { return Field(i, 0); }
  std::int32_t Number(std::size_t i) const { return static_cast<std::int32_t>(Field(i, 4)); }
  std::uint32_t Hash(std::size_t i) const { return Field(i, 8); }

  void Append(std::uint32_t offset, std::int32_t number, std::uint32_t hash);
  void Erase(std::size_t i);
  void SetHash(std::size_t i, std::uint32_t hash);

  // Position of `number`, looked for near `hint` first; npos when absent.
  std::size_t Find(std::int32_t number, std::size_t hint) const;
  // First position whose number is not below `number` (numbers rise along the index).
  std::size_t LowerBound(std::int32_t number) const;
  // First position whose frame offset is `offset`; npos when absent.
  std::size_t FindOffset(std::uint32_t offset) const;
  // Whether an entry names the frame at `offset`; quick for offsets past every entry.
  bool Names(std::uint32_t offset) const { return offset <= maxOffset_ && FindOffset(offset) != npos; }

  // Reads the index file again unless neither it nor the base header changed
  // since the last read or write; keeps at most `count` entries (the base
  // header's number of messages). `reloaded` tells whether it read.
  int Refresh(FileHandle& file, std::string_view baseHeader, std::uint32_t count, bool& reloaded);
  // Forgets what was read: the next Refresh reads.
  void Invalidate() { stamp_.valid = false; }
  // Writes the entries from the first changed one and cuts the file after the
  // last entry. `baseHeader` is the base header as written beside it.
  int Store(FileHandle& file, std::string_view baseHeader);
  // The base header as now written, with the index file unchanged by others.
  void NoteHeaderWritten(std::string_view baseHeader) { stamp_.header.assign(baseHeader); }
  bool Changed() const { return dirtyFrom_ != npos; }

 private:
  static constexpr std::size_t kEntry = 12;

  struct Stamp {
    bool valid = false;
    std::int64_t size = -1;
    timespec mtime{}, ctime{};
    ino_t inode = 0;
    std::string header;
  };

  std::uint32_t Field(std::size_t i, std::size_t at) const;
  void MarkChanged(std::size_t i) { dirtyFrom_ = i < dirtyFrom_ ? i : dirtyFrom_; }
  static bool TakeStamp(FileHandle& file, Stamp& stamp);
  bool StampCurrent(FileHandle& file, std::string_view baseHeader) const;

  std::vector<std::uint8_t> bytes_;
  std::size_t start_ = 0;  // entries erased from the front stay until compacted
  std::size_t dirtyFrom_ = npos;
  std::uint32_t maxOffset_ = 0;  // no entry names a frame past it
  Stamp stamp_;
};

}  // namespace ossmek::squish

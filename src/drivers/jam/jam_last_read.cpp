// The last-read file: 16-byte records in no particular order, found by user number.
#include <string>

#include "drivers/jam/jam_area.h"
#include "drivers/jam/jam_bytes.h"

namespace ossmek {

using namespace jam;

namespace {

constexpr std::size_t kLastReadBlock = 100;  // records per read of the last-read file

}  // namespace

// ---------------------------------------------------------------- last-read records

std::int32_t JamArea::FindLastReadRecord(File& file, std::int32_t user, std::string& record) {
  for (std::int64_t first = 0;; first += kLastReadBlock) {
    std::string block;
    if (ReadAt(file, static_cast<std::uint64_t>(first) * kLastReadSize, kLastReadBlock * kLastReadSize, block) != 0)
      return -1;
    const std::size_t records = block.size() / kLastReadSize;
    // With several records for one user, the last match in the first block that has one wins: of
    // matches at 3, 40 and 120, record 40 is returned.
    std::int32_t match = -1;
    for (std::size_t k = 0; k < records; ++k) {
      if (ViewOf(block).I32(k * kLastReadSize + kLrUserId) != user) continue;
      match = static_cast<std::int32_t>(first + static_cast<std::int64_t>(k));
      record = block.substr(k * kLastReadSize, kLastReadSize);
    }
    if (match >= 0) return match;
    // A block that is not full marks the end of the file.
    if (records < kLastReadBlock) return -1;
  }
}

std::int32_t JamArea::GetLastRead(std::int32_t user) {
  File file;
  if (int rc = file.Open(FileName("jlr"), OpenMode::ReadOnly); rc != 0) {
    // A file that cannot be opened gives 0, as does a user without a record; lastError_ tells the
    // two apart.
    lastError_ = static_cast<std::int16_t>(rc);
    return 0;
  }
  std::string record;
  std::int32_t k = FindLastReadRecord(file, user, record);
  lastError_ = static_cast<std::int16_t>(file.Close());
  return k < 0 ? 0 : ViewOf(record).I32(kLrHighRead);
}

void JamArea::SetLastRead(std::int32_t user, std::int32_t value) {
  File file;
  if (int rc = file.OpenOrCreate(FileName("jlr")); rc != 0) {
    lastError_ = static_cast<std::int16_t>(rc);
    return;
  }
  std::string record;
  std::int32_t k = FindLastReadRecord(file, user, record);
  int rc = 0;
  if (k >= 0) {
    // Only the word GetLastRead returns is rewritten, the rest of the record stays as it was. For
    // record 2 the write goes to 2 * 16 + 12 = 44.
    rc = WriteAt(file, static_cast<std::uint64_t>(k) * kLastReadSize + kLrHighRead,
                 U32Bytes(static_cast<std::uint32_t>(value)));
  } else {
    std::int64_t size = file.Size();
    if (size < 0 || size % static_cast<std::int64_t>(kLastReadSize) != 0) {
      rc = kDamaged;  // a record appended after a torn one would be misread
    } else {
      // Fields not set below stay zero, the user CRC among them; the search goes by user id alone.
      record.assign(kLastReadSize, '\0');
      ByteRecord fields = RecordOf(record);
      fields.PutU32(kLrUserId, static_cast<std::uint32_t>(user));
      fields.PutU32(kLrLastRead, static_cast<std::uint32_t>(value));
      fields.PutU32(kLrHighRead, static_cast<std::uint32_t>(value));
      // The size is a multiple of 16 here, so the new record starts on a boundary: a file of 48
      // bytes gains record 3.
      rc = WriteAt(file, static_cast<std::uint64_t>(size), record);
    }
  }
  int closed = file.Close();
  // The file is closed even after a failed write, and the earlier error takes precedence over one
  // from closing.
  lastError_ = static_cast<std::int16_t>(rc != 0 ? rc : closed);
}

}  // namespace ossmek

// Mending what an unfinished save leaves after a power failure, and finding
// where the next text may go.
//
// Between two commits of a base its saves reach the disk in any order and in
// part: an index record may persist without its header, a header without its
// text, and a write may be cut at a 512-byte sector with zeros after the cut.
// None of these messages was ever committed, so its copy's source is still in
// place; each is taken out here (index record emptied, header marked deleted)
// rather than shown half or with another message's text. Checked under the
// lock, on the first change a process makes to a base, and again whenever
// another program changed the base (jam_counts.h).
//
// Only saves not yet committed are mended: a save writes its header with a
// mark in the reserved word, which the commit clears once the base is synced
// (jam_area.h); a record whose header never reached the disk at all is one
// too. A committed message found damaged later is damage of another kind: it
// stays, and reading reports it. A text that is another's is taken out
// whoever wrote it: no writer gives two messages one text.
//
// A message is taken out when its record leads to no header (inside the
// information block, past the end of the header file, or to bytes without the
// signature), when its subfields run past the header file or end in a zeroed
// subfield head, when its text runs past the text file or ends in a zeroed
// piece up to a sector boundary, or when its text overlaps the text of a
// header written after it (the later save wrote that text where the lost one
// had stood).
#pragma once

#include <cstdint>
#include <string_view>

#include "drivers/byte_record.h"

#include "drivers/jam/jam_window.h"
#include "platform/file.h"

namespace ossmek::jam {

struct MendedBase {
  std::uint32_t live = 0;     // live messages after the mending
  std::uint32_t mended = 0;   // messages taken out
  std::uint64_t textEnd = 0;  // the first text offset no header's text reaches, nor the file
};

// Whether a header's save reached the disk whole, as far as its bytes show:
// `header` is its fixed part and `subfieldTail` the last subfield head's
// bytes (empty when it has no subfields); the end of its text is read.
// Reading takes a marked header that is not whole for damage.
[[nodiscard]] int SaveReachedDisk(ByteView header, std::string_view subfieldTail, File& text, FileWindow& textWindow,
                                  std::uint64_t textSize, bool& whole);

// Checks the first `indexBytes` of the index, mends what an unfinished save
// left, and counts the live messages as the block should (`storedActive`:
// what it says now). The result is 0 or a DOS code; a failed mending write
// leaves the rest for the next change.
[[nodiscard]] int MendUnfinishedSaves(File& index, File& headers, File& text, FileWindow& headerWindow,
                                      std::int64_t indexBytes, std::uint32_t storedActive, MendedBase& out);

}  // namespace ossmek::jam

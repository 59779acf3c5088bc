/*
 * Keeps a map, held for the life of the process, from a base's stem to the counters last
 * remembered for it, and counts live messages by walking the index in blocks. CountsStillKnown
 * compares counters a caller has at hand with the remembered entry, while RememberCounts and
 * ForgetCounts change it. CountLive neither reads nor writes that map, so its result has to be
 * passed to RememberCounts to be kept.
 */
#include "drivers/jam/jam_counts.h"

#include <map>

#include "drivers/jam/jam_bytes.h"
#include "drivers/jam/jam_format.h"

namespace ossmek::jam {

namespace {

std::map<std::string, KnownCounts>& Known() {
  static std::map<std::string, KnownCounts> known;
  return known;
}

}  // namespace

bool CountsStillKnown(const std::string& stem, const KnownCounts& now) {
  auto known = Known().find(stem);
  if (known == Known().end()) return false;
  const KnownCounts& k = known->second;
  return k.modCounter == now.modCounter && k.active == now.active &&
         (now.indexBytes < 0 || k.indexBytes == now.indexBytes);
}

void RememberCounts(const std::string& stem, const KnownCounts& counts) {
  KnownCounts& known = Known()[stem];
  // Taken before the assignment below overwrites it. A stem not seen before yields -1 here, which
  // equals no real length, so a later check that gives a length fails.
  const std::int64_t indexBytes = counts.indexBytes < 0 ? known.indexBytes : counts.indexBytes;
  known = counts;
  known.indexBytes = indexBytes;
}

void ForgetCounts(const std::string& stem) { Known().erase(stem); }

int CountLive(File& index, File& headers, FileWindow& headerWindow, std::int64_t indexBytes, bool readHeaders,
              std::uint32_t& live) {
  constexpr std::size_t kBlockRecords = 8192;
  live = 0;
  if (readHeaders) headerWindow.Drop();  // what the files hold under the lock
  std::string block, header;
  for (std::int64_t at = 0; at + static_cast<std::int64_t>(kIndexSize) <= indexBytes;) {
    block.clear();
    if (int rc = ReadAt(index, static_cast<std::uint64_t>(at), kBlockRecords * kIndexSize, block); rc != 0) return rc;
    const std::size_t records = block.size() / kIndexSize;
    // Less than one whole record was read; going on would leave the position unmoved and loop
    // forever.
    if (records == 0) break;
    for (std::size_t k = 0; k < records; ++k) {
      const std::uint32_t offset = ViewOf(block).U32(k * kIndexSize + 4);
      if (offset == kNoHeader) continue;
      if (readHeaders) {
        if (offset < kInfoSize) continue;
        header.clear();
        if (int rc = headerWindow.Read(headers, offset, kHeaderSize, header); rc != 0) return rc;
        if (header.size() < kHeaderSize || !HasSignature(ViewOf(header)) ||
            (ViewOf(header).U32(kHdrAttribute) & kAttrDeleted) != 0)
          continue;
      }
      ++live;
    }
    at += static_cast<std::int64_t>(records * kIndexSize);
  }
  return 0;
}

}  // namespace ossmek::jam

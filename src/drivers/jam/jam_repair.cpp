#include "drivers/jam/jam_repair.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/jam/jam_bytes.h"
#include "drivers/jam/jam_format.h"
#include "platform/dos_error.h"

namespace ossmek::jam {

namespace {

constexpr std::uint64_t kSector = 512;
// A header whose text would end further past the text file than any message
// is long holds a damaged offset, not a lost text: it gets no room kept.
constexpr std::uint64_t kLongestLostText = 16u << 20;

struct Found {
  std::int64_t record = 0;
  std::uint32_t crc = 0, headerAt = 0;
  std::uint64_t textAt = 0, textEnd = 0;
  bool signedHeader = false;
  bool deleted = false;
  bool unfinished = false;   // not whole: no header, or a cut header or text
  bool uncommitted = false;  // ... from a save not committed (no header written: one too)
  bool crossLinked = false;  // its text is another's
};

bool AllZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

class Mender {
 public:
  Mender(File& index, File& headers, File& text, FileWindow& headerWindow)
      : index_(index), headers_(headers), text_(text), headerWindow_(headerWindow) {}

  int Run(std::int64_t indexBytes, std::uint32_t storedActive, MendedBase& out) {
    const std::int64_t headerSize = headers_.Size(), textSize = text_.Size();
    if (headerSize < 0 || textSize < 0) return kDosInvalidHandle;
    headerSize_ = static_cast<std::uint64_t>(headerSize);
    textSize_ = static_cast<std::uint64_t>(textSize);
    headerWindow_.Drop();  // what the files hold under the lock
    if (int rc = ReadRecords(indexBytes); rc != 0) return rc;
    MarkCrossLinked();
    if (int rc = FindUnindexedTail(); rc != 0) return rc;
    out = MendedBase{};
    out.textEnd = textSize_;
    std::uint32_t indexed = 0, whole = 0;
    for (const Found& f : found_) {
      if (f.signedHeader && f.textEnd <= textSize_ + kLongestLostText) out.textEnd = std::max(out.textEnd, f.textEnd);
      if (f.record < 0) continue;
      if (f.unfinished && (f.uncommitted || f.crossLinked) && !f.deleted) {
        if (int rc = TakeOut(f); rc != 0) return rc;
        ++out.mended;
        continue;
      }
      ++indexed;
      if (f.signedHeader && !f.deleted) ++whole;
    }
    // Records that lead to deleted or no headers count only when the index
    // alone disagrees with the block.
    out.live = indexed == storedActive ? indexed : whole;
    out.textEnd = std::min(out.textEnd, kMaxOffset);
    return 0;
  }

 private:
  int ReadRecords(std::int64_t indexBytes) {
    constexpr std::size_t kBlockRecords = 8192;
    std::string block;
    for (std::int64_t at = 0; at + static_cast<std::int64_t>(kIndexSize) <= indexBytes;) {
      block.clear();
      if (int rc = ReadAt(index_, static_cast<std::uint64_t>(at), kBlockRecords * kIndexSize, block); rc != 0)
        return rc;
      const std::size_t records = std::min<std::size_t>(
          block.size() / kIndexSize, static_cast<std::size_t>((indexBytes - at) / static_cast<std::int64_t>(kIndexSize)));
      if (records == 0) break;
      for (std::size_t k = 0; k < records; ++k) {
        const std::uint32_t offset = ViewOf(block).U32(k * kIndexSize + 4);
        if (offset == kNoHeader) continue;
        Found f;
        f.crc = ViewOf(block).U32(k * kIndexSize);
        f.record = at / static_cast<std::int64_t>(kIndexSize) + static_cast<std::int64_t>(k);
        f.headerAt = offset;
        if (int rc = Examine(f); rc != 0) return rc;
        found_.push_back(f);
      }
      at += static_cast<std::int64_t>(records * kIndexSize);
    }
    return 0;
  }

  // Reads the header at f.headerAt and the end of its text; f.unfinished
  // stays set unless both are whole.
  int Examine(Found& f) {
    f.unfinished = true;
    // A record whose header never reached the disk: past the header file's
    // end, or nothing but zeros there; a record of zeros is one that never did.
    f.uncommitted = (f.headerAt == 0 && f.crc == 0) || std::uint64_t{f.headerAt} + kHeaderSize > headerSize_;
    if (f.headerAt < kInfoSize || std::uint64_t{f.headerAt} + kHeaderSize > headerSize_) return 0;
    std::string header;
    if (int rc = headerWindow_.Read(headers_, f.headerAt, kHeaderSize, header); rc != 0) return rc;
    if (AllZero(header)) f.uncommitted = true;
    if (header.size() < kHeaderSize || !HasSignature(ViewOf(header))) return 0;
    f.signedHeader = true;
    f.uncommitted = ViewOf(header).U16(kHdrReserved) == kUncommitted;
    f.deleted = (ViewOf(header).U32(kHdrAttribute) & kAttrDeleted) != 0;
    f.textAt = ViewOf(header).U32(kHdrTextOffset);
    f.textEnd = f.textAt + ViewOf(header).U32(kHdrTextLen);
    const std::uint64_t headerEnd = std::uint64_t{f.headerAt} + kHeaderSize + ViewOf(header).U32(kHdrSubfieldLen);
    highestHeaderEnd_ = std::max(highestHeaderEnd_, headerEnd);
    if (f.deleted) return 0;
    if (headerEnd > headerSize_) return 0;
    if (!f.uncommitted) {
      // A committed message is only mended for a text another has; its ends
      // are not read (that would read the whole text file).
      f.unfinished = f.textEnd > textSize_;
      return 0;
    }
    std::string last;
    if (ViewOf(header).U32(kHdrSubfieldLen) >= kSubfieldHead)
      if (int rc = headerWindow_.Read(headers_, headerEnd - kSubfieldHead, kSubfieldHead, last); rc != 0) return rc;
    bool whole = false;
    if (int rc = SaveReachedDisk(ViewOf(header), last, text_, textWindow_, textSize_, whole); rc != 0) return rc;
    f.unfinished = !whole;
    return 0;
  }

  // Of two live messages whose texts overlap, the one whose header was
  // written first lost its text: the later save wrote where it stood (an
  // older program's, or an earlier version's, placing texts at the file's
  // end). No writer gives two messages one text.
  void MarkCrossLinked() {
    std::vector<Found*> texts;
    for (Found& f : found_)
      if (!f.unfinished && !f.deleted && f.textEnd > f.textAt) texts.push_back(&f);
    std::sort(texts.begin(), texts.end(), [](const Found* a, const Found* b) { return a->textAt < b->textAt; });
    Found* kept = nullptr;
    for (Found* f : texts) {
      if (kept != nullptr && f->textAt < kept->textEnd && f->headerAt != kept->headerAt) {
        Found* lost = f->headerAt < kept->headerAt ? f : kept;
        lost->unfinished = lost->crossLinked = true;
        if (lost == f) continue;
      }
      if (kept == nullptr || f->textEnd > kept->textEnd || kept->unfinished) kept = f;
    }
  }

  // Headers after the last one the index leads to: saves whose index record
  // never reached the disk. Their texts keep their room.
  int FindUnindexedTail() {
    std::uint64_t at = std::max<std::uint64_t>(highestHeaderEnd_, kInfoSize);
    while (at + kHeaderSize <= headerSize_) {
      std::string header;
      if (int rc = headerWindow_.Read(headers_, at, kHeaderSize, header); rc != 0) return rc;
      if (header.size() < kHeaderSize || !HasSignature(ViewOf(header))) break;
      Found f;
      f.record = -1;
      f.headerAt = static_cast<std::uint32_t>(at);
      f.signedHeader = true;
      f.textAt = ViewOf(header).U32(kHdrTextOffset);
      f.textEnd = f.textAt + ViewOf(header).U32(kHdrTextLen);
      found_.push_back(f);
      at += kHeaderSize + ViewOf(header).U32(kHdrSubfieldLen);
    }
    return 0;
  }

  // The emptied record first: that is what takes the message out for every
  // reader; the mark on the header tells programs that walk the header file.
  int TakeOut(const Found& f) {
    const std::uint64_t entryAt = static_cast<std::uint64_t>(f.record) * kIndexSize;
    if (int rc = WriteAt(index_, entryAt, IndexBytes(kNoHeader, kNoHeader)); rc != 0) return rc;
    if (!f.signedHeader) return 0;
    const std::uint64_t attributeAt = std::uint64_t{f.headerAt} + kHdrAttribute;
    std::string attributes;
    if (int rc = ReadAt(headers_, attributeAt, 4, attributes); rc != 0) return rc;
    if (attributes.size() < 4) return 0;
    const std::string marked = U32Bytes(ViewOf(attributes).U32(0) | kAttrDeleted);
    if (int rc = WriteAt(headers_, attributeAt, marked); rc != 0) return rc;
    headerWindow_.Patch(attributeAt, marked);
    return 0;
  }

  File& index_;
  File& headers_;
  File& text_;
  FileWindow& headerWindow_;
  std::uint64_t headerSize_ = 0, textSize_ = 0;
  FileWindow textWindow_{65536};
  std::uint64_t highestHeaderEnd_ = 0;
  std::vector<Found> found_;
};

}  // namespace

int SaveReachedDisk(ByteView header, std::string_view subfieldTail, File& text, FileWindow& textWindow,
                    std::uint64_t textSize, bool& whole) {
  whole = false;
  // A write cut inside the fixed part leaves the number 0; one cut in the
  // subfields leaves a zeroed subfield head at their end.
  const bool marked = header.U16(kHdrReserved) == kUncommitted;
  if (marked && header.U32(kHdrMsgNum) == 0) return 0;
  if (header.U32(kHdrSubfieldLen) >= kSubfieldHead && (subfieldTail.size() < kSubfieldHead || AllZero(subfieldTail)))
    return 0;
  const std::uint64_t textAt = header.U32(kHdrTextOffset);
  const std::uint64_t textEnd = textAt + header.U32(kHdrTextLen);
  if (textEnd > textSize) return 0;
  if (textEnd > textAt) {
    // A text whose write was cut or lost ends in zeros back to a sector boundary.
    const std::uint64_t from = std::max(textAt, (textEnd - 1) / kSector * kSector);
    std::string tail;
    if (int rc = textWindow.Read(text, from, static_cast<std::size_t>(textEnd - from), tail); rc != 0) return rc;
    if (tail.size() < textEnd - from || AllZero(tail)) return 0;
  }
  whole = true;
  return 0;
}

int MendUnfinishedSaves(File& index, File& headers, File& text, FileWindow& headerWindow, std::int64_t indexBytes,
                        std::uint32_t storedActive, MendedBase& out) {
  return Mender(index, headers, text, headerWindow).Run(indexBytes, storedActive, out);
}

}  // namespace ossmek::jam

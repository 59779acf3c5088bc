#include "drivers/hudson/hudson_repair.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <string>
#include <vector>

#include "drivers/hudson/hudson_fields.h"
#include "drivers/hudson/hudson_save_mark.h"

namespace ossmek::hudson {

namespace {

constexpr std::uint32_t kBlock = 256;  // records read at a time

// The deleted mark matches any header number as long as the header is deleted too. A deleted
// header whose index entry still has its number also agrees, which lets Recount find half-done
// deletes.
bool Agree(const HeaderRecord& header, const IndexEntry& entry) {
  return entry.board == header.Board() &&
         (entry.number == header.MsgNum() || (entry.number == kDeletedNumber && header.IsDeleted()));
}

bool AllZero(const std::uint8_t* bytes, std::size_t size) {
  return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

// An entry that is the header's own, some of its bytes lost: every byte is
// the one the header asks for, or zero.
bool LostPartOf(const std::uint8_t* entry, const std::uint8_t* wanted) {
  bool differs = false;
  for (std::size_t i = 0; i < kIndexSize; ++i) {
    if (entry[i] == wanted[i]) continue;
    if (entry[i] != 0) return false;
    differs = true;
  }
  return differs;
}

bool Plausible(const HeaderRecord& header) {
  return IsBoardNumber(header.Board()) && header.MsgNum() >= 1 && header.MsgNum() <= kHighestNumber;
}

// One record as the visit sees it: the header and index entry as read, the
// recipient entry's bytes.
struct Stored {
  std::int64_t record;
  HeaderRecord header;
  const std::uint8_t* index;
  const std::uint8_t* toIndex;
  bool named;  // MSGTOIDX.BBS holds the record
};

// Visits the first `records` headers with their index and recipient entries,
// a block at a time.
template <typename Visit>
int ForEachMessage(HudsonBase& base, std::int64_t records, Visit visit) {
  std::vector<std::uint8_t> headers(kBlock * kHeaderSize), entries(kBlock * kIndexSize), names(kBlock * kToIndexSize);
  for (std::int64_t first = 0; first < records; first += kBlock) {
    const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(kBlock, records - first));
    std::uint32_t gotHeaders = 0, gotEntries = 0, gotNames = 0;
    if (int rc = base.Read(BaseFile::Header, first, headers.data(), count, gotHeaders); rc != 0) return rc;
    if (int rc = base.Read(BaseFile::Index, first, entries.data(), count, gotEntries); rc != 0) return rc;
    if (int rc = base.Read(BaseFile::ToIndex, first, names.data(), count, gotNames); rc != 0) return rc;
    if (gotHeaders != count || gotEntries != count) return kSizesDisagree;
    // Recipient entries the file does not hold read as lost ones.
    std::fill(names.begin() + gotNames * kToIndexSize, names.end(), 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      Stored stored{first + i, {}, entries.data() + i * kIndexSize, names.data() + i * kToIndexSize, i < gotNames};
      std::copy_n(headers.data() + i * kHeaderSize, kHeaderSize, stored.header.data());
      if (int rc = visit(stored); rc != 0) return rc;
    }
  }
  return 0;
}

// The header, index and recipient entries of `record` as `header` asks.
int WriteRecords(HudsonBase& base, std::int64_t record, const HeaderRecord& header) {
  std::uint8_t index[kIndexSize];
  IndexEntryFor(header).Encode(index);
  const auto toIndex = ToIndexRecord(ToIndexNameFor(header).view());
  if (int rc = base.Write(BaseFile::Header, record, header.data(), 1); rc != 0) return rc;
  if (int rc = base.Write(BaseFile::ToIndex, record, toIndex.data(), 1); rc != 0) return rc;
  return base.Write(BaseFile::Index, record, index, 1);
}

int MarkDeleted(HudsonBase& base, std::int64_t record, HeaderRecord header) {
  header.SetBit(HeaderRecord::kMsgAttr, kAttrDeleted, true);
  return WriteRecords(base, record, header);
}

// A header saved since the last commit keeps its mark until that commit's
// syncs are done: when its text is not the one it was saved with, the text
// was lost (zeros, torn, another's old records) and only the header and
// index entry reached the disk.
int TextLostUnderMark(HudsonBase& base, const HeaderRecord& header, bool& lost) {
  lost = false;
  if (!HasSaveMark(header)) return 0;
  const std::uint32_t count = header.Word(HeaderRecord::kNumBlocks);
  std::string records(std::size_t{count} * kTextRecordSize, '\0');
  std::uint32_t got = 0;
  if (int rc = base.Read(BaseFile::Text, header.Word(HeaderRecord::kStartBlock), records.data(), count, got); rc != 0)
    return rc;
  lost = got != count || !TextMatchesSaveMark(header, records);
  return 0;
}

struct Span {
  std::int64_t start, end, record;
};

// Live messages whose text records overlap: the later one wrote its text
// there last, so the earlier one's text is gone. Its header is re-read, as
// the block that held it may be long past.
int DeleteOverlapping(HudsonBase& base, std::vector<Span>& spans, bool& changed) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  const Span* owner = nullptr;
  for (const Span& span : spans) {
    if (owner == nullptr || span.start >= owner->end) {
      owner = &span;
      continue;
    }
    const Span* loser = span.record < owner->record ? &span : owner;
    HeaderRecord header;
    if (int rc = base.ReadOne(BaseFile::Header, loser->record, header.data()); rc != 0) return rc;
    if (int rc = MarkDeleted(base, loser->record, header); rc != 0) return rc;
    changed = true;
    if (loser == owner || span.end > owner->end) owner = &span;
  }
  return 0;
}

}  // namespace

int MendRecords(HudsonBase& base, std::int64_t records, std::int64_t textRecords, bool appending, Mended& mended) {
  mended = Mended{};
  std::vector<std::int64_t> lostHeaders;
  std::vector<Span> spans;
  std::int64_t kept = 0;
  int rc = ForEachMessage(base, records, [&](Stored& s) {
    HeaderRecord& header = s.header;
    if (AllZero(header.data(), kHeaderSize)) {
      lostHeaders.push_back(s.record);
      return 0;
    }
    kept = s.record + 1;
    const IndexEntry entry = IndexEntry::Decode(s.index);
    std::uint8_t wanted[kIndexSize];
    IndexEntryFor(header).Encode(wanted);
    const bool agreed = Agree(header, entry);
    bool mend = false;
    if (!agreed && entry.number == kDeletedNumber && entry.board == header.Board()) {
      // A delete whose index entry reached the disk and whose header did not.
      header.SetBit(HeaderRecord::kMsgAttr, kAttrDeleted, true);
      mend = true;
    } else if (!agreed) {
      mend = Plausible(header) && LostPartOf(s.index, wanted);
    } else {
      mend = !s.named || (AllZero(s.toIndex, kToIndexSize) && !ToIndexNameFor(header).empty());
    }
    if (mend) {
      if (int rc = WriteRecords(base, s.record, header); rc != 0) return rc;
      mended.changed = true;
    } else if (!s.named) {
      const auto toIndex = ToIndexRecord(ToIndexNameFor(header).view());
      if (int rc = base.Write(BaseFile::ToIndex, s.record, toIndex.data(), 1); rc != 0) return rc;
    }
    const bool agrees = agreed || mend;
    const std::int64_t start = header.Word(HeaderRecord::kStartBlock);
    const std::int64_t end = start + header.Word(HeaderRecord::kNumBlocks);
    mended.textEnd = std::max(mended.textEnd, end);
    if (!agrees || header.IsDeleted() || end == start) return 0;
    if (end > textRecords) {
      // Its text is not all in MSGTXT.BBS: a reader passes it over with a
      // warning, but text appended now would land under its header.
      if (!appending) return 0;
      if (int rc = MarkDeleted(base, s.record, header); rc != 0) return rc;
      mended.changed = true;
      return 0;
    }
    bool lost = false;
    if (int rc = TextLostUnderMark(base, header, lost); rc != 0) return rc;
    if (lost) {
      if (int rc = MarkDeleted(base, s.record, header); rc != 0) return rc;
      mended.changed = true;
      return 0;
    }
    spans.push_back({start, end, s.record});
    return 0;
  });
  if (rc != 0) return rc;
  mended.records = kept;
  if (kept < records) mended.changed = true;
  for (std::int64_t record : lostHeaders) {
    if (record >= kept) break;
    // Nothing of it is left to show: a deleted record keeps the others in place.
    HeaderRecord empty;
    if (int rc = MarkDeleted(base, record, empty); rc != 0) return rc;
    mended.changed = true;
  }
  return DeleteOverlapping(base, spans, mended.changed);
}

int CutLeftovers(HudsonBase& base, const Mended& mended) {
  SizeMark cut = base.Mark();
  if (mended.records > 0) {
    HeaderRecord last;
    std::uint8_t bytes[kIndexSize];
    if (int rc = base.ReadOne(BaseFile::Header, mended.records - 1, last.data()); rc != 0) return rc;
    if (int rc = base.ReadOne(BaseFile::Index, mended.records - 1, bytes); rc != 0) return rc;
    if (!Agree(last, IndexEntry::Decode(bytes))) return kSizesDisagree;
  }
  for (BaseFile file : {BaseFile::Header, BaseFile::Index, BaseFile::ToIndex})
    cut.sizes[static_cast<int>(file)] = std::min(cut.sizes[static_cast<int>(file)], mended.records * RecordSizeOf(file));
  auto& text = cut.sizes[static_cast<int>(BaseFile::Text)];
  // A torn text record belongs to no message: a header is written after its
  // text. The text every remaining message uses stays, wherever a packer put
  // it; what lies past all of it was written by a save that did not finish.
  text -= text % static_cast<std::int64_t>(kTextRecordSize);
  text = std::min(text, mended.textEnd * static_cast<std::int64_t>(kTextRecordSize));
  return base.CutBack(cut);
}

bool CountersImplausible(const InfoRecord& info, std::int64_t records, std::uint16_t lastStored) {
  if (lastStored > info.HighMsg() || info.TotalMsgs() > records) return true;
  // 64 bits wide because 200 board counters can add up to far more than 65535.
  std::int64_t sum = 0;
  for (std::int32_t board = 1; board <= kBoards; ++board) sum += info.BoardCount(board);
  return sum != info.TotalMsgs();
}

int Recount(HudsonBase& base, std::int64_t records, InfoRecord& info) {
  std::vector<std::uint16_t> perBoard(kBoards + 1, 0);
  std::uint16_t total = 0, high = info.HighMsg();
  int rc = ForEachMessage(base, records, [&](const Stored& s) {
    const std::int64_t record = s.record;
    const HeaderRecord& header = s.header;
    const IndexEntry entry = IndexEntry::Decode(s.index);
    if (!Agree(header, entry)) return 0;
    if (entry.number != kDeletedNumber) high = std::max(high, entry.number);
    if (header.IsDeleted() && entry.number != kDeletedNumber) {
      // A delete that wrote the header and stopped: finish it.
      std::uint8_t bytes[kIndexSize];
      IndexEntryFor(header).Encode(bytes);
      const auto toIndex = ToIndexRecord(kDeletedName.view());
      if (int rc = base.Write(BaseFile::Index, record, bytes, 1); rc != 0) return rc;
      if (int rc = base.Write(BaseFile::ToIndex, record, toIndex.data(), 1); rc != 0) return rc;
      return 0;
    }
    if (header.IsDeleted() || !IsBoardNumber(header.Board())) return 0;
    if (total < kHighestNumber) ++total;
    if (perBoard[header.Board()] < kHighestNumber) ++perBoard[header.Board()];
    return 0;
  });
  if (rc != 0) return rc;
  assert(std::accumulate(perBoard.begin(), perBoard.end(), 0) >= total);
  info.SetTotalMsgs(total);
  info.SetHighMsg(high);
  for (std::int32_t board = 1; board <= kBoards; ++board) info.SetBoardCount(board, perBoard[board]);
  return 0;
}

}  // namespace ossmek::hudson

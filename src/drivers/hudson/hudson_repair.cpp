/*
 * Compares a Hudson base's header records with the index records beside them and brings file sizes
 * and counters back in line with the messages. CutLeftovers and Recount both walk the base through
 * ForEachMessage, which hands each pair to a callback and stops at the first nonzero result.
 * Cutting works out all new sizes before its single CutBack call. Recounting may write index
 * records during the walk, but puts the counters only into the caller's InfoRecord.
 */
#include "drivers/hudson/hudson_repair.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <vector>

#include "drivers/hudson/hudson_fields.h"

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

// Visits the first `records` headers with their index entries, a block at a time.
template <typename Visit>
int ForEachMessage(HudsonBase& base, std::int64_t records, Visit visit) {
  std::vector<std::uint8_t> headers(kBlock * kHeaderSize), entries(kBlock * kIndexSize);
  for (std::int64_t first = 0; first < records; first += kBlock) {
    // The last block may be shorter: 600 records are read as 256, 256 and 88.
    const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(kBlock, records - first));
    std::uint32_t gotHeaders = 0, gotEntries = 0;
    if (int rc = base.Read(BaseFile::Header, first, headers.data(), count, gotHeaders); rc != 0) return rc;
    if (int rc = base.Read(BaseFile::Index, first, entries.data(), count, gotEntries); rc != 0) return rc;
    // After a short read the buffers' tails would hold bytes of the previous block, so nothing of
    // this block is visited.
    if (gotHeaders != count || gotEntries != count) return kSizesDisagree;
    for (std::uint32_t i = 0; i < count; ++i) {
      HeaderRecord header;
      std::copy_n(headers.data() + i * kHeaderSize, kHeaderSize, header.data());
      if (int rc = visit(first + i, header, IndexEntry::Decode(entries.data() + i * kIndexSize)); rc != 0) return rc;
    }
  }
  return 0;
}

}  // namespace

int CutLeftovers(HudsonBase& base, const BaseShape& shape) {
  SizeMark cut = base.Mark();
  if (shape.leftovers && shape.records > 0) {
    HeaderRecord last;
    std::uint8_t bytes[kIndexSize];
    if (int rc = base.ReadOne(BaseFile::Header, shape.records - 1, last.data()); rc != 0) return rc;
    if (int rc = base.ReadOne(BaseFile::Index, shape.records - 1, bytes); rc != 0) return rc;
    if (!Agree(last, IndexEntry::Decode(bytes))) return kSizesDisagree;
  }
  if (shape.leftovers || shape.textTorn) {
    // The text every remaining message uses stays, wherever a packer put it;
    // what lies past all of it was written by the save that did not finish.
    std::int64_t textEnd = 0;
    int rc = ForEachMessage(base, shape.records, [&](std::int64_t, const HeaderRecord& header, const IndexEntry&) {
      // The end is exclusive: a text starting at record 10 with 3 blocks gives 13. Deleted
      // messages count as well, so their text stays.
      textEnd = std::max<std::int64_t>(
          textEnd, std::int64_t{header.Word(HeaderRecord::kStartBlock)} + header.Word(HeaderRecord::kNumBlocks));
      return 0;
    });
    if (rc != 0) return rc;
    for (BaseFile file : {BaseFile::Header, BaseFile::Index, BaseFile::ToIndex})
      cut.sizes[static_cast<int>(file)] = shape.records * RecordSizeOf(file);
    auto& text = cut.sizes[static_cast<int>(BaseFile::Text)];
    // A torn text record belongs to no message: a header is written after its text.
    text -= text % static_cast<std::int64_t>(kTextRecordSize);
    // With 1000 bytes and textEnd 2, the torn tail leaves 768 and this leaves 512. The minimum
    // keeps a header pointing past the file from enlarging it.
    text = std::min(text, textEnd * static_cast<std::int64_t>(kTextRecordSize));
  }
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
  int rc = ForEachMessage(base, records, [&](std::int64_t record, const HeaderRecord& header, const IndexEntry& entry) {
    if (!Agree(header, entry)) return 0;
    // Taken before the deleted check, so a half-deleted message's number still raises HighMsg.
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
    // The board byte can reach 255, while perBoard ends at index 200.
    if (header.IsDeleted() || !IsBoardNumber(header.Board())) return 0;
    if (total < kHighestNumber) ++total;
    if (perBoard[header.Board()] < kHighestNumber) ++perBoard[header.Board()];
    return 0;
  });
  if (rc != 0) return rc;
  assert(std::accumulate(perBoard.begin(), perBoard.end(), 0) >= total);
  // Set only after the whole walk succeeded; a failure leaves `info` as it came.
  info.SetTotalMsgs(total);
  info.SetHighMsg(high);
  for (std::int32_t board = 1; board <= kBoards; ++board) info.SetBoardCount(board, perBoard[board]);
  return 0;
}

}  // namespace ossmek::hudson

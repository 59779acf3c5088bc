// What a change finds to put right when it takes the base's lock, before it
// makes its own change (never while only reading). The states are those a
// kill or a power failure leaves of saves, deletes and flag rewrites whose
// data was not yet synced: each record's data whole, lost (zeros) or, for the
// last write, torn, while the files' lengths grew in the order written.
// - Parallel files out of step by any number of records, a torn last record,
//   and MSGTXT.BBS past the text of every message there is: cut back to the
//   records all three hold (an index entry is written after its header, so a
//   header past the index was never visible), and past them the trailing
//   records whose header was lost. Those saves never happened.
// - A lost header inside the base (zeros): the record is marked deleted.
// - A lost or torn index entry (its bytes those of the header's entry or
//   zero) beside a whole header: written again from the header, with its
//   recipient entry; a lost recipient entry alone likewise.
// - A delete stopped half way, whichever of header and index reached the
//   disk: finished.
// - A message whose text shares text records with a later message (whose
//   text they hold), or, before a save, lies past the end of MSGTXT.BBS: its
//   own text is gone, and it is marked deleted rather than show another's.
// - A header saved since the last commit (hudson_save_mark.h) whose text is
//   not the one it was saved with: its text was lost, and it is marked
//   deleted. The source of a move it copied is still there.
// - Counters that do not match the records: recounted from the headers.
// A repair that stops part way leaves a state this one mends again.
#pragma once

#include <cstdint>

#include "drivers/hudson/hudson_base.h"
#include "drivers/hudson/hudson_records.h"

namespace ossmek::hudson {

// What MendRecords found and did.
struct Mended {
  std::int64_t records = 0;  // the messages there are: trailing lost headers left out
  std::int64_t textEnd = 0;  // the text record past every kept header's text
  bool changed = false;      // a record was written, or records are to be cut
};

// Mends the first `records` records (those all three parallel files hold),
// `textRecords` being the whole records of MSGTXT.BBS.
// A message whose text runs past the end of MSGTXT.BBS is marked deleted
// only before a save (`appending`), whose text would land under its header.
[[nodiscard]] int MendRecords(HudsonBase& base, std::int64_t records, std::int64_t textRecords, bool appending,
                              Mended& mended);

// The files cut back to the first `mended.records` messages and to the text
// they use. A base whose last kept header and index entry disagree is not
// taken for ours to cut (kSizesDisagree).
[[nodiscard]] int CutLeftovers(HudsonBase& base, const Mended& mended);

// A cheap test, from the info record and the last stored number alone, that
// the counters cannot be right.
bool CountersImplausible(const InfoRecord& info, std::int64_t records, std::uint16_t lastStored);

// TotalMsgs, the board counters and HighMsg of `info` made what the first
// `records` messages say (HighMsg never goes down), finishing half-done deletes.
[[nodiscard]] int Recount(HudsonBase& base, std::int64_t records, InfoRecord& info);

}  // namespace ossmek::hudson

// The mark of a save not yet committed. A Hudson header has no reserved
// field, but its three long strings (WhoTo, WhoFrom: String[35]; Subject:
// String[72]) are Pascal strings: every reader takes the length byte's count
// of characters and nothing past it. The mark lives there, in the first 8
// unused bytes right after the characters of the first of Subject, WhoFrom,
// WhoTo with room: a tag bound to the header's number, board and text place
// (so leftover bytes of another program, a copied header or one a packer
// moved never read as marked), and a check value of the text as saved
// (each record's length byte and characters). A save writes it; the
// batch's commit, after its syncs, clears it. A marked header whose text
// does not match the check lost its text in a power failure (zeros, a torn
// record, another's old text): the repair takes it out. Headers written by
// other programs carry no mark and are never judged by it.
#pragma once

#include <cstdint>
#include <string_view>

#include "drivers/hudson/hudson_records.h"

namespace ossmek::hudson {

constexpr std::size_t kSaveMarkSize = 8;

// Marks `header` (number, board, StartBlock and NumBlocks set) as saved with
// `textRecords`; false, and `header` unchanged, when no string has room.
bool PutSaveMark(HeaderRecord& header, std::string_view textRecords);
bool HasSaveMark(const HeaderRecord& header);
// For a marked header: its text records are those it was saved with.
bool TextMatchesSaveMark(const HeaderRecord& header, std::string_view textRecords);
// Zeroes the mark's bytes; false when there was none.
bool ClearSaveMark(HeaderRecord& header);

}  // namespace ossmek::hudson

// JAM keeps control lines in subfields. These routines turn them into the
// lines the rules read (and the copy actions write back), and turn a control
// line given to WriteKludge into the subfield it belongs in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/jam/jam_format.h"

namespace ossmek::jam {

// Appends the control-line subfields as ^A lines, each ended by CR, in header order.
void AppendLeadingControlLines(const std::vector<Subfield>& fields, std::string& out);
// Appends SEEN-BY lines, then ^APATH lines, each ended by CR, on lines of
// their own: what follows the stored text when other JAM programs export a message.
void AppendTrailingLines(const std::vector<Subfield>& fields, std::string& text);
// The text as read: leading lines, the stored text, trailing lines.
std::string ReadableText(const std::vector<Subfield>& fields, std::string_view stored);

struct KludgeSubfield {
  bool stored = false;  // false: the line has no subfield (address lines)
  std::uint16_t id = 0;
  std::string value;
};

// The subfield for one control line (with or without its leading ^A).
KludgeSubfield SubfieldForKludge(std::string_view line);

}  // namespace ossmek::jam

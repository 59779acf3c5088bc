/*
 * Normalises the date and time text of a message and derives its index and recipient entries from
 * the header. Both text forms first try to split at the separator, and a text that fails this is
 * forced into shape by position. The entries depend on the header alone, so the repair code can
 * rebuild lost ones.
 */
#include "drivers/hudson/hudson_fields.h"

#include <initializer_list>
#include <vector>

#include "area/text_utils.h"
#include "platform/ascii.h"

namespace ossmek::hudson {

namespace {

bool IsDigits(const Text& s) {
  if (s.empty() || s.size() > 2) return false;
  for (char c : s.view())
    if (!IsAsciiDigit(c)) return false;
  return true;
}

// The usual case: the first `parts` parts are two digits each already.
bool InTwoDigitParts(std::string_view text, char separator, std::size_t parts) {
  const std::size_t length = parts * 3 - 1;
  // The length is 8 for a date, 5 for a time. A longer text must go on with a separator, or its
  // last part has more than two digits.
  if (text.size() < length || (text.size() > length && text[length] != separator)) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (i % 3 == 2 ? text[i] != separator : !IsAsciiDigit(text[i])) return false;
  return true;
}

// "1-2-97" and "7:05:09": each part of one or two digits brought to two.
bool TwoDigitParts(const Text& text, char separator, std::size_t parts, Text& out) {
  if (InTwoDigitParts(text.view(), separator, parts)) {
    out = text.substr(0, parts * 3 - 1);
    return true;
  }
  std::vector<Text> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == Text::npos ? Text::npos : at - start));
    if (at == Text::npos) break;
    start = at + 1;
  }
  // Extra parts are ignored, which is how "7:05:09" loses its seconds. On failure `out` may be
  // half filled, so callers must replace it.
  if (pieces.size() < parts) return false;
  out.clear();
  for (std::size_t i = 0; i < parts; ++i) {
    if (!IsDigits(pieces[i])) return false;
    if (i > 0) out += separator;
    out += PadLeft(pieces[i], '0', 2);
  }
  return true;
}

// Padded on the left with "0" to `width`, or cut to it, with the separators forced.
Text FixedForm(const Text& text, std::size_t width, char separator, std::initializer_list<std::size_t> at) {
  Text s = text.size() < width ? PadLeft(text, '0', width) : text.substr(0, width);
  // Overwrites whatever stood there; an empty date becomes "00-00-00".
  for (std::size_t i : at) s[i] = separator;
  return s;
}

}  // namespace

Text DateForm(const Text& date) {
  Text form;
  if (!TwoDigitParts(date, '-', 3, form)) form = FixedForm(date, 8, '-', {2, 5});
  return form.substr(0, 8);
}

Text TimeForm(const Text& time) {
  Text form;
  if (!TwoDigitParts(time, ':', 2, form)) form = FixedForm(time, 5, ':', {2});
  return form.substr(0, 5);
}

Text ToIndexNameFor(const HeaderRecord& header) {
  // Deleted is tested first, so it wins over received.
  if (header.IsDeleted()) return kDeletedName;
  return header.Has(HeaderRecord::kMsgAttr, kAttrReceived) ? kReceivedName : header.WhoTo();
}

IndexEntry IndexEntryFor(const HeaderRecord& header) {
  // The board stays even when deleted, because repair matches it against the header's.
  return IndexEntry{header.IsDeleted() ? kDeletedNumber : header.MsgNum(), header.Board()};
}

}  // namespace ossmek::hudson

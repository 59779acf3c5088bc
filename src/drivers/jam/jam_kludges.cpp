/*
 * Converts between subfields and control lines in both directions. For reading, the leading lines,
 * the stored text and the trailing lines go into one buffer, and each subfield value is flattened
 * to a single line on the way. For writing, one line is matched against a keyword table, and
 * whatever matches nothing is kept whole under the general kludge id.
 */
#include "drivers/jam/jam_kludges.h"

#include <algorithm>

namespace ossmek::jam {

namespace {

constexpr char kControl = 1;
constexpr char kCarriageReturn = 13;

// A subfield's data goes on one line: line ends inside it from a stranger
// must not start a line (or a control line) of their own.
void AppendOneLine(std::string& out, std::string_view value) {
  // Only the bytes added here are scanned, so line ends already in the buffer stay.
  const std::size_t start = out.size();
  out += value;
  for (std::size_t i = start; i < out.size(); ++i) {
    const char c = out[i];
    // The cast keeps bytes above 127 from comparing as negative where char is signed. Tabs and
    // other low bytes fall through to the next test and are kept.
    if (static_cast<unsigned char>(c) > '\r' && c != static_cast<char>(0x8D)) continue;  // the usual byte
    if (c == '\r' || c == '\n' || c == static_cast<char>(0x8D) || c == '\0') out[i] = ' ';
  }
}

void AppendLine(std::string& out, std::string_view prefix, std::string_view value) {
  out += prefix;
  AppendOneLine(out, value);
  out += kCarriageReturn;
}

// Trailing LF, NUL and soft CR bytes are skipped, so "abc\r\n" counts as closed and "abc\n" as
// open. Text with nothing else in it has no open line.
bool EndsOpenLine(std::string_view text) {
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    char c = *it;
    if (c == '\n' || c == '\0' || c == static_cast<char>(0x8D)) continue;
    return c != kCarriageReturn;
  }
  return false;
}

// `line` starts with the keyword, followed by ':', a blank or nothing.
bool HasKeyword(std::string_view line, std::string_view keyword) {
  // The check after the keyword keeps "REPLYTO x" from being taken for REPLY.
  if (!line.starts_with(keyword)) return false;
  if (line.size() == keyword.size()) return true;
  char next = line[keyword.size()];
  return next == ':' || next == ' ';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The value after the keyword: leading ':' removed, then blanks at both ends.
std::string ValueAfter(std::string_view line, std::string_view keyword) {
  // Colons go before blanks, so "PID: a:b" gives "a:b" with its inner colon intact.
  std::string_view rest = line.substr(keyword.size());
  while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  return std::string(TrimBlanks(rest));
}

struct KludgeName {
  std::string_view keyword;
  std::uint16_t id;
};

constexpr KludgeName kNamedKludges[] = {
    {"MSGID", kMsgId}, {"REPLY", kReplyId}, {"PID", kPid},        {"PATH", kPath},
    {"FLAGS", kFlags}, {"TZUTC", kTzUtc},   {"SEEN-BY", kSeenBy},
};

}  // namespace

void AppendLeadingControlLines(const std::vector<Subfield>& fields, std::string& out) {
  for (const Subfield& f : fields) {
    switch (f.id) {
      case kMsgId: AppendLine(out, "\x01MSGID: ", f.data); break;
      case kReplyId: AppendLine(out, "\x01REPLY: ", f.data); break;
      case kPid: AppendLine(out, "\x01PID: ", f.data); break;
      // The octal escape is needed: in "\x01FLAGS" the F would be read as another hex digit.
      case kFlags: AppendLine(out, "\001FLAGS ", f.data); break;
      case kTzUtc: AppendLine(out, "\x01TZUTC: ", f.data); break;
      case kFtsKludge: AppendLine(out, "\x01", f.data); break;
      default: break;
    }
  }
}

void AppendTrailingLines(const std::vector<Subfield>& fields, std::string& text) {
  auto trails = [](const Subfield& f) { return f.id == kSeenBy || f.id == kPath; };
  // Without such subfields the text stays as it is, with no CR added.
  if (std::none_of(fields.begin(), fields.end(), trails)) return;
  if (EndsOpenLine(text)) text += kCarriageReturn;
  // Two passes put every SEEN-BY line before the first PATH line, whatever the header order.
  for (const Subfield& f : fields)
    if (f.id == kSeenBy) AppendLine(text, "SEEN-BY: ", f.data);
  for (const Subfield& f : fields)
    if (f.id == kPath) AppendLine(text, "\x01PATH: ", f.data);
}

std::string ReadableText(const std::vector<Subfield>& fields, std::string_view stored) {
  std::string text;
  AppendLeadingControlLines(fields, text);
  text += stored;
  AppendTrailingLines(fields, text);
  return text;
}

KludgeSubfield SubfieldForKludge(std::string_view line) {
  if (!line.empty() && line.front() == kControl) line.remove_prefix(1);
  for (std::string_view addressLine : {"INTL", "TOPT", "FMPT"})
    if (HasKeyword(line, addressLine)) return KludgeSubfield{};  // the addresses have subfields of their own
  for (const KludgeName& name : kNamedKludges)
    if (HasKeyword(line, name.keyword)) return KludgeSubfield{true, name.id, ValueAfter(line, name.keyword)};
  // The keyword stays in the value, since reading back adds only the ^A.
  return KludgeSubfield{true, kFtsKludge, std::string(TrimBlanks(line))};
}

}  // namespace ossmek::jam

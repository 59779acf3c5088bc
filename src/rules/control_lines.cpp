#include "rules/control_lines.h"

#include <string_view>

namespace ossmek {

namespace {

constexpr char kControl = 1;
constexpr std::uint16_t kLineLimit = 250;

ControlLineSession* innermost = nullptr;

// The leading control lines of the text, each whole: a control line longer
// than a line is read in pieces of which only the first starts with ^A, and
// all of them belong to it. The caller's reading position and wrap state are
// put back afterwards, so a lookup made while an action is copying the text
// does not restart that copy.
std::vector<Text> ReadLeadingControlLines(MessageArea& area) {
  const std::int32_t savedPos = area.GetTextPos();
  const bool savedWrapped = area.LineWrapped();
  const bool savedEnd = area.TextEnd();

  std::vector<Text> lines;
  area.RewindText();
  area.SetLineWrapped(false);  // the first line is no continuation
  while (!area.TextEnd()) {
    Text line = area.ReadLine(kLineLimit);
    if (line.empty() || line[0] != kControl) break;
    while (area.LineWrapped() && !area.TextEnd()) line += area.ReadLine(kLineLimit);
    lines.push_back(std::move(line));
  }

  // SetTextPos leaves the end flag as it is: rewind first when the scan set it,
  // read on to the end when the caller had reached it.
  if (savedEnd) {
    area.ReadToTextEnd();
  } else if (area.TextEnd()) {
    area.RewindText();
  }
  area.SetTextPos(savedPos);
  area.SetLineWrapped(savedWrapped);
  return lines;
}

}  // namespace

// The control lines for one lookup: the session's shared reading while
// nothing else has moved the text since, otherwise a new one.
class ControlLineReading {
 public:
  static const std::vector<Text>& Of(MessageArea& area, std::vector<Text>& own) {
    ControlLineSession* session = innermost;
    if (session == nullptr || session->area_ != &area) return own = ReadLeadingControlLines(area);
    if (!session->read_ || area.GetMsgNum() != session->message_ || area.GetTextPos() != session->pos_ ||
        area.LineWrapped() != session->wrapped_ || area.TextEnd() != session->atEnd_) {
      session->lines_ = ReadLeadingControlLines(area);
      session->read_ = true;
      session->message_ = area.GetMsgNum();
      session->pos_ = area.GetTextPos();
      session->wrapped_ = area.LineWrapped();
      session->atEnd_ = area.TextEnd();
    }
    return session->lines_;
  }
};

namespace {

// The first leading control line starting with `prefix`, from its character
// `skip` on; empty when there is none.
Text FindControlLine(MessageArea& area, std::string_view prefix, std::size_t skip) {
  std::vector<Text> own;
  for (const Text& line : ControlLineReading::Of(area, own))
    if (line.starts_with(prefix)) return line.substr(skip);
  return Text();
}

}  // namespace

ControlLineSession::ControlLineSession(MessageArea* area) : area_(area), outer_(innermost) { innermost = this; }

ControlLineSession::~ControlLineSession() { innermost = outer_; }

Text FindMsgId(MessageArea& area) { return FindControlLine(area, "\x01MSGID: ", 8); }

Text FindReplyId(MessageArea& area) { return FindControlLine(area, "\x01REPLY: ", 8); }

Text FindKludge(MessageArea& area, const Text& name) {
  return FindControlLine(area, name.view(), name.size() + 2);
}

}  // namespace ossmek

#include "rules/message_facts.h"

#include <string>
#include <string_view>

#include "area/date_time.h"
#include "area/warnings.h"
#include "platform/ascii.h"
#include "rules/text_position.h"

namespace ossmek {

namespace {

constexpr char kControl = 1;
constexpr std::uint16_t kPieceLength = 255;

MessageFactsSession* innermost = nullptr;

// The lines the last session read, kept for the room they hold: one session
// follows another, message after message.
MessageLines spareLines;

// The next line of `lines`, reusing the room an earlier message's line left.
std::string& NextLine(std::vector<std::string>& lines, std::size_t& used) {
  if (used == lines.size()) lines.emplace_back();
  return lines[used++];
}

// The lines of the text, each whole: a line longer than one reading is read
// in pieces, and since no piece is read as the continuation of another, no
// blank between them is dropped. `lines` keeps the room of earlier readings.
void ReadLines(MessageArea& area, MessageLines& lines) {
  KeepTextPosition keep(area);
  std::size_t bodyUsed = 0, controlsUsed = 0;
  area.RewindText();
  while (!area.TextEnd()) {
    area.SetLineWrapped(false);
    const Text first = area.ReadLine(kPieceLength);
    if (first.empty() && area.TextEnd()) break;  // the end, after the last line end
    const bool control = !first.empty() && first[0] == kControl;
    std::size_t& used = control ? controlsUsed : bodyUsed;
    std::string& line = NextLine(control ? lines.controls : lines.body, used);
    line.assign(first.view().substr(control ? 1 : 0));
    while (area.LineWrapped() && !area.TextEnd()) {
      area.SetLineWrapped(false);
      line += area.ReadLine(kPieceLength).view();
    }
    if (!control && line.starts_with("SEEN-BY:")) --used;
  }
  lines.body.resize(bodyUsed);
  lines.controls.resize(controlsUsed);
}

// Every byte of the text as the area holds it.
std::size_t ReadSize(MessageArea& area) {
  KeepTextPosition keep(area);
  area.RewindText();
  std::size_t size = 0;
  for (;;) {
    const char c = area.ReadChar();
    if (c == 0 && area.TextEnd()) return size;
    ++size;
  }
}

// Two or four digits; false for anything else.
bool ReadDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!IsAsciiDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "MM-DD-YY" (years 80..99 are 19xx, the others 20xx) or "MM-DD-YYYY".
bool ParseDate(std::string_view text, DateTimeRec& rec) {
  int month = 0, day = 0, year = 0;
  if (text.size() != 8 && text.size() != 10) return false;
  if (!ReadDigits(text, 0, 2, month) || text[2] != '-' || !ReadDigits(text, 3, 2, day) || text[5] != '-' ||
      !ReadDigits(text, 6, text.size() - 6, year))
    return false;
  if (text.size() == 8) year += year >= 80 ? 1900 : 2000;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  rec.Year = static_cast<std::uint16_t>(year);
  rec.Month = static_cast<std::uint16_t>(month);
  rec.Day = static_cast<std::uint16_t>(day);
  return true;
}

// "HH:MM" or "HH:MM:SS".
bool ParseTime(std::string_view text, DateTimeRec& rec) {
  int hour = 0, minute = 0, second = 0;
  if (text.size() != 5 && text.size() != 8) return false;
  if (!ReadDigits(text, 0, 2, hour) || text[2] != ':' || !ReadDigits(text, 3, 2, minute)) return false;
  if (text.size() == 8 && (text[5] != ':' || !ReadDigits(text, 6, 2, second))) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  rec.Hour = static_cast<std::uint16_t>(hour);
  rec.Min = static_cast<std::uint16_t>(minute);
  rec.Sec = static_cast<std::uint16_t>(second);
  return true;
}

std::int64_t SecondsOf(const DateTimeRec& rec) {
  return std::int64_t{DateToJulianDay(rec)} * 86400 + rec.Hour * 3600 + rec.Min * 60 + rec.Sec;
}

}  // namespace

// The session that shares what is learnt about the area's current message,
// emptied when another message has become current; null when none does.
MessageFactsSession* MessageFactsSession::For(MessageArea& area) {
  MessageFactsSession* session = innermost;
  if (session == nullptr || session->area_ != &area) return nullptr;
  if (!session->known_ || session->message_ != area.GetMsgNum()) {
    session->known_ = true;
    session->message_ = area.GetMsgNum();
    session->read_ = false;
    session->size_.reset();
    session->dateWarned_ = false;
  }
  return session;
}

const MessageLines& LinesOf(MessageArea& area) {
  MessageFactsSession* session = MessageFactsSession::For(area);
  if (session == nullptr) {
    static MessageLines own;
    ReadLines(area, own);
    return own;
  }
  if (!session->read_) {
    if (!session->holdsSpare_) {
      session->lines_ = std::move(spareLines);
      session->holdsSpare_ = true;
    }
    ReadLines(area, session->lines_);
    session->read_ = true;
  }
  return session->lines_;
}

std::size_t TextSizeOf(MessageArea& area) {
  MessageFactsSession* session = MessageFactsSession::For(area);
  if (session == nullptr) return ReadSize(area);
  if (!session->size_) session->size_ = ReadSize(area);
  return *session->size_;
}

std::optional<std::uint32_t> AgeInDays(MessageArea& area, const LocalTime& now) {
  DateTimeRec written;
  if (!ParseDate(area.GetDate().view(), written) || !ParseTime(area.GetTime().view(), written)) return std::nullopt;
  DateTimeRec today;
  today.Year = static_cast<std::uint16_t>(now.year);
  today.Month = static_cast<std::uint16_t>(now.month);
  today.Day = static_cast<std::uint16_t>(now.day);
  today.Hour = static_cast<std::uint16_t>(now.hour);
  today.Min = static_cast<std::uint16_t>(now.minute);
  today.Sec = static_cast<std::uint16_t>(now.second);
  const std::int64_t seconds = SecondsOf(today) - SecondsOf(written);
  return seconds <= 0 ? 0u : static_cast<std::uint32_t>(seconds / 86400);
}

std::uint32_t AgeForRules(RunState& state, MessageArea& area, const Text& tag) {
  if (const std::optional<std::uint32_t> age = AgeInDays(area, Now())) return *age;
  if (state.Options.CheckOnly) return 0;
  if (MessageFactsSession* session = MessageFactsSession::For(area)) {
    if (session->dateWarned_) return 0;
    session->dateWarned_ = true;
  }
  ReportWarning(state, "WARNING: Message " + std::to_string(area.GetMsgNum()) + " in " + tag.str() +
                           " has no readable date; its AGE is taken as 0");
  return 0;
}

MessageFactsSession::MessageFactsSession(MessageArea* area) : area_(area), outer_(innermost) { innermost = this; }

MessageFactsSession::~MessageFactsSession() {
  innermost = outer_;
  if (holdsSpare_) spareLines = std::move(lines_);
}

}  // namespace ossmek

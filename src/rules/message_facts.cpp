#include "rules/message_facts.h"

#include <cstring>
#include <string>
#include <string_view>

#include "area/date_time.h"
#include "area/warnings.h"
#include "platform/ascii.h"
#include "rules/text_position.h"

namespace ossmek {

namespace {

constexpr char kControl = 1;
constexpr char kSoftReturn = static_cast<char>(141);
constexpr std::uint16_t kPieceLength = 255;

// The next line of `lines`, reusing the room an earlier message's line left.
std::string& NextLine(std::vector<std::string>& lines, std::size_t& used) {
  if (used == lines.size()) lines.emplace_back();
  return lines[used++];
}

// Lines from the text position on, each whole: a line longer than one
// reading is read in pieces, and since no piece is read as the continuation
// of another, no blank between them is dropped. They go after the first
// `bodyUsed` and `controlsUsed` lines, into the room earlier readings left.
// With `leadingOnly` the reading stops after the first ordinary line. True
// when it reached the end of the text.
bool ReadLines(MessageArea& area, MessageLines& lines, std::size_t& bodyUsed, std::size_t& controlsUsed,
               bool leadingOnly) {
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
    if (leadingOnly && !control) return false;
  }
  return true;
}

bool SkippedInLine(char c, bool skipsNul) { return c == '\n' || c == kSoftReturn || (c == 0 && skipsNul); }

// `bytes` without what ReadLine skips.
void AssignKept(std::string& line, std::string_view bytes, bool skipsNul) {
  const auto holds = [bytes](char c) { return !bytes.empty() && std::memchr(bytes.data(), c, bytes.size()) != nullptr; };
  if (!holds('\n') && !holds(kSoftReturn) && !(skipsNul && holds('\0'))) {  // the usual line
    line.assign(bytes);
    return;
  }
  line.clear();
  std::size_t from = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!SkippedInLine(bytes[i], skipsNul)) continue;
    line.append(bytes.substr(from, i - from));
    from = i + 1;
  }
  line.append(bytes.substr(from));
}

// ReadLines over a text held in one piece, from byte `at` on: the same
// lines, split here without a ReadLine call a piece. With `leadingOnly`,
// `at` is left at the start of the first ordinary line.
bool SplitLines(const MessageArea::TextPiece& piece, std::size_t& at, MessageLines& lines, std::size_t& bodyUsed,
                std::size_t& controlsUsed, bool leadingOnly) {
  const std::string_view text = piece.bytes;
  while (at < text.size()) {
    const std::size_t cr = text.find('\r', at);
    const std::size_t end = cr == std::string_view::npos ? text.size() : cr;
    const std::string_view segment = text.substr(at, end - at);
    std::size_t first = 0;
    while (first < segment.size() && SkippedInLine(segment[first], piece.skipsNul)) ++first;
    if (first == segment.size() && cr == std::string_view::npos) break;  // nothing but skipped bytes after the last line end
    const bool control = first < segment.size() && segment[first] == kControl;
    if (leadingOnly && !control) return false;
    std::size_t& used = control ? controlsUsed : bodyUsed;
    std::string& line = NextLine(control ? lines.controls : lines.body, used);
    AssignKept(line, segment.substr(first + (control ? 1 : 0)), piece.skipsNul);
    if (!control && line.starts_with("SEEN-BY:")) --used;
    at = end == text.size() ? end : end + 1;
  }
  at = text.size();
  return true;
}

// The leading lines (as ReadLines with `leadingOnly` reads them) from the
// driver's pieces of the text: its leading piece first, then, when control
// lines may go on past it, the whole text held in one piece or, without
// one, the text read on from the end of the leading piece. `at`: where the
// reading stopped, in the text in one piece or as a text position. Nothing
// when the driver offers neither piece.
std::optional<bool> SplitLeadingLines(MessageArea& area, std::size_t& at, MessageLines& lines, std::size_t& bodyUsed,
                                      std::size_t& controlsUsed) {
  at = 0;
  const std::optional<MessageArea::TextPiece> leading = area.LeadingTextPiece();
  if (leading && !SplitLines(*leading, at, lines, bodyUsed, controlsUsed, true)) return false;
  if (leading && leading->holdsAllLeading) {
    at = static_cast<std::size_t>(leading->textPosAfter);
    return false;
  }
  if (const std::optional<MessageArea::TextPiece> piece = area.TextInOnePiece())
    return SplitLines(*piece, at, lines, bodyUsed, controlsUsed, true);
  if (!leading) return std::nullopt;
  KeepTextPosition keep(area);
  area.RewindText();
  area.SetTextPos(leading->textPosAfter);
  const bool ended = ReadLines(area, lines, bodyUsed, controlsUsed, true);
  at = static_cast<std::size_t>(area.GetTextPos());
  return ended;
}

// The lines of a message no session shares, read whole.
void ReadAllLines(MessageArea& area, MessageLines& lines) {
  std::size_t bodyUsed = 0, controlsUsed = 0;
  if (const std::optional<MessageArea::TextPiece> piece = area.TextInOnePiece()) {
    std::size_t at = 0;
    SplitLines(*piece, at, lines, bodyUsed, controlsUsed, false);
  } else {
    KeepTextPosition keep(area);
    area.RewindText();
    ReadLines(area, lines, bodyUsed, controlsUsed, false);
  }
  lines.body.resize(bodyUsed);
  lines.controls.resize(controlsUsed);
}

// Every byte of the text as the area holds it.
std::size_t ReadSize(MessageArea& area) {
  if (const std::optional<MessageArea::TextPiece> piece = area.TextInOnePiece()) return piece->bytes.size();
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

// "MM-DD-YY" (the year by YearOfTwoDigits) or "MM-DD-YYYY".
bool ParseDate(std::string_view text, DateTimeRec& rec) {
  int month = 0, day = 0, year = 0;
  if (text.size() != 8 && text.size() != 10) return false;
  if (!ReadDigits(text, 0, 2, month) || text[2] != '-' || !ReadDigits(text, 3, 2, day) || text[5] != '-' ||
      !ReadDigits(text, 6, text.size() - 6, year))
    return false;
  if (text.size() == 8) year = YearOfTwoDigits(static_cast<std::uint16_t>(year));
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

// A stamp a base stores as a number may hold any bits: a day or time that
// does not exist is no readable date, as it would be in text.
bool IsRealDateTime(const DateTimeRec& rec) {
  return rec.Month >= 1 && rec.Month <= 12 && rec.Day >= 1 && rec.Day <= DaysInMonth(rec.Year, rec.Month) &&
         rec.Hour <= 23 && rec.Min <= 59 && rec.Sec <= 59;
}

std::optional<DateTimeRec> WrittenDateTime(MessageArea& area) {
  if (std::optional<DateTimeRec> stored = area.StoredWritten()) {
    if (!IsRealDateTime(*stored)) return std::nullopt;
    return stored;
  }
  DateTimeRec written;
  if (!ParseDate(area.GetDate().view(), written) || !ParseTime(area.GetTime().view(), written)) return std::nullopt;
  return written;
}

std::int64_t SecondsOf(const DateTimeRec& rec) {
  return std::int64_t{DateToJulianDay(rec)} * 86400 + rec.Hour * 3600 + rec.Min * 60 + rec.Sec;
}

}  // namespace

// Reads what a session shares, as far as each caller needs it.
class MessageFactsReading {
 public:
  static const MessageLines& Lines(MessageFactsStack& facts, MessageArea& area) {
    MessageFactsSession* session = For(facts, area);
    if (session == nullptr) {
      ReadAllLines(area, facts.unsharedLines);
      return facts.unsharedLines;
    }
    if (session->read_ != MessageFactsSession::Read::Whole) {
      ReadWhole(*session, area);
      Remember(*session, area);
    }
    return session->lines_;
  }

  static std::span<const std::string> LeadingControlLines(MessageFactsStack& facts, MessageArea& area) {
    MessageFactsSession* session = For(facts, area);
    if (session == nullptr) {
      MessageLines& own = facts.unsharedLeading;
      std::size_t bodyUsed = 0, controlsUsed = 0, at = 0;
      if (!SplitLeadingLines(area, at, own, bodyUsed, controlsUsed)) {
        KeepTextPosition keep(area);
        area.RewindText();
        ReadLines(area, own, bodyUsed, controlsUsed, true);
      }
      return std::span<const std::string>(own.controls.data(), controlsUsed);
    }
    if (session->read_ == MessageFactsSession::Read::Nothing) {
      ReadLeading(*session, area);
      Remember(*session, area);
    }
    return std::span<const std::string>(session->lines_.controls.data(), session->leading_);
  }

  static std::size_t TextSize(MessageFactsStack& facts, MessageArea& area) {
    MessageFactsSession* session = For(facts, area);
    if (session == nullptr) return ReadSize(area);
    if (!session->size_) {
      session->size_ = ReadSize(area);
      Remember(*session, area);
    }
    return *session->size_;
  }

  // True the first time a message's unreadable date is asked for (every time without a session).
  static bool FirstDateWarning(MessageFactsStack& facts, MessageArea& area) {
    MessageFactsSession* session = For(facts, area);
    if (session == nullptr) return true;
    if (session->dateWarned_) return false;
    session->dateWarned_ = true;
    return true;
  }

  // The session sharing what is learnt about the area's current message,
  // emptied when another message has become current; null when none does.
  static MessageFactsSession* For(MessageFactsStack& facts, MessageArea& area) {
    MessageFactsSession* session = facts.innermost;
    if (session == nullptr || session->area_ != &area) return nullptr;
    if (!session->known_ || session->message_ != area.GetMsgNum()) {
      session->known_ = true;
      session->message_ = area.GetMsgNum();
      session->dateWarned_ = false;
      Forget(*session);
    } else if ((session->read_ != MessageFactsSession::Read::Nothing || session->size_) &&
               (area.GetTextPos() != session->pos_ || area.LineWrapped() != session->wrapped_ ||
                area.TextEnd() != session->atEnd_)) {
      Forget(*session);  // something else read the text since: it may have changed under it
    }
    return session;
  }

  static void Forget(MessageFactsSession& session) {
    session.read_ = MessageFactsSession::Read::Nothing;
    session.size_.reset();
  }

 private:
  // The leading control lines (and, read line by line, the first ordinary line after them).
  static void ReadLeading(MessageFactsSession& s, MessageArea& area) {
    if (s.read_ != MessageFactsSession::Read::Nothing) return;
    TakeRoom(s);
    s.bodyUsed_ = s.controlsUsed_ = 0;
    bool ended = false;
    std::size_t at = 0;
    if (const std::optional<bool> split = SplitLeadingLines(area, at, s.lines_, s.bodyUsed_, s.controlsUsed_)) {
      ended = *split;
      s.resumeAt_ = at;
    } else {
      KeepTextPosition keep(area);
      area.RewindText();
      ended = ReadLines(area, s.lines_, s.bodyUsed_, s.controlsUsed_, true);
      s.resumeAt_ = static_cast<std::size_t>(area.GetTextPos());
    }
    s.leading_ = s.controlsUsed_;
    s.read_ = MessageFactsSession::Read::Leading;
    if (ended) Finish(s);
  }

  // Every line: the reading goes on where the leading one stopped.
  static void ReadWhole(MessageFactsSession& s, MessageArea& area) {
    ReadLeading(s, area);
    if (s.read_ == MessageFactsSession::Read::Whole) return;
    if (const std::optional<MessageArea::TextPiece> piece = area.TextInOnePiece()) {
      std::size_t at = s.resumeAt_;
      SplitLines(*piece, at, s.lines_, s.bodyUsed_, s.controlsUsed_, false);
    } else {
      KeepTextPosition keep(area);
      area.RewindText();
      area.SetTextPos(static_cast<std::int32_t>(s.resumeAt_));
      ReadLines(area, s.lines_, s.bodyUsed_, s.controlsUsed_, false);
    }
    Finish(s);
  }

  // What the reading leaves behind: where the caller's text stands.
  static void Remember(MessageFactsSession& s, MessageArea& area) {
    s.pos_ = area.GetTextPos();
    s.wrapped_ = area.LineWrapped();
    s.atEnd_ = area.TextEnd();
  }

  static void TakeRoom(MessageFactsSession& s) {
    if (s.holdsSpare_) return;
    s.lines_ = std::move(s.stack_.spareLines);
    s.holdsSpare_ = true;
  }

  static void Finish(MessageFactsSession& s) {
    s.lines_.body.resize(s.bodyUsed_);
    s.lines_.controls.resize(s.controlsUsed_);
    s.read_ = MessageFactsSession::Read::Whole;
  }
};

const MessageLines& LinesOf(MessageFactsStack& facts, MessageArea& area) {
  return MessageFactsReading::Lines(facts, area);
}

std::span<const std::string> LeadingControlLinesOf(MessageFactsStack& facts, MessageArea& area) {
  return MessageFactsReading::LeadingControlLines(facts, area);
}

std::size_t TextSizeOf(MessageFactsStack& facts, MessageArea& area) { return MessageFactsReading::TextSize(facts, area); }

void ForgetMessageFacts(MessageFactsStack& facts, MessageArea& area) {
  if (MessageFactsSession* session = MessageFactsReading::For(facts, area)) MessageFactsReading::Forget(*session);
}

std::optional<std::uint32_t> AgeInDays(MessageArea& area, const LocalTime& now) {
  const std::optional<DateTimeRec> written = WrittenDateTime(area);
  if (!written) return std::nullopt;
  DateTimeRec today;
  today.Year = static_cast<std::uint16_t>(now.year);
  today.Month = static_cast<std::uint16_t>(now.month);
  today.Day = static_cast<std::uint16_t>(now.day);
  today.Hour = static_cast<std::uint16_t>(now.hour);
  today.Min = static_cast<std::uint16_t>(now.minute);
  today.Sec = static_cast<std::uint16_t>(now.second);
  const std::int64_t seconds = SecondsOf(today) - SecondsOf(*written);
  return seconds <= 0 ? 0u : static_cast<std::uint32_t>(seconds / 86400);
}

std::uint32_t AgeForRules(RunState& state, MessageFactsStack& facts, MessageArea& area, const Text& tag) {
  if (const std::optional<std::uint32_t> age = AgeInDays(area, Now())) return *age;
  if (state.Options.CheckOnly) return 0;
  if (!MessageFactsReading::FirstDateWarning(facts, area)) return 0;
  ReportWarning(state, "WARNING: Message " + std::to_string(area.GetMsgNum()) + " in " + tag.str() +
                           " has no readable date; its AGE is taken as 0");
  return 0;
}

MessageFactsSession::MessageFactsSession(MessageFactsStack& facts, MessageArea* area)
    : stack_(facts), area_(area), outer_(facts.innermost) {
  facts.innermost = this;
}

MessageFactsSession::~MessageFactsSession() {
  stack_.innermost = outer_;
  if (holdsSpare_) stack_.spareLines = std::move(lines_);
}

}  // namespace ossmek

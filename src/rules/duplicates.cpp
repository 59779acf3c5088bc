#include "rules/duplicates.h"

#include <cstdio>
#include <string_view>

#include "area/area_table.h"
#include "area/state_store.h"
#include "area/text_utils.h"
#include "platform/errors.h"
#include "rules/control_lines.h"
#include "rules/message_facts.h"
#include "rules/origin_address.h"
#include "rules/text_position.h"

namespace ossmek {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::string_view kMsgIdControl = "MSGID: ";
constexpr std::string_view kOriginPrefix = " * Origin:";

class Fnv1a128 {
 public:
  void Add(std::string_view bytes) {
    for (unsigned char c : bytes) Add(c);
  }
  void Add(unsigned char c) {
    hash_ ^= c;
    hash_ *= kPrime;
  }
  void AddField(std::string_view bytes) {
    Add(bytes);
    Add(static_cast<unsigned char>(0));
  }
  std::string Hex() const {
    char digits[33];
    std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(hash_ >> 64),
                  static_cast<unsigned long long>(hash_));
    return digits;
  }

 private:
  static constexpr unsigned __int128 kPrime = (static_cast<unsigned __int128>(1) << 88) + 0x13B;
  unsigned __int128 hash_ = (static_cast<unsigned __int128>(0x6C62272E07BB0142ULL) << 64) | 0x62B821756295C58DULL;
};

std::string_view WithoutTrailingBlanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// A line of the text as the key takes it: its bytes without NULs (which
// some bases pad with), then a zero byte.
void AddLine(Fnv1a128& hash, std::string_view line) {
  for (unsigned char c : WithoutTrailingBlanks(line))
    if (c != 0) hash.Add(c);
  hash.Add(static_cast<unsigned char>(0));
}

// The first non-empty MSGID among the control lines, wherever they stand.
Text MsgIdAmong(const MessageLines& lines) {
  for (const std::string& control : lines.controls) {
    if (!control.starts_with(kMsgIdControl)) continue;
    const std::string_view value = std::string_view(control).substr(kMsgIdControl.size());
    if (!value.empty()) return Text(value);
  }
  return Text();
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return WithoutTrailingBlanks(text);
}

// The date and time as "MM-DD-YY HH:MM", whichever way the base gives the
// time (" 9:05", "09:05:00"): not every kind keeps seconds. A time that
// reads otherwise is taken as it is.
std::string KeyDateTime(MessageArea& message) {
  const Text givenDate = message.GetDate(), givenTime = message.GetTime();
  const std::string date(Trimmed(givenDate.view()));
  const std::string_view time = Trimmed(givenTime.view());
  unsigned hours = 0, minutes = 0;
  const std::size_t colon = time.find(':');
  const bool read = colon != std::string_view::npos && colon > 0 && colon <= 2 && time.size() >= colon + 3 &&
                    std::sscanf(std::string(time).c_str(), "%2u:%2u", &hours, &minutes) == 2;
  if (!read) return date + " " + std::string(time);
  char formatted[8];
  std::snprintf(formatted, sizeof formatted, "%02u:%02u", hours % 100, minutes % 100);
  return date + " " + formatted;
}

std::string HashKey(MessageArea& message, const MessageLines& lines) {
  Fnv1a128 hash;
  hash.AddField(message.GetFrom().view());
  hash.AddField(message.GetTo().view());
  hash.AddField(message.GetSubject().view());
  hash.AddField(KeyDateTime(message));
  bool origin = false, first = true;
  for (const std::string& line : lines.body) {
    const std::string_view kept = WithoutTrailingBlanks(line);
    if (kept.empty()) continue;
    // Some *.MSG tossers leave the echo's AREA line on top of the text; other bases keep it apart.
    const bool areaLine = first && kept.starts_with("AREA:");
    first = false;
    if (areaLine) continue;
    origin = origin || kept.starts_with(kOriginPrefix);
    AddLine(hash, kept);
  }
  // The zone is left out: a *.MSG header has none, and its area's default stands in.
  if (!origin) {
    const FtnAddress from = message.GetOrig();
    hash.AddField(std::to_string(from.net) + "/" + std::to_string(from.node) + "." + std::to_string(from.point));
  }
  return std::string(kHashKeyPrefix) + hash.Hex();
}

std::string WorkOutKey(MessageArea& message) {
  if (const std::optional<Text> held = message.HeldMsgId()) return "MSGID " + held->str();
  const Text leading = FindMsgId(message);
  if (!leading.empty()) return "MSGID " + leading.str();
  const MessageLines& lines = LinesOf(message);
  const Text further = MsgIdAmong(lines);
  if (!further.empty()) return "MSGID " + further.str();
  return HashKey(message, lines);
}

// The earlier versions' text hash: every line up to each CR, LF left out.
bool TransitLine(std::string_view line) { return line.starts_with('\x01') || line.starts_with("SEEN-BY:"); }

void AddEarlierTextLines(Fnv1a128& hash, MessageArea& message) {
  KeepTextPosition keep(message);
  message.RewindText();
  std::string line;
  for (;;) {
    const char c = message.ReadChar();
    const bool end = message.TextEnd();
    if (end || c == '\r') {
      if (!TransitLine(line)) hash.AddField(line);
      line.clear();
      if (end) return;
    } else if (c != '\n') {
      line.push_back(c);
    }
  }
}

}  // namespace

std::string DuplicateKey(RunState& state, MessageArea& message) {
  std::optional<RunState::KeyMemo>& memo = state.CurrentKey;
  const std::int32_t number = message.GetMsgNum();
  if (memo && memo->area == &message && memo->number == number) return memo->key;
  memo = RunState::KeyMemo{&message, number, WorkOutKey(message)};
  return memo->key;
}

std::string EarlierDuplicateKey(RunState& state, MessageArea& message) {
  if (!FindMsgId(message).empty()) return std::string();
  Fnv1a128 hash;
  hash.AddField(message.GetFrom().view());
  hash.AddField(message.GetTo().view());
  hash.AddField(message.GetSubject().view());
  hash.AddField((message.GetDate() + " " + message.GetTime()).view());
  hash.AddField(FormatAddress(OriginAddress(state, message)).view());
  AddEarlierTextLines(hash, message);
  return std::string(kEarlierHashKeyPrefix) + hash.Hex();
}

bool IsKeyOf(RunState& state, MessageArea& message, const std::string& key) {
  return key == (key.starts_with(kEarlierHashKeyPrefix) ? EarlierDuplicateKey(state, message) : DuplicateKey(state, message));
}

bool IsDuplicate(RuleContext& ctx) {
  if (ctx.area == nullptr) throw FatalError("Attempt to test ISDUPE with no current message");
  StateStore* store = ctx.state.State();
  if (store == nullptr) return false;
  const std::string& area = ScanAreaKey(ctx.state, ctx.tag);
  const std::int32_t number = ctx.area->GetMsgNum();
  const std::int64_t since = OldestCountedSighting(ctx.state);
  if (store->SeenElsewhere(DuplicateKey(ctx.state, *ctx.area), area, number, since)) return true;
  if (!store->HoldsEarlierKeys()) return false;
  const std::string earlier = EarlierDuplicateKey(ctx.state, *ctx.area);
  return !earlier.empty() && store->SeenElsewhere(earlier, area, number, since);
}

bool ScriptTestsDuplicates(std::string_view script) {
  constexpr std::string_view kWord = "ISDUPE";
  for (std::size_t at = script.find_first_of("Ii"); at != std::string_view::npos;
       at = script.find_first_of("Ii", at + 1))
    if (UpperText(Text(script.substr(at, kWord.size()))) == Text(kWord)) return true;
  return false;
}

void RecordSighting(RunState& state, StateStore& store, MessageArea& message, const std::string& areaKey) {
  const std::string key = DuplicateKey(state, message);
  // A message the state saw under its earlier key keeps that first sighting.
  if (store.HoldsEarlierKeys()) {
    const std::string earlier = EarlierDuplicateKey(state, message);
    if (!earlier.empty()) store.TakeOverEarlierSighting(earlier, key, areaKey, message.GetMsgNum());
  }
  store.Record(key, areaKey, message.GetMsgNum(), StateClockSeconds());
}

void RecordOwnCopy(RuleContext& ctx, const Text& targetTag, std::int32_t number) {
  StateStore* store = ctx.state.State();
  if (store == nullptr || number <= 0 || ctx.area == nullptr) return;
  store->RecordOwnCopy(DuplicateKey(ctx.state, *ctx.area), ScanAreaKey(ctx.state, targetTag), number,
                       StateClockSeconds());
}

const std::string& ScanAreaKey(RunState& state, const Text& tag) {
  auto& keys = state.CurrentMoves.targetKeys;
  auto it = keys.find(tag.str());
  if (it == keys.end()) it = keys.emplace(tag.str(), AreaStateKey(FindArea(state, tag))).first;
  return it->second;
}

const std::string& MovesSource(RunState& state, MessageArea& message) {
  std::string& source = state.CurrentMoves.source;
  if (source.empty()) source = std::to_string(message.GetMsgNum()) + " " + DuplicateKey(state, message);
  return source;
}

std::int64_t OldestCountedSighting(const RunState& state) {
  return StateClockSeconds() - std::int64_t{state.DupeDays} * kSecondsPerDay;
}

}  // namespace ossmek

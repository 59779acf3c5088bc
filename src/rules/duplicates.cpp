/*
 * Gives the current message a key made from its MSGID or, failing that, from a hash of its header
 * and body, and checks or records that key in the state store. DuplicateKey keeps the key of one
 * message in the run's script state, and the ISDUPE test, the recording of sightings and own
 * copies, and the source of moves all go through it. WorkOutKey picks the cheapest source the
 * message offers and feeds KeyFromLines. A second, older hash is worked out beside it for stores
 * that still hold such records. Both hashes are compared with stored text, so any change to their
 * constants, field order or line rules cuts the link to earlier records.
 */
#include "rules/duplicates.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "area/area_table.h"
#include "area/state_store.h"
#include "area/text_utils.h"
#include "platform/errors.h"
#include "rules/control_lines.h"
#include "rules/message_facts.h"
#include "rules/rules_caches.h"
#include "rules/origin_address.h"
#include "rules/text_position.h"

namespace ossmek {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::string_view kMsgIdControl = "MSGID: ";
constexpr std::string_view kOriginPrefix = " * Origin:";

// Serves only the earlier keys; KeyHash makes the present ones.
class Fnv1a128 {
 public:
  void Add(std::string_view bytes) {
    for (unsigned char c : bytes) Add(c);
  }
  void Add(unsigned char c) {
    hash_ ^= c;
    // The prime is 2^88 + 0x13B: a shift and one narrow product.
    hash_ = (hash_ << 88) + hash_ * kPrimeLow;
  }
  // The zero byte marks where a field ends: "ab" then "c" hashes differently from "a" then "bc".
  void AddField(std::string_view bytes) {
    Add(bytes);
    Add(static_cast<unsigned char>(0));
  }
  std::string Hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(32, '0');
    unsigned __int128 rest = hash_;
    for (std::size_t i = hex.size(); i-- > 0; rest >>= 4) hex[i] = kDigits[static_cast<unsigned>(rest & 0xF)];
    return hex;
  }

 private:
  static constexpr std::uint64_t kPrimeLow = 0x13B;
  unsigned __int128 hash_ = (static_cast<unsigned __int128>(0x6C62272E07BB0142ULL) << 64) | 0x62B821756295C58DULL;
};

// The key's hash: 128 bits in two lanes of 64, eight bytes a step.
class KeyHash {
 public:
  // A field: its bytes, then its length, so that no two cuts of one text meet.
  void AddField(std::string_view bytes) {
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
      std::uint64_t word;
      // memcpy may read from any address, while a field's bytes need not be aligned for a 64-bit
      // load.
      std::memcpy(&word, bytes.data() + at, 8);
      Mix(word);
    }
    // The bytes left over fill a word from its low end. A field of 11 bytes mixes one full word,
    // then 3 bytes shifted by 0, 8 and 16, then the length 11. An empty field still mixes two zero
    // words, so it is not the same as no field.
    std::uint64_t tail = 0;
    for (std::size_t i = at; i < bytes.size(); ++i)
      tail |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (i - at));
    Mix(tail);
    Mix(bytes.size());
  }
  std::string Hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(32, '0');
    // Each half draws on both lanes, so a difference left in one lane alone reaches all 32 digits.
    const std::uint64_t halves[2] = {Finished(a_ ^ Finished(b_)), Finished(b_ + a_)};
    for (int half = 0; half < 2; ++half)
      for (int i = 0; i < 16; ++i) hex[half * 16 + i] = kDigits[(halves[half] >> (60 - 4 * i)) & 0xF];
    return hex;
  }

 private:
  // `bits` must lie between 1 and 63, since a shift by 64 is undefined; Mix passes 29 and 31.
  static std::uint64_t Rotated(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }
  // The final mix of MurmurHash3.
  static std::uint64_t Finished(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
  }
  void Mix(std::uint64_t word) {
    a_ = Rotated((a_ ^ word) * 0x9E3779B97F4A7C15ULL, 29);
    // Uses the a_ just updated, so these two steps cannot change places without changing every
    // hash.
    b_ = Rotated((b_ + word) * 0xC2B2AE3D27D4EB4FULL, 31) ^ a_;
  }
  std::uint64_t a_ = 0x6C62272E07BB0142ULL, b_ = 0x62B821756295C58DULL;
};

std::string_view WithoutTrailingBlanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// Leading tabs stay; only spaces are dropped in front.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return WithoutTrailingBlanks(text);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The date and time as "MM-DD-YY HH:MM", whichever way the base gives the
// time (" 9:05", "09:05:00"): not every kind keeps seconds. A time that
// reads otherwise is taken as it is.
std::string KeyDateTime(MessageArea& message) {
  // Both texts are kept in variables because the views below point into them.
  const Text givenDate = message.GetDate(), givenTime = message.GetTime();
  std::string key(Trimmed(givenDate.view()));
  key += ' ';
  const std::string_view time = Trimmed(givenTime.view());
  const std::size_t colon = time.find(':');
  // The colon's place is tested first, so the indexes after it stay inside the text; a missing
  // colon fails here too.
  const bool read = (colon == 1 || (colon == 2 && IsDigit(time[0]))) && IsDigit(time[colon - 1]) &&
                    time.size() >= colon + 3 && IsDigit(time[colon + 1]) && IsDigit(time[colon + 2]);
  if (!read) return key += time;
  if (colon == 1) key += '0';
  // " 9:05" is trimmed, gets its "0" and becomes "09:05"; "09:05:00" is cut after five characters
  // to the same "09:05".
  return key += time.substr(0, colon + 3);
}

// What the key takes from the lines of the text, fed one line at a time
// (control lines without their ^A): the first non-empty MSGID, and the
// hash of the body lines.
class KeyFromLines {
 public:
  explicit KeyFromLines(MessageArea& message) {
    hash_.AddField(message.GetFrom().view());
    hash_.AddField(message.GetTo().view());
    hash_.AddField(message.GetSubject().view());
    hash_.AddField(KeyDateTime(message));
  }

  void Control(std::string_view line) {
    // An MSGID with no value leaves msgId_ empty, so a later one can still fill it.
    if (!msgId_.empty() || !line.starts_with(kMsgIdControl)) return;
    // As a line of the text holds it: at most its 255 bytes with the ^A.
    msgId_ = Text(line.substr(0, Text::kMax - 1).substr(kMsgIdControl.size()));
  }
  void Body(std::string_view line) {
    line = WithoutTrailingBlanks(line);
    // Returns before first_ is cleared: an AREA line below blank or SEEN-BY lines still counts as
    // the top one.
    if (line.empty() || line.starts_with("SEEN-BY:")) return;
    // Some *.MSG tossers leave the echo's AREA line on top of the text; other bases keep it apart.
    const bool areaLine = first_ && line.starts_with("AREA:");
    // From here on an "AREA:" line is ordinary body text and is hashed.
    first_ = false;
    if (areaLine) return;
    origin_ = origin_ || line.starts_with(kOriginPrefix);
    if (line.find('\0') == std::string_view::npos) {
      hash_.AddField(line);
      return;
    }
    std::string bytes;  // without the NULs some bases pad with
    for (char c : line)
      if (c != 0) bytes.push_back(c);
    hash_.AddField(bytes);
  }

  // Call once, after the last line: without an origin line it adds the address to hash_, so a
  // second call would give another key.
  std::string Key(MessageArea& message) {
    if (!msgId_.empty()) return "MSGID " + msgId_.str();
    // The zone is left out: a *.MSG header has none, and its area's default stands in.
    if (!origin_) {
      const FtnAddress from = message.GetOrig();
      hash_.AddField(std::to_string(from.net) + "/" + std::to_string(from.node) + "." + std::to_string(from.point));
    }
    return std::string(kHashKeyPrefix) + hash_.Hex();
  }

 private:
  KeyHash hash_;
  Text msgId_;
  bool first_ = true;
  bool origin_ = false;
};

// The lines of a text held whole, as ReadLine reads them.
void FeedHeldText(std::string_view text, KeyFromLines& key) {
  constexpr char kSoftReturn = static_cast<char>(0x8D);
  std::string line;
  std::size_t start = 0;
  const auto feed = [&](std::string_view whole) {
    if (!whole.empty() && whole.front() == '\x01') key.Control(whole.substr(1));
    else key.Body(whole);
  };
  while (start < text.size()) {
    // A last line without a CR runs to the end of the text; start then passes the size and the
    // loop ends. A CR at the very end adds no empty line.
    const std::size_t end = std::min(text.find('\r', start), text.size());
    std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    // The length 3 is given because the set itself contains a NUL, where a plain literal would
    // stop. Lines with none of the three are fed without a copy.
    if (piece.find_first_of(std::string_view("\n\x8D\0", 3)) == std::string_view::npos) {
      feed(piece);
      continue;
    }
    line.clear();
    for (char c : piece)
      if (c != '\n' && c != kSoftReturn && c != 0) line.push_back(c);
    feed(line);
  }
}

std::string WorkOutKey(RunState& state, MessageArea& message) {
  if (const std::optional<Text> held = message.HeldMsgId()) return "MSGID " + held->str();
  KeyFromLines key(message);
  if (const std::optional<std::string_view> text = message.HeldText()) {
    FeedHeldText(*text, key);
    return key.Key(message);
  }
  // Tried before all the lines are fetched. No leading MSGID and an empty one both go on to the
  // full reading, which may still find a value.
  const Text leading = FindMsgId(state, message);
  if (!leading.empty()) return "MSGID " + leading.str();
  const MessageLines& lines = LinesOf(FactsOf(state), message);
  for (const std::string& control : lines.controls) key.Control(control);
  for (const std::string& body : lines.body) key.Body(body);
  return key.Key(message);
}

// The earlier versions' text hash: every line up to each CR, LF left out.
bool TransitLine(std::string_view line) { return line.starts_with('\x01') || line.starts_with("SEEN-BY:"); }

void AddEarlierTextLines(Fnv1a128& hash, MessageArea& message) {
  KeepTextPosition keep(message);
  message.RewindText();
  std::string line;
  for (;;) {
    const char c = message.ReadChar();
    // The end is asked for after the read, and the character read there is not used. The last line
    // is hashed even when empty: "a\rb" adds "a" and "b", while "a\r" adds "a" and an empty field.
    // KeyFromLines, in contrast, skips empty lines.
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

// Date and time go in exactly as the base gives them, and the origin address is always included,
// unlike in the present key.
std::string WorkOutEarlierKey(RunState& state, MessageArea& message) {
  if (!FindMsgId(state, message).empty()) return std::string();
  Fnv1a128 hash;
  hash.AddField(message.GetFrom().view());
  hash.AddField(message.GetTo().view());
  hash.AddField(message.GetSubject().view());
  hash.AddField((message.GetDate() + " " + message.GetTime()).view());
  hash.AddField(FormatAddress(OriginAddress(state, message)).view());
  AddEarlierTextLines(hash, message);
  return std::string(kEarlierHashKeyPrefix) + hash.Hex();
}

}  // namespace

// The memo holds one message, matched by area object and number. The reference returned points
// into it, so copy the key before asking for another message's.
const std::string& DuplicateKey(RunState& state, MessageArea& message) {
  std::optional<ScriptState::KeyMemo>& memo = state.Script.CurrentKey;
  const std::int32_t number = message.GetMsgNum();
  if (memo && memo->area == &message && memo->number == number) return memo->key;
  memo = ScriptState::KeyMemo{&message, number, WorkOutKey(state, message)};
  return memo->key;
}

std::string EarlierDuplicateKey(RunState& state, MessageArea& message) {
  // Called for its effect: it makes CurrentKey stand for this message, so that the next line
  // neither reads an empty memo nor takes another message's earlier key.
  DuplicateKey(state, message);
  std::optional<std::string>& earlier = state.Script.CurrentKey->earlierKey;
  // An empty string is a stored answer too, "no earlier key", and is not worked out again.
  if (!earlier) earlier = WorkOutEarlierKey(state, message);
  return *earlier;
}

// The prefix of `key` tells which of the two schemes made it, and only that one is worked out.
bool IsKeyOf(RunState& state, MessageArea& message, const std::string& key) {
  if (key.starts_with(kEarlierHashKeyPrefix)) return key == EarlierDuplicateKey(state, message);
  return key == DuplicateKey(state, message);
}

bool IsDuplicate(RuleContext& ctx) {
  if (ctx.area == nullptr) throw FatalError("Attempt to test ISDUPE with no current message");
  StateStore* store = ctx.state.State();
  if (store == nullptr) return false;
  const std::string& area = ScanAreaKey(ctx.state, ctx.tag);
  const std::int32_t number = ctx.area->GetMsgNum();
  const std::int64_t since = OldestCountedSighting(ctx.state);
  // The area and number go along so that the message's own record is not taken for another's.
  if (store->SeenElsewhere(DuplicateKey(ctx.state, *ctx.area), area, number, since)) return true;
  if (!store->HoldsEarlierKeys()) return false;
  const std::string earlier = EarlierDuplicateKey(ctx.state, *ctx.area);
  // An empty earlier key belongs to no message in particular and must not be looked up.
  return !earlier.empty() && store->SeenElsewhere(earlier, area, number, since);
}

bool ScriptTestsDuplicates(std::string_view script) { return MentionsWord(script, "ISDUPE"); }

void RecordSighting(RunState& state, StateStore& store, MessageArea& message, const std::string& areaKey) {
  const std::string key = DuplicateKey(state, message);
  // A message the state saw under its earlier key keeps that first sighting.
  if (store.HoldsEarlierKeys()) {
    const std::string earlier = EarlierDuplicateKey(state, message);
    if (!earlier.empty()) store.TakeOverEarlierSighting(earlier, key, areaKey, message.GetMsgNum());
  }
  // Comes after the takeover, so that an earlier sighting is already under the new key when this
  // one is recorded.
  store.Record(key, areaKey, message.GetMsgNum(), StateClockSeconds());
}

void RecordOwnCopy(RuleContext& ctx, const Text& targetTag, std::int32_t number) {
  StateStore* store = ctx.state.State();
  if (store == nullptr || number <= 0 || ctx.area == nullptr) return;
  // The key is that of the current message, not one worked out from the saved copy, so changes
  // made while copying do not part the two.
  store->RecordOwnCopy(DuplicateKey(ctx.state, *ctx.area), ScanAreaKey(ctx.state, targetTag), number,
                       StateClockSeconds());
}

const std::string& ScanAreaKey(RunState& state, const Text& tag) {
  auto& keys = state.Script.CurrentMoves.targetKeys;
  auto it = keys.find(tag.str());
  // FindArea runs only for the first use of a tag; later calls get the stored key.
  if (it == keys.end()) it = keys.emplace(tag.str(), AreaStateKey(FindArea(state, tag))).first;
  return it->second;
}

const std::string& MovesSource(RunState& state, MessageArea& message) {
  std::string& source = state.Script.CurrentMoves.source;
  // Empty means not yet worked out; a finished value has at least a number and a space. The
  // message is not compared with the one cached, so `source` must be emptied when the current
  // message changes.
  if (source.empty()) source = std::to_string(message.GetMsgNum()) + " " + DuplicateKey(state, message);
  return source;
}

std::int64_t OldestCountedSighting(const RunState& state) {
  // Widened before the product: 30000 days make 2,592,000,000 seconds, more than a 32-bit int
  // holds.
  return StateClockSeconds() - std::int64_t{state.DupeDays} * kSecondsPerDay;
}

}  // namespace ossmek

#include "rules/duplicates.h"

#include <cstdio>
#include <string_view>

#include "area/area_table.h"
#include "area/state_store.h"
#include "platform/errors.h"
#include "rules/control_lines.h"
#include "rules/origin_address.h"
#include "rules/text_position.h"

namespace ossmek {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

class Fnv1a128 {
 public:
  void Add(std::string_view bytes) {
    for (unsigned char c : bytes) {
      hash_ ^= c;
      hash_ *= kPrime;
    }
  }
  void AddField(std::string_view bytes) {
    Add(bytes);
    Add(std::string_view("\0", 1));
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

bool TransitLine(std::string_view line) { return line.starts_with('\x01') || line.starts_with("SEEN-BY:"); }

void AddTextLines(Fnv1a128& hash, MessageArea& message) {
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

std::string AreaKeyOf(const RunState& state, const Text& tag) { return AreaStateKey(FindArea(state, tag)); }

}  // namespace

std::string DuplicateKey(RunState& state, MessageArea& message) {
  const Text msgId = FindMsgId(message);
  if (!msgId.empty()) return "MSGID " + msgId.str();
  Fnv1a128 hash;
  hash.AddField(message.GetFrom().view());
  hash.AddField(message.GetTo().view());
  hash.AddField(message.GetSubject().view());
  hash.AddField((message.GetDate() + " " + message.GetTime()).view());
  hash.AddField(FormatAddress(OriginAddress(state, message)).view());
  AddTextLines(hash, message);
  return "HASH " + hash.Hex();
}

bool IsDuplicate(RuleContext& ctx) {
  if (ctx.area == nullptr) throw FatalError("Attempt to test ISDUPE with no current message");
  StateStore* store = ctx.state.State();
  if (store == nullptr) return false;
  return store->SeenElsewhere(DuplicateKey(ctx.state, *ctx.area), AreaKeyOf(ctx.state, ctx.tag), ctx.area->GetMsgNum(),
                              OldestCountedSighting(ctx.state));
}

std::string RecordSighting(RunState& state, StateStore& store, MessageArea& message, const std::string& areaKey) {
  std::string key = DuplicateKey(state, message);
  store.Record(key, areaKey, message.GetMsgNum(), StateClockSeconds());
  return key;
}

void RecordOwnCopy(RuleContext& ctx, const Text& targetTag, std::int32_t number) {
  StateStore* store = ctx.state.State();
  if (store == nullptr || number <= 0 || ctx.area == nullptr) return;
  store->RecordOwnCopy(DuplicateKey(ctx.state, *ctx.area), AreaKeyOf(ctx.state, targetTag), number,
                       StateClockSeconds());
}

std::int64_t OldestCountedSighting(const RunState& state) {
  return StateClockSeconds() - std::int64_t{state.DupeDays} * kSecondsPerDay;
}

}  // namespace ossmek

#include "rules/origin_address.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rules/control_lines.h"
#include "rules/rules_caches.h"

namespace ossmek {

namespace {

constexpr std::string_view kOriginPrefix = " * Origin:";

// "zone:net/node[.point][@domain]", the zone from `fallback` when missing.
bool ReadAddress(std::string_view text, const FtnAddress& fallback, FtnAddress& address) {
  text = text.substr(0, text.find('@'));
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // The slash and the character set keep ordinary words in parentheses from passing as an address:
  // "2:240/5.1@net" has become "2:240/5.1" and passes, "see 2:240/5" does not.
  if (text.find('/') == std::string_view::npos || text.find_first_not_of("0123456789:/.") != std::string_view::npos)
    return false;
  bool ok = true;
  address = ParseAddressLoose(Text(text), fallback, &ok);
  // 0/0 counts as no address, so that the caller goes on to its next source.
  return ok && (address.net != 0 || address.node != 0);
}

// The last origin line of the text, whole however long; empty when none.
std::string_view LastOriginLine(RunState& state, MessageArea& message) {
  const std::vector<std::string>& body = LinesOf(FactsOf(state), message).body;
  for (auto line = body.rbegin(); line != body.rend(); ++line)
    if (line->starts_with(kOriginPrefix)) return *line;
  return {};
}

bool OriginLineAddress(RunState& state, MessageArea& message, const FtnAddress& fallback, FtnAddress& address) {
  const std::string_view line = LastOriginLine(state, message);
  const std::size_t open = line.rfind('(');
  if (open == std::string_view::npos) return false;
  const std::size_t close = line.find(')', open);
  if (close == std::string_view::npos) return false;
  return ReadAddress(line.substr(open + 1, close - open - 1), fallback, address);
}

bool MsgIdAddress(RunState& state, MessageArea& message, const FtnAddress& fallback, FtnAddress& address) {
  const Text value = FindMsgId(state, message);
  return ReadAddress(value.view().substr(0, value.find(' ')), fallback, address);
}

}  // namespace

FtnAddress OriginAddress(RunState& state, MessageArea& message) {
  const FtnAddress header = message.GetOrig();
  const bool headerEmpty = header.net == 0 && header.node == 0;
  if (!headerEmpty && !state.Addresses.Contains(header)) return header;
  const std::int32_t number = message.GetMsgNum();
  if (state.Script.CurrentOrigin && state.Script.CurrentOrigin->area == &message &&
      state.Script.CurrentOrigin->number == number)
    return state.Script.CurrentOrigin->address;
  FtnAddress address;
  // Our own address in the header of echomail is the tosser's (hpt stores
  // it in Squish): the origin line names the sender. Without an origin line
  // the message is our own, as the header says.
  const bool found = OriginLineAddress(state, message, header, address) ||
                     (headerEmpty && MsgIdAddress(state, message, header, address));
  if (!found) address = header;
  state.Script.CurrentOrigin = ScriptState::OriginMemo{&message, number, address};
  return address;
}

}  // namespace ossmek

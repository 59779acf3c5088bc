/*
 * Reads addresses written as zone:net/node.point and formats them again. ParseAddress is strict:
 * it eats a copy of the text from the front with TakeNumber and TakeChar, and throws FatalError
 * when a number or separator it needs is absent. ParseAddressLoose splits a view at the separators
 * instead, takes an absent zone, net or node from a fallback, and reports bad numbers through
 * `ok`.
 */
#include "area/ftn_address.h"

#include <algorithm>
#include <string>

#include "area/text_utils.h"
#include "platform/errors.h"

namespace ossmek {

namespace {

constexpr char kBackspace = 0x08;

// Removes the leading character and reports whether it was `c`.
bool TakeChar(Text& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.erase(0, 1);
  return true;
}

// A whole text read as a number modulo 65536; ok is cleared when it is not one.
std::uint16_t LooseNumber(std::string_view text, bool& ok) {
  std::int32_t value = 0;
  if (!TryTextToLong(text, value)) {
    ok = false;
    return 0;
  }
  // Negative numbers wrap as well: -1 becomes 65535.
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFF);
}

}  // namespace

std::uint16_t TakeNumber(Text& text) {
  std::size_t skip = 0;
  while (skip < text.size() && (text[skip] == ' ' || text[skip] == kBackspace)) ++skip;
  text.erase(0, skip);
  if (text.empty()) throw FatalError("Number Required");
  if (!IsAsciiDigit(text.front())) throw FatalError("Expected Digit");
  std::uint32_t value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && IsAsciiDigit(text[digits])) {
    // Reduced at every digit, so the product stays far below the 32-bit limit however long the
    // number is; "65537" gives 1.
    value = (value * 10 + static_cast<std::uint32_t>(text[digits] - '0')) % 65536;
    ++digits;
  }
  text.erase(0, digits);
  return static_cast<std::uint16_t>(value);
}

FtnAddress ParseAddress(const Text& text) {
  Text rest = text;
  FtnAddress address;
  address.zone = TakeNumber(rest);
  if (!TakeChar(rest, ':')) throw FatalError("Bad Address format - Missing \":\"");
  address.net = TakeNumber(rest);
  if (!TakeChar(rest, '/')) throw FatalError("Bad Address format - Missing \"/\"");
  address.node = TakeNumber(rest);
  if (rest.empty()) return address;
  if (!TakeChar(rest, '.')) throw FatalError("Bad Address format - Expected \".\"");
  address.point = TakeNumber(rest);
  return address;
}

// Read in place: message headers are parsed for every address test.
FtnAddress ParseAddressLoose(const Text& text, const FtnAddress& fallback, bool* ok) {
  std::string_view rest = TrimmedOf(text.view(), ' ');
  FtnAddress address;
  bool valid = true;

  // Zone, net and point are cut off in turn, and what remains is the node. With the fallback
  // 2:5/1, "30.4" becomes 2:5/30.4. The point is not taken from the fallback.
  std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    address.zone = LooseNumber(TrimmedOf(rest.substr(0, colon), ' '), valid);
    rest = rest.substr(colon + 1);
  } else {
    address.zone = fallback.zone;
  }

  std::size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    address.net = LooseNumber(rest.substr(0, slash), valid);
    rest = rest.substr(slash + 1);
  } else {
    address.net = fallback.net;
  }

  std::size_t dot = rest.find('.');
  if (dot != std::string_view::npos) {
    bool pointValid = true;  // a bad point only zeroes the point
    address.point = LooseNumber(rest.substr(dot + 1), pointValid);
    rest = rest.substr(0, dot);
  }

  rest = TrimmedOf(rest, ' ');
  // An empty node is no error: ".4" takes its node from the fallback.
  address.node = rest.empty() ? fallback.node : LooseNumber(rest, valid);

  // The address is returned even when `ok` is false, with 0 in each part that was not a number.
  if (ok != nullptr) *ok = valid;
  return address;
}

Text FormatAddress(const FtnAddress& address) {
  Text result = LongToText(address.zone) + ":" + LongToText(address.net) + "/" + LongToText(address.node);
  if (address.point != 0) result += "." + LongToText(address.point);
  return result;
}

bool AddressList::Contains(const FtnAddress& a) const {
  return std::find(entries.begin(), entries.end(), a) != entries.end();
}

}  // namespace ossmek

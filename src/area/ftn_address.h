// FidoNet-technology addresses zone:net/node[.point].
#pragma once

#include <cstdint>
#include <vector>

#include "area/text.h"

namespace ossmek {

struct FtnAddress {
  std::uint16_t zone = 0, net = 0, node = 0, point = 0;
  friend bool operator==(const FtnAddress&, const FtnAddress&) = default;
};

// Strict reader for addresses the operator wrote; a bad text is a FatalError.
FtnAddress ParseAddress(const Text& text);
// Lenient reader for addresses found in message bases.
FtnAddress ParseAddressLoose(const Text& text, const FtnAddress& fallback, bool* ok = nullptr);
Text FormatAddress(const FtnAddress& address);
// Consumes a number from the front of `text`; FatalError when there is none.
std::uint16_t TakeNumber(Text& text);

// The system's own addresses, in the order the ADDRESS lines gave them; the
// first one is the primary address.
struct AddressList {
  std::vector<FtnAddress> entries;
  bool HasPrimary() const { return !entries.empty(); }
  FtnAddress Primary() const { return entries.empty() ? FtnAddress{} : entries.front(); }
  bool Contains(const FtnAddress& a) const;
};

}  // namespace ossmek

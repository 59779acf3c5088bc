/*
 * Packs nodelist entries into one byte string of header, open-addressed hash table and name block,
 * and answers lookups straight from those bytes. Build fills the table and seals it with a
 * checksum; FromBytes checks stored bytes before handing them to the private constructor, which
 * trusts the sizes it reads there. Find hashes the address and steps from slot to slot until it
 * meets the key or an unused slot. A set asks its indexes in the order they were added, and the
 * first one that has the address answers.
 */
#include "area/nodelist_index.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace ossmek {

// Layout, little-endian:
//   0  magic "OSNODIX1"      8  version        12 entry count   16 slot count (a power of two)
//   20 size of the names     24 source size    32 source time (ns)
//   40 checksum (FNV-1a) of every byte from 48 on
//   48 length of the source path, then the path, the slots, the names.
// A slot is 16 bytes: the address key (8), the name's offset (4) and length
// (1), the status (1), 1 when used (1), one unused byte.
namespace {

constexpr std::string_view kMagic = "OSNODIX1";
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 50;
constexpr std::size_t kChecksummedFrom = 48;
constexpr std::size_t kSlotSize = 16;
constexpr std::uint32_t kMinSlots = 16;

// Lowest byte first whatever the host's byte order; the string must already reach `at + size`, and
// higher bytes of a larger value are dropped.
void PutUint(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t GetUint(std::string_view bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  // The unsigned cast keeps a byte of 0x80 or more from sign-extending over the bytes already
  // gathered.
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint64_t Checksum(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

// Four 16-bit parts side by side, so no two addresses share a key: 2:5/1.0 gives
// 0x0002000500010000.
std::uint64_t KeyOf(const FtnAddress& a) {
  return (std::uint64_t{a.zone} << 48) | (std::uint64_t{a.net} << 32) | (std::uint64_t{a.node} << 16) | a.point;
}

// Fibonacci hashing: the addresses of one net differ only in a few low bits.
std::uint32_t HomeSlot(std::uint64_t key, std::uint32_t mask) {
  // Multiplying carries differences in the low bits upward, so the slot comes from the upper half
  // of the product.
  return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

std::uint32_t SlotCountFor(std::size_t entries) {
  // At least twice the entries, so that unused slots remain to end a probe: 3 entries get 16
  // slots, 100 get 256.
  const std::uint64_t wanted = std::max<std::uint64_t>(kMinSlots, std::uint64_t{entries} * 2);
  return static_cast<std::uint32_t>(std::bit_ceil(wanted));
}

}  // namespace

NodelistIndex::NodelistIndex(std::string bytes) : bytes_(std::move(bytes)) {
  entryCount_ = static_cast<std::uint32_t>(GetUint(bytes_, 12, 4));
  // The slot count is a power of two, so one less is the mask: 16 gives 15.
  slotMask_ = static_cast<std::uint32_t>(GetUint(bytes_, 16, 4)) - 1;
  namesSize_ = static_cast<std::size_t>(GetUint(bytes_, 20, 4));
  slotsAt_ = kHeaderSize + static_cast<std::size_t>(GetUint(bytes_, 48, 2));
  namesAt_ = slotsAt_ + (std::size_t{slotMask_} + 1) * kSlotSize;
}

NodelistIndex NodelistIndex::Build(const std::vector<NodelistEntry>& entries, const NodelistSource& source) {
  const std::uint32_t slots = SlotCountFor(entries.size());
  // The header keeps the path length in two bytes, hence the cut at 65535.
  const std::string path = source.path.substr(0, std::numeric_limits<std::uint16_t>::max());
  std::string table(std::size_t{slots} * kSlotSize, '\0');
  std::string names;
  std::uint32_t count = 0;
  for (const NodelistEntry& entry : entries) {
    const std::uint64_t key = KeyOf(entry.address);
    std::uint32_t slot = HomeSlot(key, slots - 1);
    // The mark tells a used slot, not the key: an address of all zeros has key 0, just like an
    // empty slot.
    auto used = [&](std::uint32_t s) { return table[std::size_t{s} * kSlotSize + 14] != 0; };
    while (used(slot) && GetUint(table, std::size_t{slot} * kSlotSize, 8) != key) slot = (slot + 1) & (slots - 1);
    if (used(slot)) continue;  // listed before
    const std::size_t at = std::size_t{slot} * kSlotSize;
    PutUint(table, at, key, 8);
    // The offset is the size of the names before this one is appended, so the append must come
    // afterwards.
    PutUint(table, at + 8, names.size(), 4);
    PutUint(table, at + 12, entry.sysop.size(), 1);
    table[at + 13] = static_cast<char>(entry.status);
    table[at + 14] = 1;
    names += entry.sysop.view();
    ++count;
  }
  std::string bytes(kHeaderSize, '\0');
  bytes.replace(0, kMagic.size(), kMagic);
  PutUint(bytes, 8, kVersion, 4);
  PutUint(bytes, 12, count, 4);
  PutUint(bytes, 16, slots, 4);
  PutUint(bytes, 20, names.size(), 4);
  PutUint(bytes, 24, static_cast<std::uint64_t>(source.size), 8);
  PutUint(bytes, 32, static_cast<std::uint64_t>(source.modifiedNs), 8);
  PutUint(bytes, 48, path.size(), 2);
  bytes += path;
  bytes += table;
  bytes += names;
  // Done last, once path, slots and names are in place; the checksum field lies before byte 48 and
  // so does not cover itself.
  PutUint(bytes, 40, Checksum(std::string_view(bytes).substr(kChecksummedFrom)), 8);
  return NodelistIndex(std::move(bytes));
}

std::optional<NodelistIndex> NodelistIndex::FromBytes(std::string bytes) {
  if (bytes.size() < kHeaderSize || std::string_view(bytes).substr(0, kMagic.size()) != kMagic) return std::nullopt;
  if (GetUint(bytes, 8, 4) != kVersion) return std::nullopt;
  const std::uint64_t slots = GetUint(bytes, 16, 4);
  // Masking reaches every slot only when the count is a power of two.
  if (slots < kMinSlots || !std::has_single_bit(slots)) return std::nullopt;
  // Summed in 64 bits, so damaged sizes cannot wrap. A 20-byte path, 16 slots and 30 bytes of
  // names need 50 + 20 + 256 + 30 = 356 bytes.
  const std::uint64_t size = kHeaderSize + GetUint(bytes, 48, 2) + slots * kSlotSize + GetUint(bytes, 20, 4);
  if (size != bytes.size()) return std::nullopt;
  if (GetUint(bytes, 40, 8) != Checksum(std::string_view(bytes).substr(kChecksummedFrom))) return std::nullopt;
  NodelistIndex index(std::move(bytes));
  // Whole and unchanged since it was written; a name outside the block
  // would still be a fault of the writer, so Find checks each one.
  return index;
}

NodelistSource NodelistIndex::Source() const {
  return NodelistSource{bytes_.substr(kHeaderSize, slotsAt_ - kHeaderSize), static_cast<std::int64_t>(GetUint(bytes_, 24, 8)),
                        static_cast<std::int64_t>(GetUint(bytes_, 32, 8))};
}

std::optional<NodelistIndex::Found> NodelistIndex::Find(const FtnAddress& address) const {
  const std::uint64_t key = KeyOf(address);
  std::uint32_t slot = HomeSlot(key, slotMask_);
  // Bounded by the slot count, so a table without an unused slot still ends the search.
  for (std::uint32_t probes = 0; probes <= slotMask_; ++probes) {
    const std::size_t at = slotsAt_ + std::size_t{slot} * kSlotSize;
    // Build takes the first unused slot from the home slot on and removes nothing, so a gap means
    // the address is absent.
    if (bytes_[at + 14] == 0) return std::nullopt;
    if (GetUint(bytes_, at, 8) == key) {
      const std::size_t offset = static_cast<std::size_t>(GetUint(bytes_, at + 8, 4));
      const std::size_t length = static_cast<unsigned char>(bytes_[at + 12]);
      // Compared by subtraction after the offset is known to fit, so the difference cannot go
      // below zero.
      if (offset > namesSize_ || length > namesSize_ - offset) return std::nullopt;
      // The name is a view into this index's bytes and must not outlive them.
      return Found{static_cast<NodeStatus>(bytes_[at + 13]), std::string_view(bytes_).substr(namesAt_ + offset, length)};
    }
    slot = (slot + 1) & slotMask_;
  }
  return std::nullopt;
}

std::optional<NodelistIndex::Found> NodelistSet::Find(const FtnAddress& address) const {
  for (const auto& list : lists_)
    if (auto found = list->Find(address)) return found;
  return std::nullopt;
}

bool NodelistSet::IsListedUp(const FtnAddress& address) const {
  FtnAddress node = address;
  // A point is judged by its boss: 2:5/1.3 is looked up as 2:5/1.0.
  node.point = 0;
  const auto found = Find(node);
  return found && found->status != NodeStatus::Down;
}

std::optional<Text> NodelistSet::SysopOf(const FtnAddress& address) const {
  // The point stays in the key here, so a boss's entry never answers for its point.
  const auto found = Find(address);
  if (!found) return std::nullopt;
  return Text(found->sysop);
}

}  // namespace ossmek

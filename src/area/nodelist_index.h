// The nodelist as the run looks it up: a compact index (one hash table of
// addresses and a block of sysop names) that is built once per nodelist
// change, kept as bytes in the state directory and probed in place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "area/ftn_address.h"
#include "area/text.h"

namespace ossmek {

// The keyword of a nodelist line (the empty one is a plain node).
enum class NodeStatus : std::uint8_t { Node = 0, Zone, Region, Host, Hub, Pvt, Hold, Down, Point };

struct NodelistEntry {
  FtnAddress address;
  NodeStatus status = NodeStatus::Node;
  Text sysop;  // underscores as blanks, control characters as blanks
};

// Which file an index was built from, as it was then: a change of any part
// means the index is built again.
struct NodelistSource {
  std::string path;  // the full Linux path
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  friend bool operator==(const NodelistSource&, const NodelistSource&) = default;
};

class NodelistIndex {
 public:
  // The first entry of an address counts; later ones are left out.
  static NodelistIndex Build(const std::vector<NodelistEntry>& entries, const NodelistSource& source);
  // The index kept in `bytes`, or none when they are not a whole, unchanged index.
  static std::optional<NodelistIndex> FromBytes(std::string bytes);

  struct Found {
    NodeStatus status;
    std::string_view sysop;
  };
  std::optional<Found> Find(const FtnAddress& address) const;

  const std::string& Bytes() const { return bytes_; }
  std::uint32_t EntryCount() const { return entryCount_; }
  NodelistSource Source() const;

 private:
  explicit NodelistIndex(std::string bytes);

  std::string bytes_;
  std::uint32_t entryCount_ = 0;
  std::uint32_t slotMask_ = 0;
  std::size_t slotsAt_ = 0;
  std::size_t namesAt_ = 0;
  std::size_t namesSize_ = 0;
};

// Every NODELIST of the run; the first list that lists an address answers for it.
class NodelistSet {
 public:
  void Add(std::shared_ptr<const NodelistIndex> index) { lists_.push_back(std::move(index)); }
  bool empty() const { return lists_.empty(); }

  // True when the node (for a point, its boss) is listed and not Down.
  bool IsListedUp(const FtnAddress& address) const;
  // The listed sysop of exactly this address (a point's from a point list).
  std::optional<Text> SysopOf(const FtnAddress& address) const;

 private:
  std::optional<NodelistIndex::Found> Find(const FtnAddress& address) const;

  std::vector<std::shared_ptr<const NodelistIndex>> lists_;
};

}  // namespace ossmek

#include "area/nodelist_reader.h"

#include <optional>

#include "platform/ascii.h"

namespace ossmek {

namespace {

constexpr char kEndOfFile = 0x1A;

struct KeywordEntry {
  std::string_view word;  // upper case
  NodeStatus status;
};

constexpr KeywordEntry kKeywords[] = {
    {"", NodeStatus::Node},         {"ZONE", NodeStatus::Zone}, {"REGION", NodeStatus::Region},
    {"HOST", NodeStatus::Host},     {"HUB", NodeStatus::Hub},   {"PVT", NodeStatus::Pvt},
    {"HOLD", NodeStatus::Hold},     {"DOWN", NodeStatus::Down}, {"POINT", NodeStatus::Point},
};

constexpr std::string_view kBoss = "BOSS";

bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (UpperChar(text[i]) != upper[i]) return false;
  return true;
}

std::optional<NodeStatus> StatusOf(std::string_view keyword) {
  for (const KeywordEntry& entry : kKeywords)
    if (EqualsUpper(keyword, entry.word)) return entry.status;
  return std::nullopt;
}

// Decimal digits only, 0 to 65535.
std::optional<std::uint16_t> NumberOf(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "zone:net/node" of a Boss line.
std::optional<FtnAddress> BossAddressOf(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return std::nullopt;
  const auto zone = NumberOf(text.substr(0, colon));
  const auto net = NumberOf(text.substr(colon + 1, slash - colon - 1));
  const auto node = NumberOf(text.substr(slash + 1));
  if (!zone || !net || !node || *zone == 0) return std::nullopt;
  return FtnAddress{*zone, *net, *node, 0};
}

// The sysop field as a name: underscores are the list's blanks, and no
// control character of the list ever reaches a message or a console.
Text SysopName(std::string_view field) {
  Text name(field);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '_' || c < 0x20 || c == 0x7F) name[i] = ' ';
  }
  return name;
}

// The first `count` comma-separated fields of a line (fewer when it has fewer).
std::size_t SplitFields(std::string_view line, std::string_view* fields, std::size_t count) {
  std::size_t found = 0;
  std::size_t start = 0;
  while (found < count) {
    const std::size_t comma = line.find(',', start);
    fields[found++] = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return found;
}

class Reader {
 public:
  NodelistReading Read(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find(kEndOfFile));
    std::uint32_t number = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t end = bytes.find_first_of("\r\n", at);
      if (end == std::string_view::npos) end = bytes.size();
      ++number;
      if (!Line(bytes.substr(at, end - at))) Bad(number);
      at = end;
      // CR LF is one line end.
      if (at < bytes.size() && bytes[at] == '\r') ++at;
      if (at < bytes.size() && bytes[at] == '\n') ++at;
    }
    return std::move(result_);
  }

 private:
  void Bad(std::uint32_t number) {
    if (result_.badLines++ == 0) result_.firstBadLine = number;
  }

  // False for a line that is neither a comment nor an entry.
  bool Line(std::string_view line) {
    if (line.empty() || line[0] == ';') return true;
    std::string_view fields[5];
    const std::size_t count = SplitFields(line, fields, 5);
    if (count < 2) return false;
    if (EqualsUpper(fields[0], kBoss)) {
      boss_ = BossAddressOf(fields[1]);
      return boss_.has_value();
    }
    const auto status = StatusOf(fields[0]);
    const auto number = NumberOf(fields[1]);
    if (!status || !number) return false;
    const Text sysop = count >= 5 ? SysopName(fields[4]) : Text();
    switch (*status) {
      case NodeStatus::Zone:
        zone_ = *number;
        net_ = *number;
        boss_.reset();
        return Add({zone_, net_, 0, 0}, *status, sysop);
      case NodeStatus::Region:
      case NodeStatus::Host:
        net_ = *number;
        boss_.reset();
        return Add({zone_, net_, 0, 0}, *status, sysop);
      case NodeStatus::Point:
        if (boss_) return AddPoint(*boss_, *number, *status, sysop);
        return lastNode_ && AddPoint(*lastNode_, *number, *status, sysop);
      default:
        if (boss_) return AddPoint(*boss_, *number, *status, sysop);
        return Add({zone_, net_, *number, 0}, *status, sysop);
    }
  }

  bool Add(const FtnAddress& address, NodeStatus status, const Text& sysop) {
    if (address.zone == 0) return false;  // before any Zone line
    result_.entries.push_back({address, status, sysop});
    lastNode_ = address;
    return true;
  }

  bool AddPoint(const FtnAddress& boss, std::uint16_t point, NodeStatus status, const Text& sysop) {
    if (point == 0) return false;
    // A plain line of a point list is a point.
    const NodeStatus pointStatus = status == NodeStatus::Node ? NodeStatus::Point : status;
    result_.entries.push_back({{boss.zone, boss.net, boss.node, point}, pointStatus, sysop});
    return true;
  }

  NodelistReading result_;
  std::uint16_t zone_ = 0;
  std::uint16_t net_ = 0;
  std::optional<FtnAddress> boss_;
  std::optional<FtnAddress> lastNode_;
};

}  // namespace

NodelistReading ReadStLouisNodelist(std::string_view bytes) { return Reader().Read(bytes); }

}  // namespace ossmek

// One configured area as the area lines define it, and where its driver
// finds it: the types the run's state holds, apart from what reads and
// opens them (area_table.h).
#pragma once

#include <cstdint>
#include <vector>

#include "area/text.h"

namespace ossmek {

struct Charset;

enum StorageType : std::uint8_t { kStorageMsg = 0, kStorageSquish = 1, kStorageHudson = 2, kStorageJam = 3 };
enum AreaKind : std::uint8_t { kKindNet = 0, kKindBad = 4, kKindDupe = 8, kKindEcho = 12 };

// Where a driver finds an area: its storage type and the whole path, as the
// area line wrote it (a base created from it is named the way the operator wrote it).
struct AreaSpec {
  StorageType storage = kStorageMsg;
  Text path;
  friend bool operator==(const AreaSpec&, const AreaSpec&) = default;
};

// What a base created for an area keeps: 0 is no limit. Only a Squish base
// holds them (its maximum number of messages and days to keep).
struct NewBaseLimits {
  std::uint16_t maxMsgs = 0;
  std::uint16_t keepDays = 0;
};

struct AreaEntry {
  Text tag;     // upper-cased
  Text path;    // upper-cased, for comparisons
  Text writtenPath;  // as the area line wrote it: new files are named after it
  std::uint8_t flags = 0;  // bits 0-1 storage type, bits 2-3 area kind
  const Charset* charset = nullptr;  // CHARSET=NAME on the area line; null: the run's default
  NewBaseLimits limits;    // for a base created for this area
  bool fromAreaFile = false;  // read by AREAFILE: an area line of the same tag replaces it
  std::uint8_t Storage() const { return flags & 0x03; }
  std::uint8_t Kind() const { return flags & 0x0C; }
};

// Newest definition last; lookups walk from the back so the latest one wins.
using AreaList = std::vector<AreaEntry>;

}  // namespace ossmek

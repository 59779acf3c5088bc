// The nodelist's St. Louis format (FTS-5000): one comma-separated line per
// system, "keyword,number,name,location,sysop,phone,speed,flags". Zone,
// Region and Host lines set the zone and net of the lines below; Hub, Pvt,
// Hold, Down and the empty keyword list nodes. A point list in the Boss
// format is read too: "Boss,zone:net/node" makes the lines below (empty
// keyword or Point) points of that node; a Point line after a node line is
// a point of that node. Comments start with ';'; a ^Z ends the list.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "area/nodelist_index.h"

namespace ossmek {

struct NodelistReading {
  std::vector<NodelistEntry> entries;
  std::uint32_t badLines = 0;       // lines that are neither comments nor entries
  std::uint32_t firstBadLine = 0;   // the number of the first of them
};

NodelistReading ReadStLouisNodelist(std::string_view bytes);

}  // namespace ossmek

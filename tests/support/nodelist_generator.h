// A nodelist of realistic shape and any size, for the tests and the bench:
// the header comments of a weekly list, zones, regions, hosts, hubs, nodes
// with Pvt, Hold and Down among them, CR LF line ends and the closing ^Z.
// Every entry it writes is also given back, as the list means it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "area/nodelist_index.h"

namespace ossmek::testing {

struct GeneratedNodelist {
  std::string bytes;
  std::vector<NodelistEntry> entries;
};

inline GeneratedNodelist GenerateNodelist(std::size_t wanted) {
  GeneratedNodelist list;
  list.bytes =
      ";A FidoNet Nodelist for Friday, January 1, 2027 -- Day number 001 : 12345\r\n"
      ";A\r\n;S This list is distributed for the use of the members of the network.\r\n"
      ";E Send changes to your local coordinator.\r\n;\r\n";
  auto add = [&](const std::string& keyword, NodeStatus status, FtnAddress address, std::uint16_t number,
                 const std::string& sysop) {
    list.bytes += keyword + "," + std::to_string(number) + ",System_" + std::to_string(list.entries.size()) +
                  ",Some_Town_ST," + sysop + ",1-555-" + std::to_string(100 + list.entries.size() % 900) +
                  "-0000,33600,CM,XA,V34,IBN,INA:node.example.org\r\n";
    std::string blanks = sysop;
    for (char& c : blanks)
      if (c == '_') c = ' ';
    list.entries.push_back({address, status, Text(blanks)});
  };
  for (std::uint16_t zone = 1; list.entries.size() < wanted; ++zone) {
    add("Zone", NodeStatus::Zone, {zone, zone, 0, 0}, zone, "Zone_" + std::to_string(zone) + "_Coordinator");
    for (std::uint16_t r = 0; r < 20 && list.entries.size() < wanted; ++r) {
      const auto region = static_cast<std::uint16_t>(zone * 10 + r);
      list.bytes += ";\r\n; Region " + std::to_string(region) + "\r\n;\r\n";
      add("Region", NodeStatus::Region, {zone, region, 0, 0}, region, "Regional_Coordinator_" + std::to_string(region));
      for (std::uint16_t k = 0; k < 8 && list.entries.size() < wanted; ++k) {
        const auto net = static_cast<std::uint16_t>(region * 100 + k);
        add("Host", NodeStatus::Host, {zone, net, 0, 0}, net, "Net_Host_" + std::to_string(net));
        for (std::uint16_t node = 1; node <= 40 && list.entries.size() < wanted; ++node) {
          const std::size_t i = list.entries.size();
          const std::string sysop = "Sysop_Number_" + std::to_string(i);
          if (node % 10 == 1) {
            add("Hub", NodeStatus::Hub, {zone, net, node, 0}, node, sysop);
          } else if (i % 29 == 0) {
            add("Down", NodeStatus::Down, {zone, net, node, 0}, node, sysop);
          } else if (i % 23 == 0) {
            add("Hold", NodeStatus::Hold, {zone, net, node, 0}, node, sysop);
          } else if (i % 17 == 0) {
            add("Pvt", NodeStatus::Pvt, {zone, net, node, 0}, node, sysop);
          } else {
            add("", NodeStatus::Node, {zone, net, node, 0}, node, sysop);
          }
        }
      }
    }
  }
  list.bytes += ";\r\n; End of list\r\n\x1A";
  return list;
}

}  // namespace ossmek::testing

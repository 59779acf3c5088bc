/*
 * Scans the kernel's memory report line by line, stops at the first line that matches and turns
 * its kibibytes into bytes, so 2048 becomes 2097152.
 */
#include "platform/memory.h"

#include <cstdio>
#include <cstring>

namespace ossmek {

std::uint64_t FreeMemoryBytes() {
  std::FILE* info = std::fopen("/proc/meminfo", "r");
  if (info == nullptr) return 0;
  char line[256];
  std::uint64_t bytes = 0;
  while (std::fgets(line, sizeof line, info) != nullptr) {
    unsigned long long kib = 0;
    if (std::strncmp(line, "MemAvailable:", 13) == 0 && std::sscanf(line + 13, "%llu", &kib) == 1) {
      bytes = static_cast<std::uint64_t>(kib) * 1024;
      break;
    }
  }
  std::fclose(info);
  return bytes;
}

}  // namespace ossmek

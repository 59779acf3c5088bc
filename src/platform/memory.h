#pragma once

#include <cstdint>

namespace ossmek {

// MemAvailable of /proc/meminfo, in bytes; 0 when it cannot be read.
std::uint64_t FreeMemoryBytes();

}  // namespace ossmek

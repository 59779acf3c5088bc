// The free-frame cache of a Squish base as this process last left it (see
// squish_free_frames.cpp for what "free" means and when a cached frame may
// be reused), shared by every area object of the process on that base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/squish/squish_index.h"

namespace ossmek::squish {

constexpr std::size_t kFreeCacheSize = 500;

struct FreeSlot {
  std::uint32_t offset = 0;  // 0: empty
  std::uint32_t length = 0;
};

// The free-frame cache as the last lock of this process left it, with the
// index file and base header it belongs to.
struct SharedFreeCache {
  FileStamp stamp;
  std::string header;
  std::vector<FreeSlot> slots;
  std::size_t count = 0;
};

SharedFreeCache& SharedFreeCacheOf(const FileStamp& stamp);

}  // namespace ossmek::squish

// Every kind of message base, for the driver tests that run one table over
// all of them: a new area object of the kind, and its area path in a
// scratch directory as the area table gives it.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "drivers/hudson/hudson_area.h"
#include "drivers/jam/jam_area.h"
#include "drivers/msg/msg_dir_area.h"
#include "drivers/squish/squish_area.h"
#include "support/scratch_dir.h"
#include "support/test_bases.h"

namespace ossmek::testing {

struct DriverKind {
  const char* name;
  std::function<std::unique_ptr<MessageArea>()> make;
  std::function<std::string(const ScratchDir&)> path;
  // The driver's own last-read mark (not an area operation).
  std::function<void(MessageArea&, std::int32_t user, std::int32_t value)> setLastRead;
};

template <typename Driver>
void SetLastReadOf(MessageArea& area, std::int32_t user, std::int32_t value) {
  static_cast<Driver&>(area).SetLastRead(user, value);
}

inline const DriverKind kDriverKinds[] = {
    {"Msg", [] { return std::make_unique<MsgDirArea>(ossmek::testing::TestBases()); }, [](const ScratchDir& d) { return d.str() + "/msgs"; },
     &SetLastReadOf<MsgDirArea>},
    {"Squish", [] { return std::make_unique<SquishArea>(ossmek::testing::TestBases()); }, [](const ScratchDir& d) { return d.str() + "/base"; },
     &SetLastReadOf<SquishArea>},
    {"Jam", [] { return std::make_unique<JamArea>(ossmek::testing::TestBases()); }, [](const ScratchDir& d) { return d.str() + "/base"; },
     &SetLastReadOf<JamArea>},
    {"Hudson", [] { return std::make_unique<HudsonArea>(ossmek::testing::TestBases()); }, [](const ScratchDir& d) { return "001" + d.str(); },
     &SetLastReadOf<HudsonArea>},
};

// A *.MSG area is a directory that must exist before the area is made.
inline void PrepareAreaDirectory(const DriverKind& kind, const ScratchDir& dir) {
  if (std::string(kind.name) == "Msg") std::filesystem::create_directories(dir.path() / "msgs");
}

}  // namespace ossmek::testing

/*
 * Ties each storage kind to a function that makes a new area object of the matching driver.
 */
#include "drivers/drivers.h"

#include <memory>

#include "area/area_table.h"
#include "drivers/hudson/hudson_area.h"
#include "drivers/jam/jam_area.h"
#include "drivers/msg/msg_dir_area.h"
#include "drivers/squish/squish_area.h"

namespace ossmek {

namespace {

std::unique_ptr<MessageArea> MakeMsgDirArea(RunBases& bases) { return std::make_unique<MsgDirArea>(bases); }
// A HudsonArea hands saves not yet synced to `bases` even in its destructor, so `bases` must
// outlive it.
std::unique_ptr<MessageArea> MakeHudsonArea(RunBases& bases) { return std::make_unique<HudsonArea>(bases); }
std::unique_ptr<MessageArea> MakeSquishArea(RunBases& bases) { return std::make_unique<SquishArea>(bases); }
std::unique_ptr<MessageArea> MakeJamArea(RunBases& bases) { return std::make_unique<JamArea>(bases); }

}  // namespace

// The table gets plain function addresses; no area is made here.
void RegisterDrivers() {
  RegisterAreaFactory(kStorageMsg, &MakeMsgDirArea);
  RegisterAreaFactory(kStorageHudson, &MakeHudsonArea);
  RegisterAreaFactory(kStorageSquish, &MakeSquishArea);
  RegisterAreaFactory(kStorageJam, &MakeJamArea);
}

}  // namespace ossmek

/*
 * Gives the area table one maker function per storage kind, so that a driver can be built through
 * the MessageArea base alone.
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

// Each call builds a new driver that the caller owns, so areas of one kind share no driver object.
std::unique_ptr<MessageArea> MakeMsgDirArea() { return std::make_unique<MsgDirArea>(); }
std::unique_ptr<MessageArea> MakeHudsonArea() { return std::make_unique<HudsonArea>(); }
std::unique_ptr<MessageArea> MakeSquishArea() { return std::make_unique<SquishArea>(); }
std::unique_ptr<MessageArea> MakeJamArea() { return std::make_unique<JamArea>(); }

}  // namespace

void RegisterDrivers() {
  RegisterAreaFactory(kStorageMsg, &MakeMsgDirArea);
  RegisterAreaFactory(kStorageHudson, &MakeHudsonArea);
  RegisterAreaFactory(kStorageSquish, &MakeSquishArea);
  RegisterAreaFactory(kStorageJam, &MakeJamArea);
}

}  // namespace ossmek

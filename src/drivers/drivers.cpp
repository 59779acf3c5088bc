#include "drivers/drivers.h"

#include <memory>

#include "area/area_table.h"
#include "drivers/hudson/hudson_area.h"
#include "drivers/msg/msg_dir_area.h"

namespace ossmek {

namespace {

std::unique_ptr<MessageArea> MakeMsgDirArea() { return std::make_unique<MsgDirArea>(); }
std::unique_ptr<MessageArea> MakeHudsonArea() { return std::make_unique<HudsonArea>(); }

}  // namespace

void RegisterDrivers() {
  RegisterAreaFactory('F', &MakeMsgDirArea);
  RegisterAreaFactory('*', &MakeMsgDirArea);
  RegisterAreaFactory('H', &MakeHudsonArea);
  RegisterAreaFactory('#', &MakeHudsonArea);
}

}  // namespace ossmek

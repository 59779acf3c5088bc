#include "drivers/drivers.h"

#include <memory>

#include "area/area_table.h"
#include "drivers/msg/msg_dir_area.h"

namespace ossmek {

namespace {

std::unique_ptr<MessageArea> MakeMsgDirArea() { return std::make_unique<MsgDirArea>(); }

}  // namespace

void RegisterDrivers() {
  RegisterAreaFactory('F', &MakeMsgDirArea);
  RegisterAreaFactory('*', &MakeMsgDirArea);
}

}  // namespace ossmek

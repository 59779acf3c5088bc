// The areas of crashmail's configuration: AREA, NETMAIL and LOCALAREA lines
// with a MSG or JAM message base (an area without one is pass-through), the
// area tagged BAD as the bad area, and UNCONFIRMED, which makes the area
// above it one crashmail treats as absent. DEFAULT areas are templates.
#pragma once

#include "area/text.h"
#include "runctl/area_file.h"

namespace ossmek {

// Reads `name`; a file that cannot be opened is fatal.
AreaFileContent ReadCrashmailAreas(const Text& name);

}  // namespace ossmek

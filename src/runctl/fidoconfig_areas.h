// The areas of husky's fidoconfig format: NetmailArea, EchoArea, LocalArea,
// BadArea and DupeArea lines with their "-b Squish|Jam|Msg" (pass-through
// areas are no base and are skipped), the include lines, the set variables
// and the Address lines. Every other statement is the tosser's and is ignored.
// Nothing in the file is ever run: a command in backquotes makes its line unused.
#pragma once

#include "area/text.h"
#include "runctl/area_file.h"

namespace ossmek {

// Reads `name` and what it includes. A file that cannot be opened at the
// top is fatal; an include that cannot be opened is an unused line.
AreaFileContent ReadFidoconfigAreas(const Text& name);

}  // namespace ossmek

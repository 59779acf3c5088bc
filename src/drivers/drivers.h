#pragma once

namespace ossmek {

// Registers every message-base driver with the area table.
void RegisterDrivers();

}  // namespace ossmek

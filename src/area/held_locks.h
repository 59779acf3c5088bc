// Locks a driver keeps between changes (a batch of changes under one lock)
// are let go before the run waits on another program (RUN), which may want
// the same base: the run would otherwise wait on a program that waits on it.
#pragma once

#include <functional>

namespace ossmek {

// How a driver lets go of every lock it keeps; added once per driver.
void AddHeldLockRelease(std::function<void()> release);
// Lets go of every lock kept between changes (each driver writes what its
// batch holds first).
void ReleaseHeldLocks();

}  // namespace ossmek

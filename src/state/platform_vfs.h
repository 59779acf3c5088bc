// The SQLite VFS the state store opens its database through: every read,
// write, truncate, sync and delete of the database, its WAL and its journal
// goes through the platform's File, so the trial-run guard, the fault switch
// and the change recorder cover the state as they cover a message base.
//
// Locking and the WAL's shared memory stay with SQLite's own unix VFS, which
// opens the database a second time for them: its POSIX locks are the ones
// every other SQLite program on the machine takes, and its shared-memory
// index is never part of what must survive (SQLite rebuilds it from the WAL).
// POSIX locks belong to the process and are dropped by the close of any
// descriptor of the file, so the platform's descriptor of a database is
// shared by all its connections in the process and closed after the last.
#pragma once

namespace ossmek {

// Registers the VFS once (not as the default) and gives its name.
const char* PlatformVfsName();

}  // namespace ossmek

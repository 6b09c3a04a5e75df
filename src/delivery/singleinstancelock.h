#pragma once

#include <QString>

#include <sys/types.h>

// One instance per user: an exclusive fcntl record lock on a file in the runtime directory. The operating system
// drops it when the process ends, even by a crash. Main thread only.

// True when this process holds the lock afterwards, or when the lock file cannot be opened at all (start without
// the guarantee rather than not at all); false when another process holds it.
bool acquireSingleInstanceLock();
void releaseSingleInstanceLock();
QString singleInstanceLockPath();
// The process that holds the lock, or 0 when none does (or when it is this process).
pid_t singleInstanceLockHolder();

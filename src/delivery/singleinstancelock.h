#pragma once

#include <QString>

#include <sys/types.h>

// One instance per user: an exclusive fcntl record lock on a file in the runtime directory, and a second one beside
// the receipts journal, so that instances whose runtime folders differ still never share one journal. The
// operating system drops both when the process ends, even by a crash. Main thread only.

// True when this process holds the locks afterwards (a lock file that cannot be opened at all is skipped: start
// without that guarantee rather than not at all); false when another process holds either.
bool acquireSingleInstanceLock();
void releaseSingleInstanceLock();
// Empty when there is no safe runtime folder.
QString singleInstanceLockPath();
QString journalLockPath();
// The process that holds the locks, or 0 when none does (or when it is this process).
pid_t singleInstanceLockHolder();

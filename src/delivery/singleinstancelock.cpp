#include "delivery/singleinstancelock.h"

#include "config/paths.h"
#include "config/privatefiles.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A record lock belongs to the process and is dropped by closing any descriptor of the file, so each file is
// opened in this one place.
int lockDescriptor = -1;
int journalLockDescriptor = -1;

struct flock wholeFileLock(short type)
{
    struct flock lock { };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

int openLockFile(const QString& path)
{
    if (path.isEmpty())
        return -1;
    PrivateFiles::makeDirectory(QFileInfo(path).absolutePath());
    return PrivateFiles::openFile(path, O_RDWR | O_CREAT);
}

constexpr int cannotOpen = -1;
constexpr int heldElsewhere = -2;

// The descriptor that now holds the lock, cannotOpen (go on without this guarantee) or heldElsewhere.
int lockFile(const QString& path)
{
    const int fd = openLockFile(path);
    if (fd < 0)
        return cannotOpen;
    struct flock lock = wholeFileLock(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        ::close(fd);
        return heldElsewhere;
    }
    return fd;
}

pid_t holderOf(const QString& path)
{
    const int fd = openLockFile(path);
    if (fd < 0)
        return 0;
    struct flock lock = wholeFileLock(F_WRLCK);
    pid_t holder = 0;
    if (::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
        holder = lock.l_pid;
    ::close(fd);
    return holder;
}

void closeLock(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

QString singleInstanceLockPath()
{
    const QString runtime = Paths::runtimeDirectory();
    return runtime.isEmpty() ? QString() : QDir(runtime).filePath(QStringLiteral("ltd.olvane.parlune.mac.lock"));
}

QString journalLockPath()
{
    return QDir(QFileInfo(Paths::receiptsFile()).absolutePath()).filePath(QStringLiteral("tessory-instance.lock"));
}

bool acquireSingleInstanceLock()
{
    if (lockDescriptor >= 0 || journalLockDescriptor >= 0)
        return true;
    const int instance = lockFile(singleInstanceLockPath());
    if (instance == heldElsewhere)
        return false;
    // The runtime folder differs between sessions (or is missing); the data does not. Two processes on one journal
    // would type the same text twice, so the journal's own lock decides as well.
    const int journal = lockFile(journalLockPath());
    if (journal == heldElsewhere) {
        if (instance >= 0)
            ::close(instance);
        return false;
    }
    lockDescriptor = instance;
    journalLockDescriptor = journal;
    return true;
}

void releaseSingleInstanceLock()
{
    closeLock(journalLockDescriptor);
    closeLock(lockDescriptor);
}

pid_t singleInstanceLockHolder()
{
    // While we hold a lock ourselves no one else can; a second descriptor would drop our lock on close.
    if (lockDescriptor >= 0 || journalLockDescriptor >= 0)
        return 0;
    // The journal's lock is taken last, so its holder is an instance that is fully up.
    if (const pid_t holder = holderOf(journalLockPath()))
        return holder;
    return holderOf(singleInstanceLockPath());
}

#include "delivery/singleinstancelock.h"

#include "config/paths.h"

#include <QDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A record lock belongs to the process and is dropped by closing any descriptor of the file, so the file is
// opened in this one place.
int lockDescriptor = -1;

struct flock wholeFileLock(short type)
{
    struct flock lock { };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

int openLockFile()
{
    return ::open(singleInstanceLockPath().toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

} // namespace

QString singleInstanceLockPath()
{
    return QDir(Paths::runtimeDirectory()).filePath(QStringLiteral("ltd.olvane.parlune.mac.lock"));
}

bool acquireSingleInstanceLock()
{
    if (lockDescriptor >= 0)
        return true;
    const int fd = openLockFile();
    if (fd < 0)
        return true;
    struct flock lock = wholeFileLock(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        ::close(fd);
        return false;
    }
    lockDescriptor = fd;
    return true;
}

void releaseSingleInstanceLock()
{
    if (lockDescriptor < 0)
        return;
    ::close(lockDescriptor);
    lockDescriptor = -1;
}

pid_t singleInstanceLockHolder()
{
    // While we hold the lock ourselves no one else can; a second descriptor would drop our lock on close.
    if (lockDescriptor >= 0)
        return 0;
    const int fd = openLockFile();
    if (fd < 0)
        return 0;
    struct flock lock = wholeFileLock(F_WRLCK);
    pid_t holder = 0;
    if (::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
        holder = lock.l_pid;
    ::close(fd);
    return holder;
}

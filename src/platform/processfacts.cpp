#include "platform/processfacts.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <unistd.h>

namespace ProcessFacts {

QString executableName(qint64 pid)
{
    if (pid <= 0)
        return {};
    char target[PATH_MAX];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target)
        return {};
    QString path = QFile::decodeName(QByteArray(target, qsizetype(length)));
    // A program replaced by an upgrade while it runs.
    if (path.endsWith(QLatin1String(" (deleted)")))
        path.chop(10);
    return QFileInfo(path).fileName();
}

bool dropsKeysBeyondBmp(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    // A large application maps a few thousand regions; the read stops well beyond that. The file reports no size,
    // so its end is where a read brings nothing.
    constexpr int maximumLines = 100000;
    for (int line = 0; line < maximumLines; ++line) {
        const QByteArray region = maps.readLine(4096);
        if (region.isEmpty())
            return false;
        if (region.contains("/libKF5TextEditor.so"))
            return true;
    }
    return false;
}

} // namespace ProcessFacts

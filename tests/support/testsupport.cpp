/*
 * Free helpers for waiting on the Qt event loop, finding ports and paths, and handling whole
 * files; they share no state, and failures show only in the return values.
 */
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QThread>

namespace TestSupport {

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        // Checked after the predicate, so events handled in the last pass still count, and a limit
        // of 0 tests the predicate once.
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void drainEvents()
{
    // Later passes pick up events that handlers in an earlier pass gave rise to.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

quint16 freeTcpPort()
{
    QTcpServer server;
    // Port 0 lets the system choose; the server releases the port on return, so another process
    // could take it before the caller binds it.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString buildPath(const QString& relative)
{
    const QString root = qEnvironmentVariable("TESSORY_BUILD_DIR");
    return QDir(root.isEmpty() ? QStringLiteral(".") : root).filePath(relative);
}

QString sourcePath(const QString& relative)
{
    const QString root = qEnvironmentVariable("TESSORY_SOURCE_DIR");
    return QDir(root.isEmpty() ? QStringLiteral(".") : root).filePath(relative);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

QString firstDifference(const QByteArray& arrived, const QByteArray& expected)
{
    qsizetype at = 0;
    while (at < qMin(arrived.size(), expected.size()) && arrived.at(at) == expected.at(at))
        ++at;
    // Shows up to 24 bytes from 8 before the difference: at 20 that is bytes 12 to 35, at 3 it
    // starts at 0. If one string is a prefix of the other, the position is the shorter length.
    return QStringLiteral("arrived %1 of %2 bytes, first difference at byte %3: ")
               .arg(arrived.size())
               .arg(expected.size())
               .arg(at)
        + QString::fromUtf8(arrived.mid(qMax<qsizetype>(at - 8, 0), 24).toPercentEncoding(" "));
}

} // namespace TestSupport

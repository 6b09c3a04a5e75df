/*
 * Asks the desktop's file manager over D-Bus to show a file, and falls back to opening its folder
 * through the launcher. A call to reveal() ends in one finished signal while this object lives;
 * without a bus it comes before reveal() returns, so connect first.
 */
#include "ui/settings/filemanagerreveal.h"

#include "diagnostics/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

FileManagerReveal::FileManagerReveal(QObject* parent)
    : QObject(parent)
    , m_bus(QDBusConnection::sessionBus())
    , m_launcher([](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    })
{
}

void FileManagerReveal::reveal(const QString& filePath)
{
    const QString folderUri = QUrl::fromLocalFile(QFileInfo(filePath).absolutePath()).toString(QUrl::FullyEncoded);
    // Holds its own copy of the URI because it may run after reveal() has returned.
    auto fallback = [this, folderUri] {
        const bool started = m_launcher(QStringLiteral("xdg-open"), { folderUri });
        // A successful start proves that the command was launched, not that a window appeared.
        if (!started)
            Log(QStringLiteral("[Log] 无法打开日志目录：没有可用的文件管理器"));
        Q_EMIT finished(started ? QStringLiteral("xdg-open") : QString());
    };

    if (!m_bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList { QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded) } << QString();
    // A call unanswered after dbusTimeoutMs finishes as an error, which leads to the fallback.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, dbusTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, fallback](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // No file manager owns the name, or it failed: only a reply proves a window was shown.
        if (w->isError()) {
            fallback();
            return;
        }
        Q_EMIT finished(QStringLiteral("dbus"));
    });
}

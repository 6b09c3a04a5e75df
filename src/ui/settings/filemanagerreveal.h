#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

// Shows a file selected in the desktop's file manager: the FileManager1 D-Bus service when one answers the call,
// else xdg-open of the file's folder. Never blocks the caller.
class FileManagerReveal : public QObject {
    Q_OBJECT
public:
    static constexpr int dbusTimeoutMs = 3000;

    // Runs the fallback command (program, arguments); tests replace it to see what would be opened.
    using Launcher = std::function<bool(const QString&, const QStringList&)>;

    explicit FileManagerReveal(QObject* parent = nullptr);
    void setLauncher(Launcher launcher) { m_launcher = std::move(launcher); }
    // The session bus unless a test gives another.
    void setBus(const QDBusConnection& bus) { m_bus = bus; }

    void reveal(const QString& filePath);

Q_SIGNALS:
    // How the file was shown: "dbus", "xdg-open", or "" when neither worked.
    void finished(const QString& via);

private:
    QDBusConnection m_bus;
    Launcher m_launcher;
};

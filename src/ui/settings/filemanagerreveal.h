#pragma once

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

    void reveal(const QString& filePath);

Q_SIGNALS:
    // How the file was shown: "dbus", "xdg-open", or "" when neither worked.
    void finished(const QString& via);

private:
    Launcher m_launcher;
};

#pragma once

#include <QProcess>
#include <QString>

// A private Xvfb on a free display number, stopped when this object dies.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();

    // extraArguments: more Xvfb options, for instance "-extension XTEST" for a display without it.
    bool start(const QString& screen = QStringLiteral("1280x800x24"), const QStringList& extraArguments = {});
    // As start, on a display number far above those other servers pick: while this one is away during restart(),
    // a server started by a test running beside it cannot take its number.
    bool startForRestarts(const QString& screen = QStringLiteral("1280x800x24"));
    void stop();
    // Ends the server and starts a new one on the same display, as an X server restarted under its clients.
    bool restart();
    QString displayName() const { return m_display; }
    QString errorString() const { return m_error; }

private:
    bool launch(const QStringList& arguments);

    QProcess m_process;
    QStringList m_arguments;
    QString m_display;
    QString m_error;
};

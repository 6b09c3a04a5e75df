#pragma once

#include <QProcess>
#include <QString>

// A private Xvfb on a free display number, stopped when this object dies.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();

    bool start(const QString& screen = QStringLiteral("1280x800x24"));
    void stop();
    QString displayName() const { return m_display; }
    QString errorString() const { return m_error; }

private:
    QProcess m_process;
    QString m_display;
    QString m_error;
};

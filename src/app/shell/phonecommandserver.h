#pragma once

#include <QObject>
#include <QString>

class PhoneTrust;
class QLocalServer;
class QLocalSocket;

// Where the running instance answers `tessory --approve-phone` and its kin: a local socket beside the
// single-instance lock, in the user's own runtime folder. Only a process of this same user is answered; each
// connection gets one command, a few kilobytes and a few seconds at most.
class PhoneCommandServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxCommandBytes = 4096;
    static constexpr int answerTimeoutMs = 5000;
    static constexpr int maxClients = 8;

    PhoneCommandServer(PhoneTrust& trust, QObject* parent = nullptr);
    ~PhoneCommandServer() override;

    // Listens at path, replacing a socket a crashed instance left (this process holds the single-instance lock).
    bool listen(const QString& path);
    QString path() const { return m_path; }

    // $XDG_RUNTIME_DIR (or the user's own temporary folder)/ltd.olvane.Tessory.control; empty without one.
    static QString defaultPath();

private:
    void accept();
    void serve(QLocalSocket* socket);

    PhoneTrust& m_trust;
    QLocalServer* m_server;
    QString m_path;
    int m_clients = 0;
};

#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

// One call to a desktop portal method that answers later through a Request object's Response signal. The signal
// is subscribed on the predicted request path before the call goes out, so an answer cannot slip past.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    // The portal's answer codes: 0 the user agreed, 1 the user cancelled, 2 anything else.
    enum Code : uint { Success = 0, Cancelled = 1, Other = 2 };
    struct Response {
        uint code = Other;
        QVariantMap results;
        // The D-Bus error when the call itself failed (no portal, no such method).
        QString error;
    };

    PortalRequest(QDBusConnection bus, QString service, QObject* parent = nullptr);
    ~PortalRequest() override;

    // A fresh handle_token, valid in an object path.
    QString token() const { return m_token; }
    // Where the portal puts the Request object: /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER being
    // this connection's unique name without ':' and with '.' replaced by '_'.
    static QString requestPath(const QString& uniqueName, const QString& token);

    // Sends `call` (whose options carry token()) and waits for the Response.
    QCoro::Task<Response> send(QDBusMessage call);

Q_SIGNALS:
    void answered();

private Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results);

private:
    bool listen(const QString& path);
    void stopListening();

    QDBusConnection m_bus;
    QString m_service;
    QString m_token;
    QString m_path;
    bool m_answered = false;
    Response m_response;
};

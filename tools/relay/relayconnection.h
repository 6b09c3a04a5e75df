#pragma once

// What the two halves of RelayServer share: a connection as the server holds it, and small helpers.
#include "relayserver.h"
#include "relaysocket.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

namespace RelayServerDetail {

inline qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

inline QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QJsonObject relayEvent(const QString& type, const QJsonObject& data)
{
    return { { QStringLiteral("type"), type }, { QStringLiteral("timestamp"), now() },
        { QStringLiteral("data"), data } };
}

// Ids longer than this are no device's; they would only cost memory here and in a shared store.
constexpr qsizetype maxIdLength = 256;

} // namespace RelayServerDetail

struct RelayServer::Connection {
    RelaySocket* socket = nullptr;
    QString token;
    QString id;
    QString type;
    QString sessionId;
    QString partner;
    QString address;
    // What the relay appends to each message this device sends: its identity, and the object's closing brace.
    QByteArray senderTail;
    QList<QByteArray> held;
    qint64 heldBytes = 0;
    qint64 buffered = 0;
    qint64 openedAt = 0;
    bool accepted = false;
    bool closing = false;
    bool alive = true;
    bool attached = false;
    // Whether its unsent bytes count against the budget: not once it is being cut off.
    bool counted = true;
};

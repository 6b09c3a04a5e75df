#pragma once

#include "config/appconfig.h"
#include "diagnostics/logbuffer.h"
#include "support/testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "net/relay/cloudrelaypeer.h"

#include <ostream>

inline void PrintTo(const CloudRelayPeer& peer, std::ostream* os)
{
    *os << "{" << peer.deviceID.toStdString() << ", " << (peer.name ? peer.name->toStdString() : "-") << "}";
}

namespace RelayTestSupport {

// The diagnostics log's relay lines written since the tap was made, without their time stamps.
class LogTap {
public:
    LogTap()
        : m_mark(LogBuffer::shared().text().size())
    {
    }
    QStringList lines() const
    {
        TestSupport::drainEvents();
        QStringList result;
        for (const QString& line : LogBuffer::shared().text().mid(m_mark).split(QLatin1Char('\n'))) {
            const qsizetype tag = line.indexOf(QStringLiteral("] "));
            const QString message = tag < 0 ? QString() : line.mid(tag + 2);
            if (message.startsWith(QStringLiteral("[Relay]")))
                result << message;
        }
        return result;
    }
    int count(const QString& line) const { return int(lines().count(line)); }

private:
    qsizetype m_mark;
};

// A configuration of its own, with the cloud relay on and the relay at serverURL.
inline std::unique_ptr<AppConfig> makeConfig(const QTemporaryDir& dir, const QString& serverURL)
{
    DiskModel model;
    model.cloudEnabled = true;
    model.customServerURL = serverURL;
    TestSupport::writeFile(dir.filePath(QStringLiteral("config.json")), model.encode());
    return std::make_unique<AppConfig>(
        dir.filePath(QStringLiteral("config.json")), dir.filePath(QStringLiteral("defaults.json")));
}

inline QJsonObject json(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The inner envelope a wrapped relay "message" carries.
inline QJsonObject inner(const QString& outer)
{
    return json(json(outer).value(QStringLiteral("data")).toString());
}

inline QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace RelayTestSupport

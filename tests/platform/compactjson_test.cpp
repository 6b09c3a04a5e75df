// Ids and texts holding U+FEFF come back exactly: through our JSON writer, and through the relay path that re-encodes
// the phone's message before the coordinator reads it.
#include "app/model/relaypayload.h"
#include "net/relay/relayinbound.h"
#include "platform/compactjson.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const QChar bom(0xFEFF);

// The mark stands first, last, alone and in the middle, since a decoder that takes it for a byte
// order mark would drop it at the start of a text and keep it elsewhere. The plain value is the
// control.
const QString tricky[] = {
    QString(bom) + QStringLiteral("id"),
    QStringLiteral("id") + bom,
    QString(bom) + bom,
    QStringLiteral("a") + bom + QStringLiteral("b"),
    QStringLiteral("plain"),
};

TEST(CompactJson, ValuesWithByteOrderMarksReadBackUnchanged)
{
    for (const QString& value : tricky) {
        const QByteArray object = compactJson(QJsonObject { { QStringLiteral("k"), value } });
        EXPECT_EQ(QJsonDocument::fromJson(object).object().value(QStringLiteral("k")).toString(), value);
        const QByteArray array = compactJson(QJsonArray { value });
        EXPECT_EQ(QJsonDocument::fromJson(array).array().at(0).toString(), value);
    }
}

TEST(CompactJson, RelayedTextKeepsItsIdAndText)
{
    for (const QString& value : tricky) {
        // Id and text carry the same value, so a loss in either field shows by itself.
        const QJsonObject inner { { QStringLiteral("type"), QStringLiteral("text") },
            { QStringLiteral("messageId"), value },
            { QStringLiteral("data"), QJsonObject { { QStringLiteral("text"), value } } } };
        const QJsonObject outer { { QStringLiteral("type"), QStringLiteral("message") },
            { QStringLiteral("fromDeviceId"), QStringLiteral("phone") },
            { QStringLiteral("fromDeviceType"), QStringLiteral("mobile") }, { QStringLiteral("data"), inner } };
        // The value is encoded here, decoded to a QString, parsed out of the envelope and encoded
        // once more for RelayPayload, so it must survive two round trips. Without the assertion
        // below, a failed parse would dereference an empty optional.
        const std::optional<RelayInbound> inbound = RelayInbound::parse(QString::fromUtf8(compactJson(outer)));
        ASSERT_TRUE(inbound);
        const RelayPayload payload = RelayPayload::read(inbound->payload.toUtf8());
        EXPECT_EQ(payload.messageId, value);
        EXPECT_EQ(payload.text, value);
    }
}

} // namespace

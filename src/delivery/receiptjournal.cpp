#include "delivery/receiptjournal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

ReceiptJournal::ReceiptJournal(const QString& path)
    : m_path(path)
{
    load();
}

void ReceiptJournal::load()
{
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        m_ready = false;
        return;
    }
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_ready = false;
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        m_ready = false;
        return;
    }
    QHash<QString, Receipt> receipts;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QJsonValue signature = entry.value(QLatin1String("signature"));
        const QJsonValue delivered = entry.value(QLatin1String("delivered"));
        if (!it.value().isObject() || !signature.isString() || !delivered.isBool()) {
            m_ready = false;
            return;
        }
        receipts.insert(it.key(), Receipt { signature.toString(), delivered.toBool() });
    }
    for (auto it = receipts.cbegin(); it != receipts.cend(); ++it)
        store(it.key(), it.value());
}

void ReceiptJournal::store(const QString& messageId, const Receipt& receipt)
{
    Entry entry { receipt, encodedPrefix(messageId, receipt.signature) };
    m_encodedBytes += entry.encodedPrefix.size();
    if (const auto old = m_entries.constFind(messageId); old != m_entries.cend())
        m_encodedBytes -= old->encodedPrefix.size();
    m_entries.insert(messageId, std::move(entry));
}

QByteArray ReceiptJournal::encodedPrefix(const QString& messageId, const QString& signature)
{
    // The JSON writer escapes the strings; only the framing around them is ours.
    const auto jsonString = [](const QString& text) {
        const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    return jsonString(messageId) + ":{\"signature\":" + jsonString(signature) + ",\"delivered\":";
}

const ReceiptJournal::Receipt* ReceiptJournal::find(const QString& messageId) const
{
    const auto it = m_entries.constFind(messageId);
    return it == m_entries.cend() ? nullptr : &it->receipt;
}

void ReceiptJournal::setDelivered(const QString& messageId, bool delivered)
{
    const auto it = m_entries.find(messageId);
    if (it != m_entries.end())
        it->receipt.delivered = delivered;
}

bool ReceiptJournal::save()
{
    QByteArray bytes;
    bytes.reserve(m_encodedBytes + m_entries.size() * 8 + 2);
    bytes += '{';
    for (const Entry& entry : std::as_const(m_entries)) {
        if (bytes.size() > 1)
            bytes += ',';
        bytes += entry.encodedPrefix;
        bytes += entry.receipt.delivered ? "true}" : "false}";
    }
    bytes += '}';
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        m_ready = false;
        return false;
    }
    return true;
}

QString ReceiptJournal::signature(
    const QString& text, const std::optional<QString>& modeName, const std::optional<TextOptions>& options)
{
    QString material = text;
    material += QChar(0);
    material += modeName.value_or(QStringLiteral("keyboard"));
    material += QChar(0);
    material += TextOptions::isOn(options, &TextOptions::autoNewline) ? QLatin1String("true") : QLatin1String("false");
    material
        += TextOptions::isOn(options, &TextOptions::paragraphSpace) ? QLatin1String("true") : QLatin1String("false");
    if (TextOptions::isOn(options, &TextOptions::pressEnter)) {
        material += QChar(0);
        material += QLatin1String("pressEnter");
    }
    return QString::fromLatin1(QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Sha256).toHex());
}

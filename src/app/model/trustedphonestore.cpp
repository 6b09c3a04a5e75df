/*
 * Keeps the allowed phones in memory and mirrors them to a JSON file. The constructor loads the
 * file through decode, which yields the whole list or nothing; later changes edit m_phones and go
 * through save, which encodes and rewrites it all. m_index maps a phone's key to its position in
 * m_phones, so code that adds, removes or shifts entries must call reindex before the index is
 * used again. Once m_writable is false, changes live in memory only.
 */
#include "app/model/trustedphonestore.h"

#include "config/privatefiles.h"
#include "diagnostics/log.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace {

constexpr int fileVersion = 1;

// Writes UTC with milliseconds, so readTime gets the same number back: 0 becomes
// 1970-01-01T00:00:00.000Z.
QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

std::optional<qint64> readTime(const QJsonValue& value)
{
    // An absent member is undefined rather than a string, so a missing time fails just as a
    // malformed one does.
    if (!value.isString())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return time.isValid() ? std::optional<qint64>(time.toMSecsSinceEpoch()) : std::nullopt;
}

// A member that is absent reads as empty; one of another type, or longer than any we write, breaks the file.
std::optional<QString> readField(const QJsonObject& object, const QString& key, qsizetype maxLength)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return QString();
    if (!value.isString() || value.toString().size() > maxLength)
        return std::nullopt;
    return value.toString();
}

} // namespace

TrustedPhoneStore::TrustedPhoneStore(QString path, const QString& nowText)
    : m_path(std::move(path))
{
    // Tests m_path, because path has been moved from by now.
    if (!m_path.isEmpty())
        load(nowText.isEmpty() ? QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) : nowText);
}

void TrustedPhoneStore::load(const QString& nowText)
{
    PrivateFiles::restrictExisting(m_path);
    QFile file(m_path);
    // No file yet is no problem: the list starts empty, m_writable stays true and the first save
    // creates it.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        // The contents may be intact, so the file is neither moved nor replaced: save returns
        // early from here on, while the list in memory can still change.
        m_writable = false;
        m_problem
            = QStringLiteral("已信任手机列表 %1 无法读取（%2），本次运行不会改写它").arg(m_path, file.errorString());
        Log(QStringLiteral("[信任] ") + m_problem);
        return;
    }
    QString error;
    std::optional<QList<TrustedPhone>> phones;
    // An oversized file is refused unread and leaves phones unset, so it is handled like one that
    // failed to decode. The bounded read below holds even if the file grows after this check.
    if (file.size() > maxFileBytes)
        error = QStringLiteral("文件超过 %1 字节").arg(maxFileBytes);
    else
        phones = decode(file.read(maxFileBytes + 1), &error);
    file.close();
    // Unset means broken; an empty list is a valid file without phones and must not be moved
    // aside.
    if (phones) {
        m_phones = *phones;
        reindex();
        return;
    }
    const QString aside = PrivateFiles::moveAside(m_path, nowText);
    // With the move failed the broken file is still in place, and the next save would overwrite
    // it. After a successful move m_writable stays true, so the next save starts a new file.
    if (aside.isEmpty()) {
        m_writable = false;
        m_problem = QStringLiteral("已信任手机列表 %1 已损坏（%2），且无法移走；本次运行不会改写它").arg(m_path, error);
    } else {
        m_problem = QStringLiteral("已信任手机列表已损坏（%1），已移到 %2；请重新允许你的手机").arg(error, aside);
    }
    Log(QStringLiteral("[信任] ") + m_problem);
}

// Accepts all or nothing: the first bad entry discards those already read, so damage cannot pass
// for a shorter list. The reason goes to error when that is not null.
std::optional<QList<TrustedPhone>> TrustedPhoneStore::decode(const QByteArray& json, QString* error)
{
    auto fail = [error](const QString& reason) -> std::optional<QList<TrustedPhone>> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(QStringLiteral("不是 JSON 对象"));
    const QJsonObject root = document.object();
    // Compares JSON values, not numbers, so a missing version or the string "1" is refused too.
    if (root.value(QStringLiteral("version")) != QJsonValue(fileVersion))
        return fail(QStringLiteral("版本不是 %1").arg(fileVersion));
    const QJsonValue list = root.value(QStringLiteral("phones"));
    // The limit counts entries as they stand in the file, before duplicates are dropped.
    if (!list.isArray() || list.toArray().size() > maxPhones)
        return fail(QStringLiteral("phones 不是最多 %1 项的数组").arg(maxPhones));

    QList<TrustedPhone> phones;
    QSet<QString> keys;
    for (const QJsonValue& entry : list.toArray()) {
        const qsizetype number = phones.size() + 1;
        if (!entry.isObject())
            return fail(QStringLiteral("第 %1 项不是对象").arg(number));
        const QJsonObject object = entry.toObject();
        TrustedPhone phone;
        // A TrustedPhone starts out as Lan, so only relay needs assigning. Anything else, a
        // missing member included, breaks the file.
        const QJsonValue transport = object.value(QStringLiteral("transport"));
        if (transport == QJsonValue(QStringLiteral("relay")))
            phone.transport = PhoneTransport::Relay;
        else if (transport != QJsonValue(QStringLiteral("lan")))
            return fail(QStringLiteral("第 %1 项的 transport 无效").arg(number));
        const auto name = readField(object, QStringLiteral("name"), PhoneIdentity::maxFieldLength);
        const auto manufacturer = readField(object, QStringLiteral("manufacturer"), PhoneIdentity::maxFieldLength);
        const auto model = readField(object, QStringLiteral("model"), PhoneIdentity::maxFieldLength);
        const auto relayId = readField(object, QStringLiteral("relayDeviceId"), PhoneIdentity::maxFieldLength);
        const auto trustedAt = readTime(object.value(QStringLiteral("trustedAt")));
        const auto lastSeen = readTime(object.value(QStringLiteral("lastSeen")));
        // An absent text member has become an empty string and passes here, matching encode, which
        // leaves empty ones out. The two times have no such default.
        if (!name || !manufacturer || !model || !relayId || !trustedAt || !lastSeen)
            return fail(QStringLiteral("第 %1 项缺少或有无效的字段").arg(number));
        phone.identity = PhoneIdentity { *name, *manufacturer, *model };
        const QJsonValue browserPage = object.value(QStringLiteral("browserPage"));
        if (!browserPage.isUndefined() && !browserPage.isBool())
            return fail(QStringLiteral("第 %1 项的 browserPage 无效").arg(number));
        // An absent member gives false, which is how encode writes a phone that did not come
        // through the browser page.
        phone.browserPage = browserPage.toBool();
        phone.trustedAtMs = *trustedAt;
        phone.lastSeenMs = *lastSeen;
        // An entry that names nobody would trust every client that names nobody.
        if (phone.transport == PhoneTransport::Relay) {
            if (relayId->isEmpty())
                return fail(QStringLiteral("第 %1 项没有 relayDeviceId").arg(number));
            phone.relayDeviceId = *relayId;
            if (phone.browserPage)
                return fail(QStringLiteral("第 %1 项的 browserPage 无效").arg(number));
        } else if (!phone.identity.isReported() || !relayId->isEmpty()) {
            // A LAN entry must report an identity and must not carry a relay id, which belongs to
            // relay entries alone.
            return fail(QStringLiteral("第 %1 项没有手机身份").arg(number));
        }
        // The first entry with a key wins. Relay keys leave the name out, so two relay entries
        // with one id but different names are duplicates. Unique keys matter because m_index holds
        // a single position for each.
        if (keys.contains(phone.key()))
            continue;
        keys.insert(phone.key());
        phones.append(phone);
    }
    return phones;
}

QByteArray TrustedPhoneStore::encode(const QList<TrustedPhone>& phones)
{
    QJsonArray list;
    for (const TrustedPhone& phone : phones) {
        QJsonObject object {
            { QStringLiteral("transport"),
                phone.transport == PhoneTransport::Relay ? QStringLiteral("relay") : QStringLiteral("lan") },
            { QStringLiteral("trustedAt"), timeText(phone.trustedAtMs) },
            { QStringLiteral("lastSeen"), timeText(phone.lastSeenMs) },
        };
        // Written for relay phones alone, since decode refuses a LAN entry that has one.
        if (phone.transport == PhoneTransport::Relay)
            object.insert(QStringLiteral("relayDeviceId"), phone.relayDeviceId);
        if (phone.browserPage)
            object.insert(QStringLiteral("browserPage"), true);
        if (!phone.identity.name.isEmpty())
            object.insert(QStringLiteral("name"), phone.identity.name);
        if (!phone.identity.manufacturer.isEmpty())
            object.insert(QStringLiteral("manufacturer"), phone.identity.manufacturer);
        if (!phone.identity.model.isEmpty())
            object.insert(QStringLiteral("model"), phone.identity.model);
        list.append(object);
    }
    const QJsonObject root { { QStringLiteral("version"), fileVersion }, { QStringLiteral("phones"), list } };
    // Qt's reader drops a byte order mark written as it is, even inside a string, so that a name holding one
    // would read back as another name: written escaped, it reads back whole. Outside strings JSON is ASCII.
    return QJsonDocument(root).toJson(QJsonDocument::Indented).replace("\xEF\xBB\xBF", "\\ufeff");
}

// Rebuilds everything, because erasing an entry shifts those behind it: with position 0 gone, the
// phone at 3 sits at 2. The list holds at most maxPhones, so this stays cheap.
void TrustedPhoneStore::reindex()
{
    m_index.clear();
    for (qsizetype i = 0; i < m_phones.size(); ++i)
        m_index.insert(m_phones[i].key(), i);
}

// A failed write is only logged. The list in memory keeps the change, and the next save writes it
// along with the rest.
void TrustedPhoneStore::save()
{
    if (m_path.isEmpty() || !m_writable)
        return;
    QString error;
    if (!PrivateFiles::writeFile(m_path, encode(m_phones), &error))
        Log(QStringLiteral("[信任] 无法保存已信任手机列表: ") + error);
}

void TrustedPhoneStore::add(TrustedPhone phone)
{
    const QString key = phone.key();
    // Replacing in place changes neither position nor key, so this branch needs no reindex.
    if (const auto found = m_index.constFind(key); found != m_index.constEnd()) {
        phone.trustedAtMs = m_phones[*found].trustedAtMs;
        m_phones[*found] = phone;
    } else {
        if (m_phones.size() >= maxPhones) {
            // On equal times min_element returns the first, so the entry nearest the front goes.
            const auto oldest = std::min_element(m_phones.begin(), m_phones.end(),
                [](const TrustedPhone& a, const TrustedPhone& b) { return a.lastSeenMs < b.lastSeenMs; });
            m_phones.erase(oldest);
        }
        m_phones.append(phone);
        // Covers both the append and the positions shifted by an erase; until here m_index may be
        // stale.
        reindex();
    }
    save();
}

bool TrustedPhoneStore::remove(const QString& key)
{
    // Keys are unique in the list, so this removes one phone at most.
    return removeIf([&key](const TrustedPhone& phone) { return phone.key() == key; }) > 0;
}

int TrustedPhoneStore::removeIf(const std::function<bool(const TrustedPhone&)>& predicate)
{
    const qsizetype removed = m_phones.removeIf(predicate);
    // When nothing matched, the index is still right and the file is not rewritten.
    if (removed > 0) {
        reindex();
        save();
    }
    return int(removed);
}

bool TrustedPhoneStore::touch(const QString& key, qint64 nowMs, const std::optional<PhoneIdentity>& identity)
{
    const auto found = m_index.constFind(key);
    if (found == m_index.constEnd())
        return false;
    // Edited in place: neither the time nor a relay phone's name is part of its key, so m_index
    // stays valid.
    TrustedPhone& phone = m_phones[*found];
    const bool renamed = identity && identity->isReported() && *identity != phone.identity;
    // With last seen at 100000, a call at 150000 changes nothing and one at 160000 is saved. A new
    // name does not wait for the 60000 to pass.
    if (!renamed && nowMs - phone.lastSeenMs < lastSeenResolutionMs)
        return false;
    phone.lastSeenMs = nowMs;
    // Only a relay phone's name can change: on the LAN the name is what the phone is known by.
    if (renamed && phone.transport == PhoneTransport::Relay)
        phone.identity = *identity;
    save();
    return true;
}

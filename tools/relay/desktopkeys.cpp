/*
 * Maps names to key hashes with their last use time, and mirrors that table to a JSON file. load
 * replaces the whole table, so it belongs before the first bind. Changes made by bind and prune go
 * through scheduleWrite, which marks the table dirty and runs one shared timer that ends in flush.
 * With an empty state path the table lives in memory only.
 */
#include "desktopkeys.h"

#include "relaylog.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

namespace {

// Upper-case digits are refused, so stored hashes have one spelling and can be compared byte by
// byte.
bool isHash(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

} // namespace

DesktopKeys::DesktopKeys(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_writeTimer(new QTimer(this))
{
    m_writeTimer->setSingleShot(true);
    connect(m_writeTimer, &QTimer::timeout, this, [this] {
        QString error;
        // A failed flush leaves m_dirty set, so the retry writes the same changes plus any made
        // since. A new binding in the meantime brings the retry forward.
        if (!flush(&error)) {
            RelayLog::line(QStringLiteral("cannot write the state file: %1; trying again in a minute").arg(error));
            scheduleWrite(60'000);
        }
    });
}

// Writes what the timer still held back; use times may have been waiting for up to a minute.
DesktopKeys::~DesktopKeys()
{
    QString error;
    if (!flush(&error))
        RelayLog::line(QStringLiteral("cannot write the state file: %1").arg(error));
}

qint64 DesktopKeys::now() const
{
    return m_options.now ? m_options.now() : QDateTime::currentMSecsSinceEpoch();
}

// Parses into a local table and swaps it in only when every entry is valid, so a failure leaves
// the current bindings untouched. A missing file counts as success with nothing loaded. Unlike in
// flush, error must not be null.
bool DesktopKeys::load(QString* error)
{
    if (m_options.statePath.isEmpty())
        return true;
    QFile file(m_options.statePath);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = m_options.statePath + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // A state file is small by nature (one line per desktop); a huge one is not ours.
    constexpr qint64 maxBytes = 256ll * 1024 * 1024;
    if (file.size() > maxBytes) {
        *error = m_options.statePath + QStringLiteral(": larger than 256 MiB");
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    const QJsonObject root = document.object();
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || root.value(QStringLiteral("version")).toInt() != 1
        || !root.value(QStringLiteral("desktopKeys")).isObject()) {
        *error = m_options.statePath + QStringLiteral(": not a relay state file");
        return false;
    }
    const QJsonObject keys = root.value(QStringLiteral("desktopKeys")).toObject();
    QHash<QString, Entry> loaded;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QString hash = entry.value(QStringLiteral("sha256")).toString();
        const QJsonValue lastUsed = entry.value(QStringLiteral("lastUsed"));
        // One bad entry rejects the file. The message gives a position, not the name: after two
        // good entries it says "entry 3".
        if (it.key().isEmpty() || !isHash(hash) || !lastUsed.isDouble()) {
            *error = m_options.statePath + QStringLiteral(": entry %1 is damaged").arg(loaded.size() + 1);
            return false;
        }
        // JSON numbers are doubles, which hold millisecond times exactly up to 2^53.
        loaded.insert(it.key(), Entry { hash.toLatin1(), qint64(lastUsed.toDouble()) });
    }
    m_bindings = std::move(loaded);
    // Entries that expired while the relay was down go now; if there were any, this also schedules
    // a rewrite of the file.
    prune();
    return true;
}

QByteArray DesktopKeys::binding(const QString& name) const
{
    return m_bindings.value(name).hash;
}

// Does not compare hash with the stored one: a known name returns Known whatever key is passed.
// The caller must check binding first, as MemoryEngine::admit does through checkKeys.
DesktopKeys::Bind DesktopKeys::bind(const QString& name, const QByteArray& hash)
{
    auto it = m_bindings.find(name);
    if (it != m_bindings.end()) {
        it->lastUsed = now();
        scheduleWrite(m_options.useWriteDelayMs);
        return Bind::Known;
    }
    // Expired bindings are cleared out only when the table is full, to make room before refusing
    // with Full.
    if (m_bindings.size() >= m_options.maxBindings) {
        prune();
        if (m_bindings.size() >= m_options.maxBindings)
            return Bind::Full;
    }
    m_bindings.insert(name, Entry { hash, now() });
    scheduleWrite(m_options.bindWriteDelayMs);
    return Bind::Bound;
}

void DesktopKeys::prune()
{
    // The comparison is strict: with 90 days to keep, a binding last used exactly 90 days ago
    // stays.
    const qint64 oldest = now() - m_options.keepMs;
    const auto before = m_bindings.size();
    m_bindings.removeIf([oldest](const auto& it) { return it.value().lastUsed < oldest; });
    if (m_bindings.size() != before) {
        RelayLog::line(QStringLiteral("forgot %1 desktop keys unused for %2 days")
                           .arg(before - m_bindings.size())
                           .arg(m_options.keepMs / (24 * 3600 * 1000)));
        scheduleWrite(m_options.bindWriteDelayMs);
    }
}

void DesktopKeys::scheduleWrite(int delayMs)
{
    if (m_options.statePath.isEmpty())
        return;
    m_dirty = true;
    // The earliest deadline wins. With 45 s left for a use time, a new binding asking for 1 s
    // restarts the timer at 1 s; a later use asking for 60 s leaves it alone, so steady traffic
    // cannot keep postponing the write.
    if (!m_writeTimer->isActive() || m_writeTimer->remainingTime() > delayMs)
        m_writeTimer->start(delayMs);
}

bool DesktopKeys::flush(QString* error)
{
    if (!m_dirty || m_options.statePath.isEmpty())
        return true;
    QJsonObject keys;
    for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
        keys.insert(it.key(),
            QJsonObject { { QStringLiteral("sha256"), QString::fromLatin1(it->hash) },
                { QStringLiteral("lastUsed"), double(it->lastUsed) } });
    }
    const QJsonObject root { { QStringLiteral("version"), 1 }, { QStringLiteral("desktopKeys"), keys } };
    QSaveFile file(m_options.statePath);
    // QSaveFile writes to a temporary file and replaces the old one only in commit, so a failure
    // at any step keeps the previous state. Permissions are narrowed to the owner before any
    // content is written.
    const bool written = file.open(QIODevice::WriteOnly)
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) >= 0 && file.commit();
    if (!written) {
        if (error)
            *error = m_options.statePath + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // Cleared only after a successful commit. Stopping the timer drops a scheduled write that this
    // one already covers.
    m_dirty = false;
    m_writeTimer->stop();
    return true;
}

#pragma once

#include "app/model/trustedphone.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The trusted phones, kept in a JSON file of their own (0600, replaced whole on every change). A file that
// cannot be read as it should is never half-trusted: a broken one is moved aside and the list starts empty; one
// that cannot be opened is left alone and not written for the rest of the run. Either way problem() says so.
class TrustedPhoneStore {
public:
    static constexpr qint64 maxFileBytes = 1024 * 1024;
    static constexpr int maxPhones = 256;
    // Last seen is written at most this often per phone: a phone that reconnects often costs no writes.
    static constexpr qint64 lastSeenResolutionMs = 60'000;

    // An empty path keeps the list in memory only. nowText names the file a broken one is moved to.
    explicit TrustedPhoneStore(QString path, const QString& nowText = QString());

    const QList<TrustedPhone>& phones() const { return m_phones; }
    bool contains(const QString& key) const { return m_index.contains(key); }
    // Adds the phone, or refreshes the one with the same key (its first trust time kept). When the list is full
    // the phone seen longest ago makes room.
    void add(TrustedPhone phone);
    bool remove(const QString& key);
    int removeIf(const std::function<bool(const TrustedPhone&)>& predicate);
    // Notes that the phone was seen now (and its current name); written when it moved by the resolution.
    // True when it changed what the list shows (last seen, or a relay phone's new name).
    bool touch(const QString& key, qint64 nowMs, const std::optional<PhoneIdentity>& identity = std::nullopt);

    QString problem() const { return m_problem; }
    QString path() const { return m_path; }

    // The file's contents for the list, and the list read back from them (nothing and *error for a broken file).
    static QByteArray encode(const QList<TrustedPhone>& phones);
    static std::optional<QList<TrustedPhone>> decode(const QByteArray& json, QString* error);

private:
    void load(const QString& nowText);
    void reindex();
    void save();

    QString m_path;
    QList<TrustedPhone> m_phones;
    QHash<QString, qsizetype> m_index;
    QString m_problem;
    // False after a file that could not be opened: writing would replace what we could not read.
    bool m_writable = true;
};

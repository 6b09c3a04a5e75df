#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// A small JSON settings file of our own, read once and written atomically on every change.
// Not thread-safe by itself: AppConfig calls it under its lock.
class UserDefaults {
public:
    explicit UserDefaults(const QString& filePath);

    QString stringForKey(const QString& key) const;
    bool setString(const QString& key, const QString& value);
    QJsonValue valueForKey(const QString& key) const { return m_values.value(key); }
    bool setValue(const QString& key, const QJsonValue& value);
    QString filePath() const { return m_filePath; }

private:
    QString m_filePath;
    QJsonObject m_values;
};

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

    // Why the file found at start could not be used (empty when it could, or when there was none); its values
    // are then the defaults for the run.
    QString problem() const { return m_problem; }
    // The next write first renames the file found at start aside, for a value that was refused and replaced.
    void keepAsideBeforeNextWrite() { m_keepAside = true; }

private:
    QString m_filePath;
    QJsonObject m_values;
    QString m_problem;
    bool m_keepAside = false;
};

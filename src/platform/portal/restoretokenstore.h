#pragma once

#include <QString>

// The portal's restore token, kept in a file of the user's own (0600) so that the next run starts without asking
// again. The token is a credential: it is never logged.
class RestoreTokenStore {
public:
    explicit RestoreTokenStore(QString path);

    // Empty when there is none, or when the file is unreadable or implausible.
    QString load() const;
    bool save(const QString& token) const;
    void clear() const;
    QString path() const { return m_path; }

private:
    QString m_path;
};

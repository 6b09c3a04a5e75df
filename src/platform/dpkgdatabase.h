#pragma once

#include <QString>

// What dpkg's database says about installed files, read from its info folder.
class DpkgDatabase {
public:
    explicit DpkgDatabase(QString infoDirectory = QStringLiteral("/var/lib/dpkg/info"));

    // Whether the installed package lists this file, as given or by its canonical path.
    bool packageOwns(const QString& package, const QString& filePath) const;

private:
    QString m_infoDirectory;
};

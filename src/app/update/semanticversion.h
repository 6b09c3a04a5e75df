#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A version "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]", with an optional leading "v", ordered the semantic way:
// numbers compare as numbers, a pre-release sorts before its release, build metadata is ignored.
class SemanticVersion {
public:
    static std::optional<SemanticVersion> parse(const QString& text);

    int compare(const SemanticVersion& other) const;
    bool operator<(const SemanticVersion& other) const { return compare(other) < 0; }
    bool operator==(const SemanticVersion& other) const { return compare(other) == 0; }

private:
    quint64 m_major = 0;
    quint64 m_minor = 0;
    quint64 m_patch = 0;
    QStringList m_preRelease;
};

#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>

// A keymap for the virtual keyboard in the xkb text format: the keys every text may need (Return, Tab, the paste
// shortcuts' Control, Shift, Insert and v) and one key per code point of a stretch of text. Xwayland clients read
// the same map, and X11 keycodes stop at 255, so a stretch holds at most maxCharacterKeys code points; a stretch
// always ends between two grapheme clusters. Keys are evdev codes (the protocol's key numbers, xkb code - 8).
class WaylandKeymap {
public:
    static constexpr int maxCharacterKeys = 200;
    static constexpr uint32_t returnKey = 28;
    static constexpr uint32_t tabKey = 15;
    static constexpr uint32_t controlKey = 29;
    static constexpr uint32_t shiftKey = 42;
    static constexpr uint32_t vKey = 47;
    static constexpr uint32_t insertKey = 110;
    // Real modifier bits as every xkb keymap numbers them.
    static constexpr uint32_t shiftMask = 1u << 0;
    static constexpr uint32_t controlMask = 1u << 2;

    // The fixed keys only.
    WaylandKeymap();
    // Whole clusters from `index` on (line feeds and tabs go as Return and Tab and need no key), as many as fit
    // in `maxKeys` character keys. Empty (end() == index) when the first cluster alone needs more.
    static WaylandKeymap forClusters(const QStringList& clusters, qsizetype index, int maxKeys = maxCharacterKeys);
    // The number of distinct code points `cluster` needs keys for.
    static int keysNeeded(const QString& cluster);

    // One past the last cluster this keymap was built for.
    qsizetype end() const { return m_end; }
    bool covers(const QString& cluster) const;
    std::optional<uint32_t> keyFor(char32_t codePoint) const;
    QList<char32_t> codePoints() const { return m_codePoints; }
    // The keymap text, as the compositor reads it.
    QByteArray text() const;

private:
    static bool isTypedAsKey(const QString& cluster);
    void add(char32_t codePoint);

    QList<char32_t> m_codePoints;
    QHash<char32_t, uint32_t> m_keyOf;
    qsizetype m_end = 0;
};

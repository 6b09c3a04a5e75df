#pragma once

#include <QHash>
#include <QList>

#include <array>
#include <optional>

// Which spare keycode carries which code point, and when each was last typed. A spare key holds two code points,
// one unshifted and one with Shift; a code point is moved only onto a place whose last key press the target has
// been proven to have handled, so a rebinding never changes a keysym that a key still queued in the target reads.
// Presses are counted in epochs: an epoch ends when a barrier (a ping, or a time guard) is started for it.
class SpareKeyPool {
public:
    struct Place {
        int keycode = 0;
        bool shifted = false;
        bool operator==(const Place&) const = default;
    };

    struct Plan {
        QList<QPair<Place, char32_t>> bindings;
        // The newest epoch and press time among the places to be rebound that were typed; 0 when none was.
        quint64 lastEpoch = 0;
        qint64 lastPressMs = 0;
    };

    // The spare keycodes of the current keymap; bindings on keycodes no longer spare are forgotten.
    void setKeycodes(const QList<int>& keycodes);
    qsizetype keyCount() const { return m_keycodes.size(); }
    bool isEmpty() const { return m_placeOf.isEmpty(); }

    std::optional<Place> placeOf(char32_t codePoint) const;
    // What a keycode carries, unshifted and shifted; 0 where nothing is bound.
    std::array<char32_t, 2> codePointsOn(int keycode) const;

    // Places for the code points of `needed` not bound yet, least recently typed first; a place holding a code point
    // of `needed` is kept. Empty when they do not fit.
    Plan plan(const QList<char32_t>& needed) const;
    void bind(Place place, char32_t codePoint);
    void clear();

    void pressed(Place place, qint64 nowMs);
    // Ends the current epoch and returns it, or 0 when nothing was typed in it.
    quint64 closeEpoch();
    qint64 lastPressMs() const { return m_lastPressMs; }
    void provenThrough(quint64 epoch);
    quint64 proven() const { return m_proven; }
    // The newest epoch with a press not proven handled yet; 0 when every press is.
    quint64 unprovenEpoch() const;

private:
    struct Slot {
        char32_t codePoint = 0;
        quint64 epoch = 0;
        qint64 pressMs = 0;
    };
    static int indexOf(Place place) { return place.keycode * 2 + (place.shifted ? 1 : 0); }

    QList<int> m_keycodes;
    QHash<int, Slot> m_slots;
    QHash<char32_t, Place> m_placeOf;
    quint64 m_epoch = 1;
    bool m_epochUsed = false;
    quint64 m_proven = 0;
    qint64 m_lastPressMs = 0;
};

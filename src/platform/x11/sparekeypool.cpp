/*
 * Keeps two views of the spare keys in step: slots by place, with their last press, and places by
 * code point. A caller asks for a plan, waits until the places in it are proven handled, then
 * binds them and reports each press. Presses are stamped with the open epoch; closing it and later
 * proving it is what makes its places free to reuse at once.
 */
#include "platform/x11/sparekeypool.h"

#include <algorithm>

void SpareKeyPool::setKeycodes(const QList<int>& keycodes)
{
    m_keycodes = keycodes;
    for (auto it = m_placeOf.begin(); it != m_placeOf.end();) {
        if (keycodes.contains(it->keycode)) {
            ++it;
        } else {
            // The slot goes first, since its index is computed from the entry that the next line
            // erases.
            m_slots.remove(indexOf(*it));
            it = m_placeOf.erase(it);
        }
    }
}

std::optional<SpareKeyPool::Place> SpareKeyPool::placeOf(char32_t codePoint) const
{
    if (const auto it = m_placeOf.constFind(codePoint); it != m_placeOf.cend())
        return *it;
    return std::nullopt;
}

std::array<char32_t, 2> SpareKeyPool::codePointsOn(int keycode) const
{
    // Reading with value() gives a default slot, hence code point 0, for a place never used,
    // without adding an entry.
    return { m_slots.value(indexOf({ keycode, false })).codePoint,
        m_slots.value(indexOf({ keycode, true })).codePoint };
}

SpareKeyPool::Plan SpareKeyPool::plan(const QList<char32_t>& needed) const
{
    QList<char32_t> unbound;
    for (const char32_t codePoint : needed) {
        if (!m_placeOf.contains(codePoint) && !unbound.contains(codePoint))
            unbound.append(codePoint);
    }
    Plan result;
    if (unbound.isEmpty())
        return result;
    QList<Place> free;
    for (const int keycode : m_keycodes) {
        for (const bool shifted : { false, true }) {
            const Place place { keycode, shifted };
            const char32_t held = m_slots.value(indexOf(place)).codePoint;
            if (!held || !needed.contains(held))
                free.append(place);
        }
    }
    // An empty plan means either that nothing needs binding or that there is no room, as with
    // three new code points and one free key of two places. placeOf() tells the cases apart.
    if (free.size() < unbound.size())
        return result;
    // Places free at once first, unshifted before shifted (Shift is one more key press for the target to handle);
    // then the longest ago typed: the barrier that frees them is the oldest, most likely over already.
    std::stable_sort(free.begin(), free.end(), [this](const Place& a, const Place& b) {
        // With epochs proven through 4, key 10 unshifted from epoch 3 comes before key 10 shifted
        // never typed, and key 11 from epoch 6 comes last. A place never typed has epoch 0 and so
        // counts as proven.
        const Slot sa = m_slots.value(indexOf(a)), sb = m_slots.value(indexOf(b));
        const bool provenA = sa.epoch <= m_proven, provenB = sb.epoch <= m_proven;
        if (provenA != provenB)
            return provenA;
        if (provenA && a.shifted != b.shifted)
            return !a.shifted;
        if (sa.epoch != sb.epoch)
            return sa.epoch < sb.epoch;
        if (sa.pressMs != sb.pressMs)
            return sa.pressMs < sb.pressMs;
        return !a.shifted && b.shifted;
    });
    for (qsizetype i = 0; i < unbound.size(); ++i) {
        const Slot slot = m_slots.value(indexOf(free.at(i)));
        result.bindings.append({ free.at(i), unbound.at(i) });
        result.lastEpoch = std::max(result.lastEpoch, slot.epoch);
        result.lastPressMs = std::max(result.lastPressMs, slot.pressMs);
    }
    return result;
}

void SpareKeyPool::bind(Place place, char32_t codePoint)
{
    Slot& slot = m_slots[indexOf(place)];
    if (slot.codePoint)
        m_placeOf.remove(slot.codePoint);
    // A code point lives in one place, so its old slot is emptied. That slot already exists, so
    // the lookup inserts nothing and the reference taken above stays valid.
    if (const auto previous = m_placeOf.constFind(codePoint); previous != m_placeOf.cend())
        m_slots[indexOf(*previous)].codePoint = 0;
    // The epoch and press time stay as they were: they describe the physical key, which the target
    // may still have queued.
    slot.codePoint = codePoint;
    m_placeOf.insert(codePoint, place);
}

void SpareKeyPool::clear()
{
    m_slots.clear();
    m_placeOf.clear();
    m_epochUsed = false;
    // Epoch numbers are not reused after a clear; the earlier ones simply count as proven, as
    // their slots are gone.
    m_proven = m_epoch - 1;
}

void SpareKeyPool::pressed(Place place, qint64 nowMs)
{
    Slot& slot = m_slots[indexOf(place)];
    slot.epoch = m_epoch;
    slot.pressMs = nowMs;
    m_epochUsed = true;
    m_lastPressMs = std::max(m_lastPressMs, nowMs);
}

quint64 SpareKeyPool::closeEpoch()
{
    // An unused epoch stays open, so each closed epoch contains at least one press. 0 is free to
    // mean none because epochs start at 1.
    if (!m_epochUsed)
        return 0;
    m_epochUsed = false;
    return m_epoch++;
}

void SpareKeyPool::provenThrough(quint64 epoch)
{
    m_proven = std::max(m_proven, epoch);
}

quint64 SpareKeyPool::unprovenEpoch() const
{
    if (m_epochUsed)
        return m_epoch;
    // With epoch 5 open and unused, proven 3 gives 4, and proven 4 gives 0.
    return m_proven + 1 < m_epoch ? m_epoch - 1 : 0;
}

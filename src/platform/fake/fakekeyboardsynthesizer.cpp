/*
 * Turns each post into a text entry through record(), which applies the refusals, and simulates
 * modifiers that can be lifted and put back.
 */
#include "platform/fake/fakekeyboardsynthesizer.h"

bool FakeKeyboardSynthesizer::record(const QString& event, const ContinueCheck& shouldContinue)
{
    // A key's down and up are two posts, each asked for separately.
    if (!shouldContinue() || postingFails || !shouldContinue())
        return false;
    events.append(heldModifiers ? event + QStringLiteral(" +held") : event);
    // Runs once the event is in the list, so a callback that makes shouldContinue() false stops
    // the next post, not this one.
    if (afterEvent)
        afterEvent(event);
    return true;
}

bool FakeKeyboardSynthesizer::postCharacter(const QString& cluster, const ContinueCheck& shouldContinue)
{
    return record(QStringLiteral("char:") + cluster, shouldContinue);
}

bool FakeKeyboardSynthesizer::postKey(Key key, const ContinueCheck& shouldContinue)
{
    return record(key == Key::Return ? QStringLiteral("key:Return") : QStringLiteral("key:Tab"), shouldContinue);
}

bool FakeKeyboardSynthesizer::postPasteShortcut(PasteShortcut shortcut, const ContinueCheck& shouldContinue)
{
    switch (shortcut) {
    case PasteShortcut::ControlV:
        return record(QStringLiteral("paste"), shouldContinue);
    case PasteShortcut::ControlShiftV:
        return record(QStringLiteral("paste:ctrl+shift"), shouldContinue);
    case PasteShortcut::ShiftInsert:
        return record(QStringLiteral("paste:shift+insert"), shouldContinue);
    }
    return false;
}

bool FakeKeyboardSynthesizer::liftHeldModifiers()
{
    ++liftCount;
    if (heldModifiers && modifiersLiftable) {
        heldModifiers = false;
        m_lifted = true;
    }
    // True also when nothing was held in the first place.
    return !heldModifiers;
}

void FakeKeyboardSynthesizer::restoreHeldModifiers()
{
    // Only modifiers that liftHeldModifiers() let go come back, and only once per lift.
    if (std::exchange(m_lifted, false))
        heldModifiers = true;
}

#include "platform/fake/fakekeyboardsynthesizer.h"

bool FakeKeyboardSynthesizer::record(const QString& event, const ContinueCheck& shouldContinue)
{
    // A key's down and up are two posts, each asked for separately.
    if (!shouldContinue() || !shouldContinue())
        return false;
    events.append(event);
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

bool FakeKeyboardSynthesizer::postPasteShortcut(bool terminal, const ContinueCheck& shouldContinue)
{
    return record(terminal ? QStringLiteral("paste:terminal") : QStringLiteral("paste"), shouldContinue);
}

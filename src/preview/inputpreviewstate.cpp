/*
 * Filters preview messages by session, then by sequence, and derives from the accepted ones what
 * is visible. Nothing here runs on a timer: a preview expires when its owner asks stillVisible().
 */
#include "preview/inputpreviewstate.h"

bool InputPreviewState::apply(const InputPreviewMessage& message, double now)
{
    // Must come first: retireCurrentSession() leaves sessionID set, so late messages would
    // otherwise pass as the current session's.
    if (retired.contains(message.sessionID))
        return false;
    if (message.sessionID != sessionID) {
        // Only a visible message can start a session; a stray hidden one must not end the current preview.
        if (!message.visible)
            return false;
        if (!sessionID.isEmpty())
            retire(sessionID);
        sessionID = message.sessionID;
        sequence = 0;
    }
    // After 7, a repeated 7 or a late 6 is refused. Hiding messages advance the sequence too, so
    // an older visible one cannot bring the preview back.
    if (message.sequence <= sequence)
        return false;

    sequence = message.sequence;
    // Compared before the text is replaced; a repeat of the same text postpones expiry without
    // counting as activity.
    if (message.text != text)
        lastActivity = now;
    text = message.text;
    listening = message.listening;
    lastUpdate = now;
    if (message.visible && (message.listening || !message.text.isEmpty())) {
        visible = true;
    } else {
        visible = false;
        text.clear();
    }
    return true;
}

bool InputPreviewState::stillVisible(double now)
{
    if (!visible)
        return false;
    if (now - lastUpdate > expirySeconds) {
        clearForHiding();
        return false;
    }
    return true;
}

void InputPreviewState::retireCurrentSession()
{
    if (!sessionID.isEmpty())
        retire(sessionID);
    clearForHiding();
}

void InputPreviewState::clearForHiding()
{
    visible = false;
    listening = false;
    text.clear();
}

void InputPreviewState::retire(const QString& session)
{
    retired.append(session);
    while (retired.size() > maxRetired)
        retired.removeFirst();
}

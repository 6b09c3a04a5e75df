#include "app/shell/closedecision.h"

CloseDecision::Action CloseDecision::decide(const Facts& facts)
{
    if (facts.terminating)
        return Action::Close;
    if (facts.acknowledged)
        return putAway(facts.trayHostPresent);
    if (facts.reminderShowing)
        return Action::Ignore;
    return Action::ShowReminder;
}

CloseDecision::Action CloseDecision::putAway(bool trayHostPresent)
{
    // Hiding without a tray would leave the user no way back but a second launch.
    return trayHostPresent ? Action::Hide : Action::Minimise;
}

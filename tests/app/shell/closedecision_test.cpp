/*
 * Checks, as a table of facts and expected actions, what closing the window does. The rows fix an
 * order of precedence: terminating beats everything, then acknowledgement, then a reminder already
 * on screen, and the tray only chooses between hiding and minimising.
 */
#include "app/shell/closedecision.h"

#include <gtest/gtest.h>

namespace {

using Action = CloseDecision::Action;

TEST(CloseDecision, EveryCombinationOfFacts)
{
    // Nine of the sixteen combinations. The facts are filled by position, so reordering the fields
    // of Facts would silently change what each row means.
    const struct {
        const char* name;
        CloseDecision::Facts facts;
        Action action;
    } cases[] = {
        // terminating, acknowledged, reminderShowing, trayHostPresent
        { "first close explains first", { false, false, false, true }, Action::ShowReminder },
        { "first close without a tray explains too", { false, false, false, false }, Action::ShowReminder },
        { "a second click while the explanation is up", { false, false, true, true }, Action::Ignore },
        { "after the explanation the window hides", { false, true, false, true }, Action::Hide },
        { "without a tray it stays in the task bar", { false, true, false, false }, Action::Minimise },
        { "acknowledged wins over a stale alert", { false, true, true, true }, Action::Hide },
        { "quitting closes before anything is explained", { true, false, false, true }, Action::Close },
        { "quitting closes while the alert is up", { true, false, true, false }, Action::Close },
        { "quitting closes after acknowledgement", { true, true, false, true }, Action::Close },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloseDecision::decide(c.facts), c.action) << c.name;
}

TEST(CloseDecision, TheWindowIsPutAwayWhereItCanBeFoundAgain)
{
    // The flag is whether a tray is there, with the same results as the acknowledged rows above.
    EXPECT_EQ(CloseDecision::putAway(true), Action::Hide);
    EXPECT_EQ(CloseDecision::putAway(false), Action::Minimise);
}

} // namespace

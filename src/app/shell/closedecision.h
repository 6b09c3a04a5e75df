#pragma once

// What a click on the main window's close button does. The application lives in the tray: closing puts the window
// away and the process keeps receiving input; only a close while quitting really closes it.
class CloseDecision {
public:
    enum class Action {
        Close, // let the window close
        Hide, // put it away; the tray brings it back
        Minimise, // no tray to come back from: keep it in the task bar
        ShowReminder, // explain first, then put it away
        Ignore, // the explanation is already on screen
    };

    struct Facts {
        bool terminating = false;
        bool acknowledged = false; // the user has seen the explanation once
        bool reminderShowing = false;
        bool trayHostPresent = true;
    };

    static Action decide(const Facts& facts);
    // How the window goes away once closing is refused.
    static Action putAway(bool trayHostPresent);
};

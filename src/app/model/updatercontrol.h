#pragma once

// The update checker as the coordinator drives it.
class UpdaterControl {
public:
    virtual ~UpdaterControl() = default;
    virtual void setAutomaticChecks(bool enabled) = 0;
    virtual void start() = 0;
    // A phone has connected: the user has paired, so the first automatic check no longer waits.
    virtual void phoneConnected() = 0;
};

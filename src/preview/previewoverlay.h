#pragma once

#include "preview/inputpreviewstate.h"

// The coordinator's handle on the live preview: the floating capsule on a desktop, state only without a display.
// Main thread only.
class PreviewOverlay {
public:
    virtual ~PreviewOverlay() = default;

    // Applies the message and shows, updates or hides the preview accordingly.
    virtual void show(const InputPreviewMessage& message) = 0;
    // Hides at once, without fading out.
    virtual void hide() = 0;
    // The previewed input has arrived: its session may not show again.
    void retireAndHide()
    {
        mutableState().retireCurrentSession();
        hide();
    }
    // The services stop: nothing stays shown and no timer runs.
    void stop() { hide(); }

    virtual const InputPreviewState& state() const = 0;

protected:
    virtual InputPreviewState& mutableState() = 0;
};

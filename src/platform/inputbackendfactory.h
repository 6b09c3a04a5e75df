#pragma once

#include "app/shell/commandlineoptions.h"
#include "platform/inputbackend.h"

// The backend to build, and why (for the diagnostics line).
struct InputChoice {
    CommandLineOptions::Input input = CommandLineOptions::Input::None;
    QString reason;
};

// Resolves Auto by probing what the session offers: in a Wayland session the compositor's virtual keyboard when it
// offers one, else the RemoteDesktop portal; in an X11 session XTest when the display has it, else none. A forced
// choice is kept, with the option as its reason.
InputChoice chooseInput(CommandLineOptions::Input requested);

// Builds the backend chosen (Auto is resolved first). Call on the main thread once the application object exists;
// the X11 clipboard needs a QGuiApplication.
InputBackend createInputBackend(CommandLineOptions::Input input, const QString& reason = {});
inline InputBackend createInputBackend(const InputChoice& choice)
{
    return createInputBackend(choice.input, choice.reason);
}

#pragma once

#include "app/shell/commandlineoptions.h"
#include "platform/inputbackend.h"

// Builds the backend chosen on the command line (Auto: X11 when a display with XTEST is reachable, else none).
// Call on the main thread once the application object exists; the X11 clipboard needs a QGuiApplication.
InputBackend createInputBackend(CommandLineOptions::Input input);

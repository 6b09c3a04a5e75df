#pragma once

#include "platform/inputbackend.h"

// The RemoteDesktop portal (GNOME, KDE): keys after the user's consent. `reason` says why it was chosen.
InputBackend portalBackend(const QString& reason);

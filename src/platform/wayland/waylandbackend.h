#pragma once

#include "platform/inputbackend.h"

// The compositor's virtual keyboard and data-control clipboard (wlroots desktops). `reason` says why it was chosen.
InputBackend waylandBackend(const QString& reason);

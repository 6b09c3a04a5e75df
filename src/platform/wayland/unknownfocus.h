#pragma once

#include "platform/frontmostapplication.h"

// What can be said where the desktop does not tell which window has the focus: this process's own window when one
// of them has it (Qt knows its own keyboard focus), else an application that is unknown but not absent.
FrontmostApp unknownFocus();

#pragma once

#include "platform/frontmostapplication.h"

#include <memory>

// The focused application as this Wayland desktop lets a client know it.
std::shared_ptr<FrontmostApplication> createWaylandFrontmostApplication();

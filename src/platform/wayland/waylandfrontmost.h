#pragma once

#include "platform/frontmostapplication.h"

#include <memory>

// The focused application as this Wayland desktop lets a client know it; backends alive at the same time share one.
std::shared_ptr<FrontmostApplication> createWaylandFrontmostApplication();

/*
 * Returns what the X11 lookup finds, and replaces an empty result with unknownFocus().
 */
#include "platform/wayland/xwaylandfrontmostapplication.h"

#include "platform/wayland/unknownfocus.h"
#include "platform/x11/x11frontmostapplication.h"

XwaylandFrontmostApplication::XwaylandFrontmostApplication(Clock& clock)
    : m_x11(std::make_unique<X11FrontmostApplication>(clock))
{
}

// Defined here because the header only forward-declares the class that the unique_ptr has to
// delete.
XwaylandFrontmostApplication::~XwaylandFrontmostApplication() = default;

std::optional<FrontmostApp> XwaylandFrontmostApplication::current()
{
    if (const std::optional<FrontmostApp> app = m_x11->current())
        return app;
    return unknownFocus();
}

#pragma once

#include "platform/clock.h"
#include "platform/frontmostapplication.h"

#include <memory>

class X11FrontmostApplication;

// The focus as Xwayland sees it, where the compositor says nothing: _NET_ACTIVE_WINDOW names the X11 window that has
// the focus, and is empty when a Wayland window has it, which is then unknown rather than absent. So is the focus
// while Xwayland is away.
class XwaylandFrontmostApplication final : public FrontmostApplication {
public:
    explicit XwaylandFrontmostApplication(Clock& clock = Clock::system());
    ~XwaylandFrontmostApplication() override;

    std::optional<FrontmostApp> current() override;

private:
    std::unique_ptr<X11FrontmostApplication> m_x11;
};

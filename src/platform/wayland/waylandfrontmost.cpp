#include "platform/wayland/waylandfrontmost.h"

#include "platform/stdout/fixedfrontmostapplication.h"

std::shared_ptr<FrontmostApplication> createWaylandFrontmostApplication()
{
    FrontmostApp unknown;
    unknown.focusKnown = false;
    return std::make_shared<FixedFrontmostApplication>(unknown);
}

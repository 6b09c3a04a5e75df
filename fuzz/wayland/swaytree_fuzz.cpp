// A GET_TREE reply from sway, read for the focused window.
#include "platform/wayland/swayfocusedwindow.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const SwayFocusedWindow focused
        = SwayFocusedWindow::fromTree(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // Only a view names a process or a class.
    if (focused.outcome != SwayFocusedWindow::Outcome::Window
        && (focused.pid != 0 || focused.id != 0 || !focused.appId.isEmpty()))
        __builtin_trap();
    const FrontmostApp app = focused.toApp(focused.pid);
    if (app.pid < 0 || (app.isOwn && app.pid == 0))
        __builtin_trap();
    return 0;
}

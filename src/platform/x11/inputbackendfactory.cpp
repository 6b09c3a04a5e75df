#include "platform/inputbackendfactory.h"

#include "platform/portal/portalbackend.h"
#include "platform/stdout/fixedfrontmostapplication.h"
#include "platform/stdout/fixedpermissionprobe.h"
#include "platform/stdout/memoryclipboard.h"
#include "platform/stdout/noinputkeyboardsynthesizer.h"
#include "platform/stdout/stdoutkeyboardsynthesizer.h"
#include "platform/wayland/waylandbackend.h"
#include "platform/x11/x11clipboard.h"
#include "platform/x11/x11display.h"
#include "platform/x11/x11frontmostapplication.h"
#include "platform/x11/x11keyboardsynthesizer.h"
#include "platform/x11/x11permissionprobe.h"

namespace {

InputBackend stdoutBackend()
{
    auto clipboard = std::make_shared<MemoryClipboard>();
    PermissionFacts facts;
    facts.granted = true;
    facts.input = QStringLiteral("stdout");
    // The output stream stands for the frontmost application; it is never this process's own window.
    return InputBackend { std::make_shared<StdoutKeyboardSynthesizer>(clipboard), clipboard,
        std::make_shared<FixedFrontmostApplication>(FrontmostApp { 0, 1, false, PasteShortcut::ControlV }),
        std::make_shared<FixedPermissionProbe>(facts) };
}

InputBackend noneBackend()
{
    PermissionFacts facts;
    facts.input = QStringLiteral("none");
    // Recorded so that the status can say why nothing is typed here.
    const X11DisplayProbe display = probeX11Display();
    facts.display = display.displayName;
    facts.displayReachable = display.reachable;
    facts.hasXTest = display.hasXTest;
    return InputBackend { std::make_shared<NoInputKeyboardSynthesizer>(), std::make_shared<MemoryClipboard>(),
        std::make_shared<FixedFrontmostApplication>(std::nullopt), std::make_shared<FixedPermissionProbe>(facts) };
}

InputBackend x11Backend()
{
    return InputBackend { std::make_shared<X11KeyboardSynthesizer>(), std::make_shared<X11Clipboard>(),
        std::make_shared<X11FrontmostApplication>(), std::make_shared<X11PermissionProbe>() };
}

} // namespace

InputBackend createInputBackend(CommandLineOptions::Input input)
{
    switch (input) {
    case CommandLineOptions::Input::Stdout:
        return stdoutBackend();
    case CommandLineOptions::Input::None:
        return noneBackend();
    case CommandLineOptions::Input::X11:
        return x11Backend();
    case CommandLineOptions::Input::Wayland:
        return waylandBackend(QStringLiteral("--input wayland"));
    case CommandLineOptions::Input::Portal:
        return portalBackend(QStringLiteral("--input portal"));
    case CommandLineOptions::Input::Auto:
        break;
    }
    const X11DisplayProbe display = probeX11Display();
    return display.reachable && display.hasXTest ? x11Backend() : noneBackend();
}

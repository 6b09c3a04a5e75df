/*
 * Decides how input reaches other applications and assembles the matching set of synthesizer,
 * clipboard, focus lookup and permission probe. An explicit request is taken as it is, while Auto
 * is settled by probing the session: Wayland first, then the X display. The reason text found
 * along the way travels with the choice into the backends that take one, so it can be reported
 * later.
 */
#include "platform/inputbackendfactory.h"

#include "platform/portal/portalbackend.h"
#include "platform/stdout/fixedfrontmostapplication.h"
#include "platform/stdout/fixedpermissionprobe.h"
#include "platform/stdout/memoryclipboard.h"
#include "platform/stdout/noinputkeyboardsynthesizer.h"
#include "platform/stdout/stdoutkeyboardsynthesizer.h"
#include "platform/wayland/waylandbackend.h"
#include "platform/wayland/waylandconnection.h"
#include "platform/x11/x11clipboard.h"
#include "platform/x11/x11display.h"
#include "platform/x11/x11frontmostapplication.h"
#include "platform/x11/x11keyboardsynthesizer.h"
#include "platform/x11/x11permissionprobe.h"

namespace {

InputBackend stdoutBackend()
{
    // The synthesizer and the backend share one clipboard object, so text stored through the
    // backend is on the same clipboard that the synthesizer was given.
    auto clipboard = std::make_shared<MemoryClipboard>();
    PermissionFacts facts;
    facts.granted = true;
    facts.input = QStringLiteral("stdout");
    // The output stream stands for the frontmost application; it is never this process's own window.
    return InputBackend { std::make_shared<StdoutKeyboardSynthesizer>(clipboard), clipboard,
        std::make_shared<FixedFrontmostApplication>(FrontmostApp { 0, 1, false, PasteShortcut::ControlV }),
        std::make_shared<FixedPermissionProbe>(facts) };
}

// Keeps the backend complete when input is not possible: each part is a working object, so callers
// need no null checks. The clipboard lives in memory, the focus is fixed to none, and the facts
// carry the reason and leave the granted flag at its default.
InputBackend noneBackend(const QString& reason)
{
    PermissionFacts facts;
    facts.input = QStringLiteral("none");
    facts.reason = reason;
    // Recorded so that the status can say why nothing is typed here.
    const X11DisplayProbe display = probeX11Display();
    facts.display = display.displayName;
    facts.displayReachable = display.reachable;
    facts.hasXTest = display.hasXTest;
    return InputBackend { std::make_shared<NoInputKeyboardSynthesizer>(), std::make_shared<MemoryClipboard>(),
        std::make_shared<FixedFrontmostApplication>(std::nullopt), std::make_shared<FixedPermissionProbe>(facts) };
}

InputBackend x11Backend(const QString& reason)
{
    return InputBackend { std::make_shared<X11KeyboardSynthesizer>(), std::make_shared<X11Clipboard>(),
        std::make_shared<X11FrontmostApplication>(), std::make_shared<X11PermissionProbe>(reason) };
}

// Names the option that forced an input, as the reason when no other is known. Auto forces nothing
// and gives an empty string.
QString optionReason(CommandLineOptions::Input input)
{
    switch (input) {
    case CommandLineOptions::Input::X11:
        return QStringLiteral("--input x11");
    case CommandLineOptions::Input::Wayland:
        return QStringLiteral("--input wayland");
    case CommandLineOptions::Input::Portal:
        return QStringLiteral("--input portal");
    case CommandLineOptions::Input::Stdout:
        return QStringLiteral("--input stdout");
    case CommandLineOptions::Input::None:
        return QStringLiteral("--input none");
    case CommandLineOptions::Input::Auto:
        break;
    }
    return {};
}

} // namespace

// Does not return Auto for any listed input, which createInputBackend() relies on. For example,
// Auto outside Wayland, with a reachable display that lacks XTest, gives None with "x11-session
// no-xtest".
InputChoice chooseInput(CommandLineOptions::Input requested)
{
    if (requested != CommandLineOptions::Input::Auto)
        return InputChoice { requested, optionReason(requested) };
    // What the compositor offers decides, not the desktop's name; XTest never reaches native Wayland windows.
    if (waylandSessionRunning()) {
        if (WaylandConnection::compositorOffersVirtualKeyboard())
            return InputChoice { CommandLineOptions::Input::Wayland,
                QStringLiteral("wayland-session virtual-keyboard") };
        return InputChoice { CommandLineOptions::Input::Portal, QStringLiteral("wayland-session no-virtual-keyboard") };
    }
    const X11DisplayProbe display = probeX11Display();
    // Reachability is tested first because the probe also reports no XTest for an unreachable
    // display; the other order would give the wrong reason.
    if (!display.reachable)
        return InputChoice { CommandLineOptions::Input::None, QStringLiteral("no-display") };
    if (!display.hasXTest)
        return InputChoice { CommandLineOptions::Input::None, QStringLiteral("x11-session no-xtest") };
    return InputChoice { CommandLineOptions::Input::X11, QStringLiteral("x11-session xtest") };
}

InputBackend createInputBackend(CommandLineOptions::Input input, const QString& reason)
{
    // Auto must be resolved before the switch, which has no backend for it. The choice brings its
    // own reason, so the one passed in is not used.
    if (input == CommandLineOptions::Input::Auto)
        return createInputBackend(chooseInput(input));
    // An empty reason means the caller forced the input: X11 with no reason becomes "--input x11".
    const QString why = reason.isEmpty() ? optionReason(input) : reason;
    switch (input) {
    case CommandLineOptions::Input::Stdout:
        return stdoutBackend();
    case CommandLineOptions::Input::None:
        return noneBackend(why);
    case CommandLineOptions::Input::X11:
        return x11Backend(why);
    case CommandLineOptions::Input::Wayland:
        return waylandBackend(why);
    case CommandLineOptions::Input::Portal:
        return portalBackend(why);
    // Already handled above; listed without a default label so that the compiler can warn when a
    // new input has no case.
    case CommandLineOptions::Input::Auto:
        break;
    }
    return noneBackend(why);
}

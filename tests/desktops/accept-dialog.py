#!/usr/bin/python3
"""accept-dialog.py [SECONDS | --watch]: waits for the desktop's remote-control consent dialog and grants it
through AT-SPI, as a user would (ticks what must be ticked, presses Share). Prints what it pressed; exits 1 when no
dialog showed within SECONDS (default 30). With --watch it answers every dialog until it is killed."""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

GRANTING = ("Share", "Allow", "Accept", "Start", "OK")
DIALOG_APPS = ("xdg-desktop-portal-gnome", "xdg-desktop-portal-kde")


def buttons(node, depth=0):
    if node is None or depth > 30:
        return
    try:
        role = node.get_role()
        count = node.get_child_count()
    except Exception:
        return
    if role in (Atspi.Role.PUSH_BUTTON, Atspi.Role.CHECK_BOX, Atspi.Role.TOGGLE_BUTTON):
        yield node
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from buttons(child, depth + 1)


def press(button):
    try:
        if Atspi.Action.get_n_actions(button) > 0:
            return Atspi.Action.do_action(button, 0)
    except Exception as e:
        print(f"accept-dialog: {button.get_name()!r}: {e}", file=sys.stderr, flush=True)
    return False


def answer(wanted, watch):
    """One look at the desktop's applications; True once a granting button was pressed."""
    pressed = False
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        name = app.get_name() or ""
        if name not in DIALOG_APPS:
            continue
        controls = list(buttons(app))
        for box in controls:
            # GNOME asks whether the session may control the keyboard; Share stays greyed until it is ticked.
            if box.get_role() == Atspi.Role.CHECK_BOX and not box.get_state_set().contains(Atspi.StateType.CHECKED):
                press(box)
                print(f"accept-dialog: ticked {box.get_name()!r} in {name}", flush=True)
        for button in controls:
            if button.get_role() != Atspi.Role.PUSH_BUTTON:
                continue
            if not button.get_state_set().contains(Atspi.StateType.SENSITIVE):
                continue
            # GTK names a button by its mnemonic and its label: "_Share Share".
            words = {w.replace("_", "") for w in (button.get_name() or "").split()}
            if words & set(wanted) and press(button):
                print(f"accept-dialog: pressed {button.get_name()!r} in {name}", flush=True)
                pressed = True
                if not watch:
                    return True
    return pressed


def main():
    watch = sys.argv[1:2] == ["--watch"]
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 and not watch else 30
    wanted = GRANTING
    Atspi.init()
    deadline = time.monotonic() + seconds
    while watch or time.monotonic() < deadline:
        try:
            if answer(wanted, watch):
                if not watch:
                    return 0
                time.sleep(1)
        except Exception as e:  # an application that went away while it was looked at
            print(f"accept-dialog: {e}", file=sys.stderr, flush=True)
        time.sleep(0.3)
    print("accept-dialog: no consent dialog appeared", file=sys.stderr, flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())

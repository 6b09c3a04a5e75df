#!/usr/bin/python3
"""portal-type.py keys FILE | paste | hold: a RemoteDesktop portal client of the test's own. `keys` sends every
character of FILE as a keysym (Return for a line feed, Tab for a tab); `paste` sends Ctrl+V as evdev keycodes (the
caller sets the clipboard); `hold` holds Ctrl down, prints "held", and lets it go when standard input closes.
Waits for the consent dialog to be answered and sends a warm-up key first. Exits 0 when every call was accepted,
3 when consent was refused, 4 when there is no portal."""

import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

BUS = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.RemoteDesktop"
REQUEST = "org.freedesktop.portal.Request"
KEYBOARD = 1
CTRL, V, RETURN, TAB, SHIFT = 29, 47, 28, 15, 42


def keysym(ch):
    cp = ord(ch)
    if ch == "\n":
        return None
    if 0x20 <= cp <= 0x7E or 0xA0 <= cp <= 0xFF:
        return cp
    return 0x01000000 + cp


def main():
    mode = sys.argv[1]
    text = open(sys.argv[2], encoding="utf-8").read() if mode == "keys" else ""
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    try:
        portal = dbus.Interface(bus.get_object(BUS, PATH), IFACE)
        version = bus.get_object(BUS, PATH).Get(IFACE, "version", dbus_interface=dbus.PROPERTIES_IFACE)
    except dbus.DBusException as e:
        print(f"portal-type: no RemoteDesktop portal: {e.get_dbus_name()}", file=sys.stderr)
        return 4
    print(f"portal-type: RemoteDesktop version {int(version)}", file=sys.stderr)
    sender = bus.get_unique_name()[1:].replace(".", "_")
    counter = [0]

    def request(call, *args):
        counter[0] += 1
        token = f"t{counter[0]}"
        handle = f"/org/freedesktop/portal/desktop/request/{sender}/{token}"
        result = {}

        def on_response(code, results):
            result["code"] = int(code)
            result["results"] = results
            loop.quit()

        match = bus.add_signal_receiver(on_response, "Response", REQUEST, BUS, handle)
        options = dict(args[-1])
        options["handle_token"] = token
        call(*args[:-1], options)
        loop.run()
        match.remove()
        return result["code"], result["results"]

    code, results = request(portal.CreateSession, {"session_handle_token": "s1"})
    if code != 0:
        print(f"portal-type: CreateSession answered {code}", file=sys.stderr)
        return 3
    session = dbus.ObjectPath(results["session_handle"])
    code, _ = request(portal.SelectDevices, session, {"types": dbus.UInt32(KEYBOARD)})
    if code != 0:
        print(f"portal-type: SelectDevices answered {code}", file=sys.stderr)
        return 3
    code, results = request(portal.Start, session, "", {})
    if code != 0:
        print(f"portal-type: Start answered {code} (consent refused)", file=sys.stderr)
        return 3
    print(f"portal-type: granted devices {int(results.get('devices', 0))}", file=sys.stderr)

    def code_key(keycode, pressed):
        portal.NotifyKeyboardKeycode(session, {}, keycode, dbus.UInt32(1 if pressed else 0))

    def tap(keycode):
        code_key(keycode, True)
        code_key(keycode, False)

    def sym_key(sym):
        portal.NotifyKeyboardKeysym(session, {}, sym, dbus.UInt32(1))
        portal.NotifyKeyboardKeysym(session, {}, sym, dbus.UInt32(0))

    # The first key of a session is lost and focus comes back a moment after the dialog closes.
    tap(SHIFT)
    time.sleep(0.8)
    if mode == "hold":
        code_key(CTRL, True)
        print("held", flush=True)
        sys.stdin.read()
        code_key(CTRL, False)
    elif mode == "paste":
        code_key(CTRL, True)
        tap(V)
        code_key(CTRL, False)
    else:
        for ch in text:
            if ch == "\n":
                tap(RETURN)
            elif ch == "\t":
                tap(TAB)
            else:
                sym_key(keysym(ch))
            time.sleep(0.01)
    time.sleep(0.5)
    return 0


if __name__ == "__main__":
    sys.exit(main())

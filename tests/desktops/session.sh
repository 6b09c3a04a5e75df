#!/bin/bash
# session.sh gnome|kde DELIVERER RUNS: as the test user on a private session bus. Starts the headless compositor with
# Xwayland and the portal, then runs the table. Session logs go to results/DESKTOP.*.log.
set -euo pipefail

desktop=$1
deliverer=$2
runs=$3
here=/opt/tessory-desktops
logs=$here/results/$desktop

export XDG_RUNTIME_DIR=/tmp/rt-tester
install -d -m 0700 "$XDG_RUNTIME_DIR"
export XDG_SESSION_TYPE=wayland
# Qt applications (the probes, KDE's portal dialogs) show on AT-SPI only when asked.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
case $desktop in
gnome)
    export XDG_CURRENT_DESKTOP=GNOME
    ;;
kde)
    export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
    ;;
esac
dbus-update-activation-environment XDG_RUNTIME_DIR XDG_SESSION_TYPE XDG_CURRENT_DESKTOP QT_LINUX_ACCESSIBILITY_ALWAYS_ON \
    ${KDE_FULL_SESSION:+KDE_FULL_SESSION KDE_SESSION_VERSION}

case $desktop in
gnome)
    gnome-shell --headless --virtual-monitor 1280x800 --wayland >"$logs.compositor.log" 2>&1 &
    ;;
kde)
    kwin_wayland --virtual --xwayland --width 1280 --height 800 --socket wayland-0 --no-lockscreen \
        >"$logs.compositor.log" 2>&1 &
    ;;
esac
compositor=$!

wait_for() { # SECONDS TEST...
    local tries=$(($1 * 5))
    shift
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        kill -0 "$compositor" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}
wait_for 30 test -S "$XDG_RUNTIME_DIR/wayland-0" || {
    echo "session: the $desktop compositor did not come up (see $logs.compositor.log)" >&2
    exit 1
}
export WAYLAND_DISPLAY=wayland-0
# GNOME starts Xwayland on the first X11 client, KDE at once; either way its socket shows in /tmp/.X11-unix.
[ "$desktop" = gnome ] && (DISPLAY=:0 timeout 20 xprop -root >/dev/null 2>&1 || true)
wait_for 30 compgen -G '/tmp/.X11-unix/X*' >/dev/null || {
    echo "session: no Xwayland display" >&2
    exit 1
}
DISPLAY=:$(basename "$(compgen -G '/tmp/.X11-unix/X*' | head -1)" | tr -d X)
export DISPLAY
# Xwayland admits only clients with the compositor's cookie; both write it into the runtime folder.
XAUTHORITY=$(compgen -G "$XDG_RUNTIME_DIR/.mutter-Xwaylandauth.*" || compgen -G "$XDG_RUNTIME_DIR/xauth_*" || true)
XAUTHORITY=${XAUTHORITY%%$'\n'*}
export XAUTHORITY
dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY

if [ "$desktop" = gnome ]; then
    # The shell opens on the overview, which keeps the keyboard from every window: leave it, as a user would.
    wait_for 30 gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell \
        -m org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' >/dev/null 2>&1 || {
        echo "session: GNOME Shell did not answer on D-Bus" >&2
        exit 1
    }
fi
gdbus wait --session --activate org.freedesktop.portal.Desktop --timeout 60 || {
    echo "session: xdg-desktop-portal did not start" >&2
    exit 1
}

# Every key sent through the portal, with its time, for reading a row that went wrong.
dbus-monitor --session "type='method_call',interface='org.freedesktop.portal.RemoteDesktop'" >"$logs.portal-calls.log" 2>&1 &
# How Tessory loads its focus script into KWin, and what KWin answers (errors included).
[ "$desktop" = kde ] && dbus-monitor --session "type='method_call',interface='org.kde.kwin.Scripting'" \
    "type='method_call',interface='org.kde.kwin.Script'" "type='error'" >"$logs.kwin-scripting.log" 2>&1 &

# Every consent dialog of the session is answered as a user would answer it.
python3 "$here/accept-dialog.py" --watch >"$logs.accept.log" 2>&1 &

status=0
python3 "$here/table.py" "$desktop" "$deliverer" "$here/results" "$runs" || status=$?
kill "$compositor" 2>/dev/null || true
exit $status

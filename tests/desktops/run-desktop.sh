#!/bin/bash
# run-desktop.sh gnome|kde DELIVERER RUNS: inside the desktop test root, as root. Starts a private system bus, then the
# desktop's session as the unprivileged user `tester` on a private session bus, which runs the table.
set -euo pipefail

desktop=$1
deliverer=$2
runs=$3
here=/opt/tessory-desktops

# A fresh home for every desktop: nothing one session's Tessory or desktop kept reaches the next.
id tester >/dev/null 2>&1 || useradd -M -u 1500 -s /bin/bash tester
rm -rf /home/tester
install -d -o tester -g tester -m 0700 /home/tester
install -d -m 1777 /tmp/.X11-unix
install -d -m 0755 /run/dbus
dbus-daemon --system --fork

# The packaged kwin_wayland carries cap_sys_resource, which a container refuses to exec; a copy (no capability)
# keeps the name KWin looks itself up by.
install -d "$here/bin"
cp /usr/bin/kwin_wayland "$here/bin/kwin_wayland"

install -d -m 0777 "$here/results"
rm -f "$here/results/$desktop".*
exec setpriv --reuid=1500 --regid=1500 --init-groups \
    env -i HOME=/home/tester PATH="$here/bin:/usr/bin:/bin" LANG=C.UTF-8 \
    dbus-run-session -- "$here/session.sh" "$desktop" "$deliverer" "$runs"

#!/usr/bin/env bash
# test-wayland-desktops.sh [--root DIR] [--deliverer tessory|client] [--runs N] [gnome] [kde]
#
# Runs the Wayland delivery table on headless GNOME and KDE sessions: a mixed multi-line text (CJK, emoji with
# joiners and skin tones, combining marks, tabs, line feeds) typed and pasted into a Qt Wayland field and a Qt X11
# field under Xwayland, with nothing or Ctrl held, and the clipboard mode read back; each field compared byte for
# byte. GNOME's consent dialog is answered through AT-SPI. On KDE, with the real Tessory, the focus rows compare what
# Tessory logs as focused (process, class) with the focused window's process, and check its KWin script is unloaded.
#
# The desktops live in a Debian 12 root of their own (debootstrap; about 600 packages, built once and reused from
# DIR, default build/desktops-root), entered in private mount, network and PID namespaces, so that nothing of them
# (portals, accessibility bus, port 8888, X displays) reaches this machine's desktop tests. Not part of
# scripts/test.sh. Needs root.
#
# --deliverer tessory (default): the real `tessory --headless`, with the input backend its probing picks, receives
#   the text from `tessory-phone` and delivers it. --deliverer client: the test's own portal client does what the
#   desktop lets any portal client do, without Tessory.
#
# --runs N: the table N times on each desktop (a Tessory, and its consent, for each), to tell a desktop's limit
#   from a race.
#
# Prints one line per row: exact, or what arrived. Exit status: 0 when the table ran (rows that are limits of a
# desktop are reported, not failed), 1 when a session or the root could not be set up, 2 for a bad command line.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
root=${TESSORY_DESKTOPS_ROOT:-$here/build/desktops-root}
deliverer=tessory
runs=1
desktops=()
while (($#)); do
    case $1 in
    --root)
        root=$2
        shift 2
        ;;
    --deliverer)
        deliverer=$2
        shift 2
        ;;
    --runs)
        runs=$2
        shift 2
        ;;
    gnome | kde)
        desktops+=("$1")
        shift
        ;;
    -h | --help)
        sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "usage: test-wayland-desktops.sh [--root DIR] [--deliverer tessory|client] [--runs N] [gnome] [kde]" >&2
        exit 2
        ;;
    esac
done
case $deliverer in tessory | client) ;; *)
    echo "test-wayland-desktops: --deliverer is tessory or client" >&2
    exit 2
    ;;
esac
[[ $runs =~ ^[1-9][0-9]?$ ]] || {
    echo "test-wayland-desktops: --runs is a number from 1 to 99" >&2
    exit 2
}
((${#desktops[@]})) || desktops=(gnome kde)
if [ "$(id -u)" -ne 0 ]; then
    echo "test-wayland-desktops: run as root (it builds a root with debootstrap and enters it)" >&2
    exit 1
fi

# What the sessions need inside the root: the two desktops with their portals, AT-SPI, Xwayland, software GL,
# clipboard tools, fonts, and the libraries of the programs under test.
root_packages=(
    dbus dbus-x11 python3 python3-gi python3-dbus gir1.2-atspi-2.0 at-spi2-core libglib2.0-bin
    gnome-shell xdg-desktop-portal xdg-desktop-portal-gnome gsettings-desktop-schemas
    kwin-wayland xdg-desktop-portal-kde qtwayland5
    xwayland libgl1-mesa-dri x11-utils xclip wl-clipboard xterm fonts-dejavu-core fonts-noto-cjk
    qt6-wayland qt6-qpa-plugins
)

step() { echo "== $*" >&2; }

# 1. The programs under test, built here (the root only runs them).
"$here/scripts/install-deps.sh" test
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
command -v ccache >/dev/null || unset CMAKE_CXX_COMPILER_LAUNCHER
step "building tessory, tessory-phone and the probe"
(cd "$here" && cmake --preset default >/dev/null && cmake --build build -j4 --target tessory tessory-phone tessory_probe)
programs=("$here/build/src/app/shell/tessory" "$here/build/tools/phone/tessory-phone"
    "$here/build/tests/delivery/tessory_probe")

# 2. The root, made once. Its marker names the package list, so a changed list installs again.
command -v debootstrap >/dev/null || {
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap
}
# Libraries the programs link, by the packages that hold them here (the same release as the root); merged /usr
# means dpkg knows a library under either /lib or /usr/lib.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
mapfile -t libraries < <(ldd "${programs[@]}" | awk '/=> \//{print $3}' | sed 's|.*/||' | sort -u |
    sed 's|^|*/|' | xargs -r dpkg -S 2>/dev/null | grep -E ": (/usr)?/lib/$multiarch/[^/]+$" |
    cut -d: -f1 | sed 's/,.*//' | sort -u)
wanted="${root_packages[*]} ${libraries[*]}"
if [ "$(cat "$root/.tessory-packages" 2>/dev/null)" != "$wanted" ]; then
    if [ ! -x "$root/bin/bash" ]; then
        step "debootstrap bookworm into $root"
        mkdir -p "$root"
        debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >&2 ||
            { echo "test-wayland-desktops: debootstrap failed" >&2; exit 1; }
    fi
    step "installing the desktops into the root (about 600 packages the first time)"
    # shellcheck disable=SC2086
    "$here/tests/desktops/in-root.sh" --host-network "$root" env DEBIAN_FRONTEND=noninteractive bash -c \
        "apt-get update -q && apt-get install -y -q --no-install-recommends $wanted" >&2 ||
        { echo "test-wayland-desktops: installing into the root failed" >&2; exit 1; }
    echo "$wanted" >"$root/.tessory-packages"
fi

# 3. The programs and the session helpers, copied in fresh every run.
rm -rf "$root/opt/tessory-desktops"
install -d "$root/opt/tessory-desktops/bin"
cp "${programs[@]}" "$root/opt/tessory-desktops/bin/"
cp "$here"/tests/desktops/*.sh "$here"/tests/desktops/*.py "$root/opt/tessory-desktops/"
missing=$("$here/tests/desktops/in-root.sh" "$root" bash -c 'ldd /opt/tessory-desktops/bin/* | grep "not found" || true')
[ -z "$missing" ] || {
    echo "test-wayland-desktops: libraries missing in the root: $missing" >&2
    exit 1
}

# 4. The table, one desktop at a time.
results=$here/build/desktops-results
rm -rf "$results"
mkdir -p "$results"
failed=0
for desktop in "${desktops[@]}"; do
    step "$desktop: session and table (deliverer: $deliverer)"
    start=$(date +%s)
    if ! timeout $((600 + runs * 900)) "$here/tests/desktops/in-root.sh" "$root" \
        /opt/tessory-desktops/run-desktop.sh "$desktop" "$deliverer" "$runs"; then
        echo "test-wayland-desktops: the $desktop session failed (logs in $results)" >&2
        failed=1
    fi
    cp "$root/opt/tessory-desktops/results/$desktop".* "$results/" 2>/dev/null || true
    echo "   $desktop took $(($(date +%s) - start)) s" >&2
done

# 5. The results.
python3 - "$results" "${desktops[@]}" <<'EOF'
import json, sys
results = sys.argv[1]
for desktop in sys.argv[2:]:
    try:
        rows = [json.loads(line) for line in open(f"{results}/{desktop}.jsonl", encoding="utf-8")]
    except OSError:
        print(f"{desktop}: no results")
        continue
    runs = max((row.get("run", 1) for row in rows), default=0)
    print(f"\n{desktop} (deliverer: {rows[0]['deliverer'] if rows else '?'}, {runs} run{'s' if runs != 1 else ''})")
    for name in dict.fromkeys(row["row"] for row in rows):
        same = [row for row in rows if row["row"] == name]
        exact = sum(1 for row in same if row.get("exact"))
        others = dict.fromkeys(
            row["outcome"] + (f" [ack: {row['ack']}]" if "ack" in row else "") for row in same if not row.get("exact"))
        # What went through the portal for the row: keys, Ctrl+V, or both.
        sent = ", ".join(dict.fromkeys(row["sent"] for row in same if row.get("sent")))
        sent = f" [sent: {sent}]" if sent else ""
        if name == "backend chosen":
            print(f"  {name:<45} {same[0]['outcome']}")
        elif name.startswith("focus: ") and exact == len(same):
            # What Tessory believed, from the last run.
            print(f"  {name:<45} exact ({exact} of {len(same)}): {same[-1]['outcome']}")
        elif exact == len(same):
            print(f"  {name:<45} exact ({exact} of {len(same)}){sent}")
        else:
            print(f"  {name:<45} exact {exact} of {len(same)}; otherwise: " + " | ".join(others) + sent)
EOF
exit $failed

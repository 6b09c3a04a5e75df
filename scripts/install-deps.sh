#!/usr/bin/env bash
# Installs what Tessory needs on Debian 12: `install-deps.sh run` what building and running need (scripts/run.sh),
# `install-deps.sh test` that and everything the tests, benchmarks, fuzzing and packaging use (scripts/test.sh).
# Idempotent: returns at once when every package is already present.
set -euo pipefail

what=${1:-test}
case $what in
run | test) ;;
*)
    echo "usage: install-deps.sh [run|test]" >&2
    exit 2
    ;;
esac

# Building and running.
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-qpa-plugins libqt6opengl6-dev
    qcoro-qt6-dev libqrencode-dev libicu-dev libssl-dev
    libhiredis-dev prometheus-cpp-dev rapidjson-dev
    libx11-dev libxtst-dev libxfixes-dev libxkbcommon-dev libxkbcommon-x11-dev libxres-dev
    libwayland-dev libwayland-bin qt6-wayland
    librsvg2-bin ca-certificates
    fonts-dejavu-core fonts-noto-cjk
)

# Tests, benchmarks, fuzzing and packaging.
test_packages=(
    git
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev
    xvfb xauth x11-xkb-utils xdotool xclip zbar-tools dbus dbus-x11 libnotify-bin
    zenity xterm xfce4-terminal kwrite
    openbox trayer imagemagick
    sway xwayland grim wl-clipboard
    qt6-declarative-dev foot alacritty kitty x11-xserver-utils
    python3 python3-websockets openssl chromium
    redis-server
    desktop-file-utils appstream lintian dpkg-dev file man-db
    ufw python3-firewall
)

if [ "$what" = test ]; then
    packages+=("${test_packages[@]}")
    # Node comes from the machine when it has one (its npm would conflict with Debian's).
    if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
        packages+=(nodejs npm)
    fi
fi

# One query for all of them; a package dpkg has never heard of is missing too.
declare -A installed
while read -r name status; do
    [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
    if [ -z "${installed[$p]:-}" ]; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    if [ "$(id -u)" -ne 0 ]; then
        echo "install-deps: missing packages: ${missing[*]} (run as root, or install them yourself)" >&2
        exit 1
    fi
    echo "install-deps: installing ${#missing[@]} packages" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node's ws client, used only by the interoperation tests.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$what" = test ] && [ ! -d "$here/tests/node/node_modules/ws" ] && [ -f "$here/tests/node/package.json" ]; then
    (cd "$here/tests/node" && npm install --no-audit --no-fund --silent)
fi

#!/usr/bin/env bash
# Installs everything needed to build, run and test Tessory on Debian 12.
# Idempotent: returns at once when every package is already present.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-qpa-plugins libqt6opengl6-dev
    qcoro-qt6-dev libqrencode-dev
    libx11-dev libxtst-dev libxkbcommon-dev libxkbcommon-x11-dev libxres-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev
    xvfb xauth x11-xkb-utils xdotool xclip zbar-tools dbus dbus-x11 libnotify-bin
    python3 python3-websockets openssl ca-certificates
    fonts-dejavu-core fonts-noto-cjk
)

# Node comes from the machine when it has one (its npm would conflict with Debian's).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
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
if [ ! -d "$here/tests/node/node_modules/ws" ] && [ -f "$here/tests/node/package.json" ]; then
    (cd "$here/tests/node" && npm install --no-audit --no-fund --silent)
fi

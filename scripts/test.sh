#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the unit tier under AddressSanitizer and
# UndefinedBehaviorSanitizer first, then every tier (unit, integration, desktop) on the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
# sway refuses to run as root: the Wayland desktop tests run it, and their clients, as this unprivileged user.
# Made here once, before tests that would otherwise race to make it.
if [ "$(id -u)" -eq 0 ] && ! getent passwd tessory-test >/dev/null; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin tessory-test
fi
jobs=$(nproc)
./scripts/build.sh default
./scripts/build.sh asan
ctest --preset asan-unit -j "$jobs"
ctest --preset default -j "$jobs"

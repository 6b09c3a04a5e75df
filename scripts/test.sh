#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the unit tier under AddressSanitizer and
# UndefinedBehaviorSanitizer first, then every tier (unit, integration, desktop) on the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
jobs=$(nproc)
./scripts/build.sh default
./scripts/build.sh asan
ctest --preset asan-unit -j "$jobs"
ctest --preset default -j "$jobs"

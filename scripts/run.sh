#!/usr/bin/env bash
# Installs what is missing, builds, and starts tessory with the given options.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh default --target tessory >&2
exec ./build/src/app/shell/tessory "$@"

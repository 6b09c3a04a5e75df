#!/usr/bin/env bash
# Installs what building and running need, builds tessory, tessory-phone and tessory-relay, and starts tessory
# with the given options. The other two are then in build/tools/phone/ and build/tools/relay/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh run
./scripts/build.sh default --target tessory tessory_phone tessory_relay tessory_data >&2
exec ./build/src/app/shell/tessory "$@"

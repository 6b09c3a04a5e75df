#!/usr/bin/env bash
# Builds the Debian package in build-package/: tessory_VERSION_ARCH.deb, and its debug symbols in
# tessory-dbgsym_VERSION_ARCH.ddeb. Install it with: apt-get install ./build-package/tessory_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh run
# dpkg-shlibdeps computes the dependencies; file tells CPack which files are programs.
for tool in dpkg-shlibdeps file; do
    if ! command -v "$tool" >/dev/null; then
        echo "package: $tool is missing (apt-get install dpkg-dev file)" >&2
        exit 1
    fi
done
./scripts/build.sh package
out=$PWD/build-package
rm -f "$out"/*.deb "$out"/*.ddeb
(cd "$out" && cpack -G DEB)

# CPack 3.25 lists the debug package's files in its md5sums under their absolute staging paths, and gives it no
# documentation folder; repair both the way debhelper lays out its -dbgsym packages.
for ddeb in "$out"/*.ddeb; do
    tree=$(mktemp -d)
    dpkg-deb -R "$ddeb" "$tree/root"
    sed -i 's|  /.*-dbgsym/|  |' "$tree/root/DEBIAN/md5sums"
    mkdir -p "$tree/root/usr/share/doc"
    ln -s tessory "$tree/root/usr/share/doc/tessory-dbgsym"
    dpkg-deb --root-owner-group -Zxz -b "$tree/root" "$ddeb" >/dev/null
    rm -rf "$tree"
done
ls -1 "$out"/*.deb "$out"/*.ddeb

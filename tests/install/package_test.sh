#!/usr/bin/env bash
# Builds the Debian package from this build tree (no second compile: CPack installs the built programs), then
# checks its contents, its computed dependencies, the stripped programs and their separate debug symbols, and
# runs lintian on it.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
    cat "$out/cpack.log" >&2
    exit 1
}
deb=$(echo "$out"/tessory_*.deb)
ddeb=$(echo "$out"/tessory-dbgsym_*.ddeb)
[ -f "$deb" ] && [ -f "$ddeb" ] || {
    ls "$out" >&2
    exit 1
}

id=ltd.olvane.Tessory
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
expected=(
    ./usr/bin/tessory ./usr/bin/tessory-phone ./usr/bin/tessory-relay
    ./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/$id.svg ./usr/share/icons/hicolor/48x48/apps/$id.png
    ./usr/share/man/man1/tessory.1.gz ./usr/share/man/man1/tessory-phone.1.gz ./usr/share/man/man1/tessory-relay.1.gz
    ./usr/share/bash-completion/completions/tessory
    ./usr/lib/systemd/user/tessory.service ./usr/lib/systemd/system/tessory-relay.service
    ./usr/lib/systemd/system/tessory-relay@.service
    ./usr/lib/firewalld/services/tessory.xml ./etc/ufw/applications.d/tessory
    ./usr/share/doc/tessory/copyright ./usr/share/doc/tessory/changelog.gz
)
for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || fail "not in the package: $path"
done
# Nothing from the build's tests, benchmarks or headers slips in.
unexpected=$(grep -vE '^\./(usr/(bin/tessory(-phone|-relay)?|share/(applications|metainfo|icons/hicolor|man/man1|bash-completion|doc/tessory)/.*|lib/systemd/(user|system)/.*|lib/firewalld/services/tessory\.xml)|etc/ufw/applications\.d/tessory)$' <<<"$contents" || true)
[ -z "$unexpected" ] || fail "unexpected in the package: $unexpected"

# Dependencies computed from the programs' libraries, plus the platform plugin they load at run time.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6core6 libqt6widgets6 libqt6websockets6 libqrencode4 libxtst6 qt6-qpa-plugins; do
    grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done

# Stripped programs; each one's symbols in the debug package under its build id.
dpkg-deb -x "$deb" "$out/root"
dpkg-deb -x "$ddeb" "$out/debug"
for program in tessory tessory-phone tessory-relay; do
    description=$(file -b "$out/root/usr/bin/$program")
    grep -q ', stripped' <<<"$description" || fail "$program is not stripped: $description"
    build_id=$(grep -o 'BuildID\[sha1\]=[0-9a-f]*' <<<"$description" | cut -d= -f2)
    [ -f "$out/debug/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ] ||
        fail "no debug symbols for $program ($build_id)"
done

# The administrator's copy of the ufw profile survives upgrades.
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/ufw/applications.d/tessory ] ||
    fail "conffiles: $(dpkg-deb -I "$deb" conffiles 2>&1)"

lintian --fail-on error "$deb" >"$out/lintian.log" 2>&1 ||
    fail "lintian: $(cat "$out/lintian.log")"
# Warnings too: the package is clean, and a long description line or a missing conffile would show here.
grep -E '^(E|W):' "$out/lintian.log" >&2 && fail "lintian reported errors or warnings"

((failures == 0))

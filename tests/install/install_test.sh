#!/usr/bin/env bash
# cmake --install into a temporary DESTDIR, then what a desktop reads from the installed tree, checked with the
# Debian tools, and the installed programs run.
set -euo pipefail
build=$1
version=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
usr=$root/usr
id=ltd.olvane.Tessory
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

DESTDIR=$root cmake --install "$build" --prefix /usr >"$root/install.log" || {
    cat "$root/install.log" >&2
    exit 1
}

sizes=(16 22 24 32 48 64 128 256 512)
expected=(
    bin/tessory bin/tessory-phone bin/tessory-relay
    share/applications/$id.desktop share/metainfo/$id.metainfo.xml share/icons/hicolor/scalable/apps/$id.svg
    share/man/man1/tessory.1.gz share/man/man1/tessory-phone.1.gz share/man/man1/tessory-relay.1.gz
    share/bash-completion/completions/tessory
    lib/systemd/user/tessory.service lib/systemd/system/tessory-relay.service
    lib/systemd/system/tessory-relay@.service
    lib/firewalld/services/tessory.xml ../etc/ufw/applications.d/tessory
    share/doc/tessory/copyright share/doc/tessory/changelog.gz
)
for size in "${sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for file in "${expected[@]}"; do
    [ -f "$usr/$file" ] || fail "not installed: $file"
done
((failures == 0)) || exit 1

# The validators print hints and warnings even when they pass; any output is a finding.
desktop=$usr/share/applications/$id.desktop
output=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed"
[ -z "$output" ] || fail "desktop-file-validate: $output"
appstreamcli validate --no-net --no-color "$usr/share/metainfo/$id.metainfo.xml" >"$root/appstream.log" 2>&1 ||
    fail "appstreamcli validate: $(cat "$root/appstream.log")"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$usr/share/metainfo/$id.metainfo.xml" ||
    fail "the metainfo does not launch $id.desktop"

# The entry starts the installed program and shows the installed icon.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not an installed program"
[ "$(sed -n 's/^Icon=//p' "$desktop")" = "$id" ] || fail "Icon= does not name $id"
for size in "${sizes[@]}"; do
    png=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
    file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "$png: $(file -b "$png")"
done

for page in tessory tessory-phone tessory-relay; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null) ||
        fail "man $page failed"
    [ -z "$warnings" ] || fail "man $page: $warnings"
    help=$("$usr/bin/$page" --help) || fail "$page --help failed"
    grep -q "^Usage: $page " <<<"$help" || fail "$page --help does not name the program"
done

grep -qx "ExecStart=/usr/bin/tessory --headless" "$usr/lib/systemd/user/tessory.service" ||
    fail "the user unit does not start the installed tessory --headless"
grep -qx "WantedBy=graphical-session.target" "$usr/lib/systemd/user/tessory.service" ||
    fail "the user unit does not belong to the graphical session"
grep -q "^ExecStart=/usr/bin/tessory-relay " "$usr/lib/systemd/system/tessory-relay.service" ||
    fail "the relay unit does not start the installed tessory-relay"
grep -q "^ExecStart=/usr/bin/tessory-relay .*--reuse-port --redis .*--metrics-port %i" \
    "$usr/lib/systemd/system/tessory-relay@.service" || fail "the relay instances' unit does not share a port and Redis"

[ "$("$usr/bin/tessory" --version)" = "tessory $version" ] || fail "installed tessory --version"

# The firewalls read their files with their own code: ufw's application profiles (a broken one is skipped with a
# warning) and firewalld's service reader. Both name the port tessory listens on by default.
port=$("$usr/bin/tessory" --help | sed -n 's/.*--lan-port PORT.*(default \([0-9]*\)).*/\1/p')
[ -n "$port" ] || fail "tessory --help names no default LAN port"
ufw_profile=$(/usr/bin/python3 - "$root/etc/ufw/applications.d" 2>&1 <<'END'
import gettext, sys
gettext.install("ufw")
import ufw.applications as apps
for name, profile in apps.get_profiles(sys.argv[1]).items():
    print(name, apps.get_ports(profile))
END
) || fail "ufw could not read its profiles: $ufw_profile"
[ "$ufw_profile" = "Tessory ['$port/tcp']" ] || fail "ufw reads the profile as: $ufw_profile"
firewalld_service=$(/usr/bin/python3 - "$usr/lib/firewalld/services" 2>&1 <<'END'
import sys
from firewall.core.io.service import service_reader
service = service_reader("tessory.xml", sys.argv[1])
print(service.name, service.short, service.ports)
END
) || fail "firewalld could not read the service: $firewalld_service"
[ "$firewalld_service" = "tessory Tessory [('$port', 'tcp')]" ] || fail "firewalld reads the service as: $firewalld_service"

# The completion offers what the installed program's help lists.
completion=$(bash -c 'source "$1"; COMP_WORDS=("$2" --inp); COMP_CWORD=1; _tessory; echo "${COMPREPLY[*]}"
                      COMP_WORDS=("$2" --input s); COMP_CWORD=2; _tessory; echo "${COMPREPLY[*]}"' \
    _ "$usr/share/bash-completion/completions/tessory" "$usr/bin/tessory")
[ "$completion" = $'--input\nstdout' ] || fail "bash completion offered: $completion"

((failures == 0))

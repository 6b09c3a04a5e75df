#!/usr/bin/env bash
# in-root.sh [--host-network] ROOT COMMAND...: runs COMMAND as root inside the desktop test root, in namespaces of
# its own. The mount namespace makes /proc, /sys, /dev and the fresh /tmp disappear with the command, whatever way
# it ends; the network namespace (only loopback; --host-network keeps this machine's, for apt-get) keeps port 8888,
# abstract X11 and D-Bus sockets apart from the host's desktops and tests; the PID namespace ends every session
# process the command leaves behind.
set -euo pipefail

net=(--net)
lo="ip link set lo up"
if [ "${1:-}" = --host-network ]; then
    net=()
    lo=true
    shift
fi
root=$(realpath "$1")
shift
[ -x "$root/bin/bash" ] || {
    echo "in-root: $root is not a desktop test root" >&2
    exit 1
}

# The inner script is quoted on purpose: it expands inside the new namespaces.
# shellcheck disable=SC2016
exec unshare --mount "${net[@]}" --pid --ipc --uts --fork --kill-child -- bash -euo pipefail -c '
root=$1
lo=$2
shift 2
mount --make-rprivate /
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
$lo
hostname desktops
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
exec chroot "$root" "$@"
' in-root "$root" "$lo" "$@"

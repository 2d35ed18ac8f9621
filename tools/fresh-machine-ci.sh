#!/bin/bash
# Runs .ci/run on a clean clone of this repository inside a fresh Debian 12 chroot, so a
# package that is only installed by hand on this machine shows up as a failure.
# Needs root and debootstrap. The base system is made once and kept in $KELVARK_FRESH_BASE.
set -u
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
base=${KELVARK_FRESH_BASE:-/srv/kelvark-fresh-base}
root=${KELVARK_FRESH_ROOT:-/srv/kelvark-fresh-run}
shared=${KELVARK_SHARED:-$repo/../shared}

if [ ! -d "$base" ]; then
    debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian || exit 1
fi
cleanup() { umount -R "$root/proc" "$root/sys" "$root/dev" 2>/dev/null; }
cleanup
rm -rf "$root" && cp -a "$base" "$root"
mkdir -p "$root/ci"
git clone -q "$repo" "$root/ci/main"
[ -d "$shared" ] && cp -r "$shared" "$root/ci/shared"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
trap cleanup EXIT
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CI=true \
    bash -c 'cd /ci/main && bash .ci/run'

#!/bin/bash
# Usage: sudo tools/fresh-machine-package.sh [file.deb]
# Installs the Debian package into a fresh Debian 12 chroot with `apt install ./file.deb`,
# starts the installed program under Xvfb and waits for its window, so a run-time dependency
# that this machine happens to have shows up as a failure. Without an argument the package is
# made from the build folder ($KELVARK_BUILD_DIR, else build/ of this repository), which must
# be built already. Needs root and debootstrap; the base system is the one
# tools/fresh-machine-ci.sh keeps in $KELVARK_FRESH_BASE.
set -u
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
base=${KELVARK_FRESH_BASE:-/srv/kelvark-fresh-base}
build=${KELVARK_BUILD_DIR:-$repo/build}
program=quillmere-english
# The window a start by the user opens: the library ("生词本 — Quillmere English").
window_name="生词本 — Quillmere English"

fail() {
    echo "fresh-machine-package: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root (chroot, mounts)"

work=$(mktemp -d "${TMPDIR:-/tmp}/fresh-package.XXXXXX") || exit 1
root=$work/root
# Nothing stays mounted under $root after a chroot step (see in_chroot), so it goes as plain files.
trap 'rm -rf --one-file-system "$work"' EXIT

deb=${1:-}
if [ -z "$deb" ]; then
    [ -f "$build/CPackConfig.cmake" ] || fail "no build in $build: configure and build first"
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack failed"; }
    deb=$(find "$work/out" -maxdepth 1 -name '*.deb' | head -n 1)
fi
[ -f "$deb" ] || fail "no package: $deb"

if [ ! -d "$base" ]; then
    debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian || exit 1
fi
cp -a "$base" "$root"
cp "$deb" "$root/tmp/"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# The package alone first, as a user installs it; then only the X server and the tools that
# look for the window, without their recommendations, so they bring in as little as possible
# that the program could lean on unnoticed.
cat >"$root/tmp/install.sh" <<'INSTALL'
#!/bin/bash
set -u
program=$1 deb=$2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q || exit 1
apt-get install -y -q "$deb" || exit 1
apt-get install -y -q --no-install-recommends xvfb xauth xdotool x11-utils dbus || exit 1
dpkg -s "$program" | sed -n 's/^Version: /installed version /p'
useradd --create-home learner
INSTALL

# Then the program as a user starts it in a desktop session: an X server and a session bus.
cat >"$root/tmp/run.sh" <<'RUN'
#!/bin/bash
set -u
program=$1 window_name=$2
run_dir=$(mktemp -d)
mkfifo "$run_dir/fd"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1000x24 3>"$run_dir/fd" >"$run_dir/xvfb.log" 2>&1 &
read -r display <"$run_dir/fd"
[ -n "$display" ] || { cat "$run_dir/xvfb.log"; exit 1; }
export DISPLAY=:$display
runtime=/run/user/$(id -u learner)
install -d -m 700 -o learner -g learner "$runtime"
runuser -u learner -- env -i HOME=/home/learner USER=learner PATH=/usr/bin:/bin DISPLAY="$DISPLAY" \
    XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8 dbus-run-session -- "$program" >"$run_dir/program.log" 2>&1 &
started=$!
status=1
for _ in $(seq 1 300); do
    if id=$(xdotool search --onlyvisible --name "^$window_name\$" 2>/dev/null | head -n 1) && [ -n "$id" ]; then
        xwininfo -id "$id" | sed -n -e 's/^xwininfo: //p' -e 's/^  Width: /  width /p' -e 's/^  Height: /  height /p'
        status=0
        break
    fi
    kill -0 "$started" 2>/dev/null || break
    sleep 0.2
done
# A QML module that is not installed fails a view while its window may still come up.
if grep -E "is not installed|module .* not found|Cannot load library|Could not load the Qt platform" \
    "$run_dir/program.log"; then
    status=1
fi
[ "$status" -eq 0 ] && echo "window shown" || echo "the program failed"
echo "the program said:"
cat "$run_dir/program.log"
exit "$status"
RUN
chmod +x "$root/tmp/install.sh" "$root/tmp/run.sh"

# Each step runs in mount and process namespaces of its own: its mounts end with it, and so
# does every process it started. The program also gets a network namespace of its own: X's
# abstract sockets belong to one, so its X server never meets this machine's, and it shows that
# the program starts without a network.
in_chroot() {
    local extra=$1
    shift
    # shellcheck disable=SC2086
    unshare $extra --mount --propagation private --pid --fork bash -c '
        root=$1
        shift
        mount -t proc proc "$root/proc" || exit 1
        mount -t sysfs sysfs "$root/sys" || exit 1
        mount --rbind /dev "$root/dev" || exit 1
        mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" || exit 1
        chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root "$@"
    ' in-chroot "$root" "$@"
}
in_chroot "" /tmp/install.sh "$program" "/tmp/$(basename "$deb")" &&
    in_chroot --net /tmp/run.sh "$program" "$window_name"
status=$?
if [ "$status" -eq 0 ]; then
    echo "fresh-machine-package: installed $(basename "$deb") and saw its window"
else
    echo "fresh-machine-package: FAILED" >&2
fi
exit "$status"

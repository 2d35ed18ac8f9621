#!/bin/sh
# Usage: with-sway.sh command...  — runs the command as a program of a private headless
# Wayland session: sway with its headless backend and XWayland, sockets in a private
# runtime folder (Unix sockets only, nothing on the network). The command sees the session
# as a desktop shows it to its programs: WAYLAND_DISPLAY, DISPLAY, XDG_SESSION_TYPE and
# XDG_CURRENT_DESKTOP set, and no Qt platform chosen.
# sway refuses to run as root; run as root, the compositor runs as "nobody" and lets root's
# X11 clients in (xhost), and the command stays root.
set -u
if ! command -v sway >/dev/null 2>&1 || ! command -v Xwayland >/dev/null 2>&1; then
    export KELVARK_NO_COMPOSITOR="sway or Xwayland is not installed"
    exec "$@"
fi
# As root, the compositor's folder is one "nobody" can reach: not under the test's home.
if [ "$(id -u)" = 0 ]; then
    dir=$(mktemp -d /tmp/kelvark-sway.XXXXXX)
else
    dir=$(mktemp -d "${TMPDIR:-/tmp}/sway.XXXXXX")
fi
runtime="$dir/runtime"
mkdir -p "$runtime" && chmod 700 "$runtime"
printf 'xwayland enable\nexec sh -c %s\n' "'echo \"\$DISPLAY\" > $dir/display.new && mv $dir/display.new $dir/display'" \
    >"$dir/config"
as_compositor=""
if [ "$(id -u)" = 0 ]; then
    chmod 755 "$dir" && chown -R nobody "$dir"
    as_compositor="setpriv --reuid=nobody --regid=nogroup --clear-groups"
fi
# shellcheck disable=SC2086
$as_compositor env -i PATH="$PATH" HOME="$dir" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$dir/config" >"$dir/log" 2>&1 &
compositor=$!
stop() {
    kill "$compositor" 2>/dev/null
    wait "$compositor" 2>/dev/null
    rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT TERM

tries=0
until [ -s "$dir/display" ] && ls "$runtime"/wayland-* >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$compositor" 2>/dev/null; then
        echo "with-sway.sh: the compositor did not start" >&2
        cat "$dir/log" >&2
        exit 1
    fi
    sleep 0.05
done
socket=$(ls "$runtime" | grep -E '^wayland-[0-9]+$' | head -n 1)
export WAYLAND_DISPLAY="$runtime/$socket"
DISPLAY=$(cat "$dir/display")
export DISPLAY
if [ -n "$as_compositor" ]; then
    # shellcheck disable=SC2086
    $as_compositor env DISPLAY="$DISPLAY" xhost +si:localuser:root >/dev/null 2>&1 || {
        echo "with-sway.sh: XWayland did not start" >&2
        cat "$dir/log" >&2
        exit 1
    }
fi
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
unset QT_QPA_PLATFORM
"$@"
status=$?
exit $status

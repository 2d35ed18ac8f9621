#!/bin/sh
# Usage: with-xvfb.sh command...  — runs the command on a private Xvfb server.
# Xvfb picks a free display number itself (-displayfd), so parallel tests never collide.
# KELVARK_XVFB_ARGS replaces the screen layout (e.g. two screens side by side).
set -u
args=${KELVARK_XVFB_ARGS:-"-screen 0 1600x1000x24"}
dir=$(mktemp -d)
mkfifo "$dir/fd"
# shellcheck disable=SC2086
Xvfb -displayfd 3 -nolisten tcp -noreset $args 3>"$dir/fd" >"$dir/log" 2>&1 &
xvfb=$!
read -r display <"$dir/fd"
if [ -z "$display" ]; then
    cat "$dir/log" >&2
    kill "$xvfb" 2>/dev/null
    rm -rf "$dir"
    exit 1
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$dir"
exit $status

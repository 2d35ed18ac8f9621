#!/bin/sh
# Usage: bench/ui/run-program-bench.sh [build folder]  — runs bench_program in a throw-away
# home with its own X server, keyring and (discarding) sound server, as a user's session
# would have them.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" TMPDIR="$home/tmp" QT_QPA_PLATFORM=xcb
"$root/tests/support/prepare-home.sh" "$home" \
    "$root/tests/support/with-xvfb.sh" \
    "$root/tests/app/state/with-keyring.sh" \
    "$root/tests/app/speech/with-null-audio.sh" \
    "$build/bench/ui/bench_program"

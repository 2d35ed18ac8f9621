#!/bin/sh
# Usage: bench/ui/run-program-bench.sh [build folder] [--cards 1k|10k|100k|<n>] [--runs n]
#                                      [--rounds n] [--program <binary>]
# Runs bench_program in a throw-away home with its own X server, keyring and (discarding)
# sound server, as a user's session would have them; the session bus starts the
# accessibility bus when the bench asks for it. Exits 1 when a figure misses its budget by
# more than half.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
case ${1:-} in
"" | --*) ;;
*)
    build=$1
    shift
    ;;
esac
for tool in xdotool xclip zenity dbus-send; do
    command -v "$tool" >/dev/null || { echo "run-program-bench.sh: needs $tool" >&2; exit 2; }
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" TMPDIR="$home/tmp" QT_QPA_PLATFORM=xcb
"$root/tests/support/prepare-home.sh" "$home" \
    "$root/tests/support/with-xvfb.sh" \
    "$root/tests/app/state/with-keyring.sh" \
    "$root/tests/app/speech/with-null-audio.sh" \
    "$build/bench/ui/bench_program" "$@"

#!/bin/sh
# Usage: prepare-home.sh HOME command...  — gives the test a fresh private home, then runs it.
home=$1
shift
rm -rf "$home"
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/tmp"
chmod 700 "$home" "$home/tmp"
export XDG_RUNTIME_DIR="$home/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec "$@"

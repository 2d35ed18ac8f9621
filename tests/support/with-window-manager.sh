#!/bin/sh
# Usage: with-window-manager.sh command...  — runs the command under openbox on the current
# X display (a private Xvfb from with-xvfb.sh), as a desktop user has one: it stacks,
# focuses and decorates the windows, and answers the EWMH requests the program makes.
# The window manager is stopped when the command ends.
set -u
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
stop_wm() { kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; }
trap stop_wm EXIT
trap 'exit 130' INT TERM

# Wait (at most 10 s) until openbox has claimed the screen.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$wm" 2>/dev/null; then
        echo "with-window-manager.sh: openbox did not start" >&2
        exit 1
    fi
    sleep 0.05
done

"$@"

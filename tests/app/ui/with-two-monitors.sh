#!/bin/sh
# Usage: with-two-monitors.sh command...  — on the test's Xvfb (one 2880 x 1024 screen),
# declares two RandR monitors side by side, as a desktop with two displays shows them:
# "left" 1600 x 1000 at the origin and "right" 1280 x 1024 beside it. Qt makes one QScreen
# of each.
set -u
xrandr --setmonitor left 1600/400x1000/250+0+0 screen >/dev/null || exit 1
xrandr --setmonitor right 1280/320x1024/256+1600+0 none >/dev/null || exit 1
exec "$@"

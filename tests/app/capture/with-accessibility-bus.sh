#!/bin/sh
# Usage: with-accessibility-bus.sh command...
# Runs the command in a private D-Bus session with its own accessibility bus, so GTK
# programs the test starts expose their widgets over AT-SPI. The session bus starts the
# bus launcher on first request; when the session ends, the launcher, the accessibility
# bus and the registry end with it.
set -u
if [ -z "${KELVARK_A11Y_SESSION:-}" ]; then
    KELVARK_A11Y_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
tries=0
until dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "the accessibility bus did not start" >&2
        exit 1
    fi
    sleep 0.05
done
exec "$@"

#!/bin/sh
# Usage: with-keyring.sh command...
# Runs the command in a private D-Bus session that has its own GNOME Keyring, unlocked with
# a throw-away password (the keyring files live in the test's private XDG_DATA_HOME).
# The daemon is stopped when the command ends.
if [ -z "$KELVARK_KEYRING_SESSION" ]; then
    KELVARK_KEYRING_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi

export KELVARK_TEST_KEYRING_PASSWORD="kelvark-test-keyring"
export XDG_CURRENT_DESKTOP=GNOME
printf '%s' "$KELVARK_TEST_KEYRING_PASSWORD" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
stop_daemon() { kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; }
trap stop_daemon EXIT
trap 'exit 130' INT TERM

# Wait (at most 10 s) until the keyring answers on the bus.
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then
        echo "with-keyring.sh: gnome-keyring-daemon did not start" >&2
        exit 1
    fi
    sleep 0.05
done

"$@"

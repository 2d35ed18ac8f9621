#!/bin/sh
# Usage: dismiss-keyring-prompt.sh [seconds]
# For the given time (20 s unless told), closes every prompt window of the keyring
# (gcr-prompter) that appears on $DISPLAY with Escape, as a user who closes the dialog does,
# and prints "dismissed" for each.
limit=${1:-20}
end=$(($(date +%s) + limit))
last=
while [ "$(date +%s)" -lt "$end" ]; do
    window=$(xdotool search --onlyvisible --class gcr-prompter 2>/dev/null | head -n 1)
    if [ -z "$window" ] || [ "$window" = "$last" ]; then
        sleep 0.1
        continue
    fi
    # The dialog takes the keyboard once it is mapped; Escape before that would be lost.
    tries=0
    until xdotool windowfocus --sync "$window" 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -gt 50 ] && break
        sleep 0.1
    done
    xdotool key Escape
    last=$window
    echo dismissed
done
